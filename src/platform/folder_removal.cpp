#include "platform/folder_removal.h"

#include <cerrno>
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

bool EmptyFolder(int folder, const char* kept) {
    std::vector<std::string> names;
    if (!FolderNames(folder, &names)) return false;
    bool all = true;
    int error = 0;
    for (const std::string& name : names) {
        if (kept != nullptr && name == kept) continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
        } else if (S_ISDIR(st.st_mode) ? RemoveFolderAt(folder, name)
                                       : ::unlinkat(folder, name.c_str(), 0) == 0) {
            continue;
        }
        if (errno == ENOENT) continue;
        all = false;
        error = errno;
    }
    errno = error;
    return all;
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
