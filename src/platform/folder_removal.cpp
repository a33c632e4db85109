#include "platform/folder_removal.h"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Read through a descriptor of its own: removing entries while the folder is read would leave it
// unsaid which ones the reading still meets.
bool FolderNames(int folder, std::vector<std::string>* names) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

int OpenFolderAt(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

namespace {

// A folder on the walk's way down: what it is (device and inode), its name in the folder above,
// the names it held when the walk came in, and how far the walk has come through them.
struct Level {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::vector<std::string> names;
    std::size_t next = 0;
    bool failed = false; // something in it stays
};

// How often a walk starts again from the top when a folder on its way was moved meanwhile.
constexpr int kRestarts = 100;

bool Enter(int fd, const std::string& name, Level* level) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !FolderNames(fd, &level->names)) return false;
    level->device = st.st_dev;
    level->inode = st.st_ino;
    level->name = name;
    return true;
}

} // namespace

// Walks down and back up holding one folder open at a time: a walk that held each folder on its
// way would run out of descriptors in a tree deeper than the process may open (1,024 by default),
// and such a tree would then stay for good. The way up goes through "..", and only to the very
// folder the walk came down from (device and inode): one moved away meanwhile leads elsewhere,
// and the walk then starts again from the top, which the caller holds. Nothing is looked up by a
// path; every entry is removed through the folder it was read in.
bool EmptyFolder(int top, const char* kept) {
    std::vector<Level> path(1);
    if (!Enter(top, std::string(), &path[0])) return false;
    int current = top;
    int error = 0;
    int restarts = 0;
    const auto fail = [&path, &error](int cause) {
        if (cause == ENOENT) return;
        error = cause;
        path.back().failed = true;
    };
    for (;;) {
        Level& level = path.back();
        if (level.next < level.names.size()) {
            const std::string name = level.names[level.next++];
            if (path.size() == 1 && kept != nullptr && name == kept) continue;
            struct stat st {};
            if (::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(errno);
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                if (::unlinkat(current, name.c_str(), 0) != 0) fail(errno);
                continue;
            }
            const int below = OpenFolderAt(current, name);
            if (below < 0) {
                // A link or a file put in the folder's place since the look goes as itself.
                if ((errno == ELOOP || errno == ENOTDIR) &&
                    ::unlinkat(current, name.c_str(), 0) == 0)
                    continue;
                fail(errno);
                continue;
            }
            Level down;
            if (!Enter(below, name, &down)) {
                fail(errno);
                ::close(below);
                continue;
            }
            if (current != top) ::close(current);
            current = below;
            path.push_back(std::move(down));
            continue;
        }
        if (path.size() == 1) break;
        const Level done = std::move(path.back());
        path.pop_back();
        int above = top;
        if (path.size() > 1) {
            above = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (above >= 0 && (::fstat(above, &st) != 0 || st.st_dev != path.back().device ||
                               st.st_ino != path.back().inode)) {
                ::close(above);
                above = -1;
            }
        }
        ::close(current);
        current = above;
        if (current < 0) {
            // Moved away from the folder it was found in: the walk starts again from the top.
            current = top;
            path.resize(1);
            path[0].names.clear();
            path[0].next = 0;
            if (++restarts > kRestarts) {
                error = EBUSY;
                break;
            }
            if (!FolderNames(top, &path[0].names)) {
                error = errno;
                break;
            }
            continue;
        }
        if (done.failed) {
            path.back().failed = true;
            continue;
        }
        // Only while its name still leads to the folder emptied (what another puts there between
        // the look and the removal goes only when it is an empty folder).
        struct stat named {};
        if (::fstatat(current, done.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == done.device && named.st_ino == done.inode &&
            ::unlinkat(current, done.name.c_str(), AT_REMOVEDIR) != 0)
            fail(errno);
    }
    errno = error;
    return error == 0;
}

bool RemoveFolderAt(int parent, const std::string& name) {
    const int folder = OpenFolderAt(parent, name);
    if (folder < 0) return false;
    const bool emptied = EmptyFolder(folder);
    int error = errno;
    ::close(folder);
    // Whatever took the name meanwhile goes only if it is an empty folder: never a link, never
    // what it leads to.
    const bool removed = emptied && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
    if (emptied) error = errno;
    errno = error;
    return removed;
}

bool RemoveFolderPath(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::string::size_type cut = trimmed.find_last_of('/');
    if (cut == std::string::npos) return RemoveFolderAt(AT_FDCWD, trimmed);
    const std::string holder = cut == 0 ? "/" : trimmed.substr(0, cut);
    const int parent = ::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (parent < 0) return false;
    const bool removed = RemoveFolderAt(parent, trimmed.substr(cut + 1));
    const int error = errno;
    ::close(parent);
    errno = error;
    return removed;
}

} // namespace platform
