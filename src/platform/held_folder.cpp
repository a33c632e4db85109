#include "platform/held_folder.h"

#include "platform/folder_removal.h"

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The mode a folder is made with: no right for anyone else, and none to write for its owner, which
// no folder of the user's that someone could put in its place has.
constexpr mode_t kMadeMode = 0500;

// Whether the open folder holds nothing (1) or something (0); -1, with errno, when it cannot be
// read.
int IsEmpty(int folder) {
    std::vector<std::string> names;
    if (!FolderNames(folder, &names)) return -1;
    return names.empty() ? 1 : 0;
}

// Whether st is a folder as Make makes one: the user's, without their right to write and without
// any right for anyone else, which no folder of the user's that someone could put there is.
bool IsMadeSo(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0277) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

bool IsFileAt(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string LastPart(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Holder(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".") : cut == 0 ? "/" : path.substr(0, cut);
}

} // namespace

HeldFolder::~HeldFolder() { Close(); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept { *this = std::move(other); }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        Close();
        parent_ = std::exchange(other.parent_, -1);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

void HeldFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    if (parent_ >= 0) ::close(parent_);
    fd_ = parent_ = -1;
    name_.clear();
}

bool HeldFolder::Hold(int parent, const std::string& name, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    parent_ = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
    if (parent_ < 0) return false;
    fd_ = fd;
    name_ = name;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

bool HeldFolder::Make(int parent, const std::string& name, bool* stays) {
    Close();
    if (stays != nullptr) *stays = false;
    if (::mkdirat(parent, name.c_str(), kMadeMode) != 0) return false;
    // What the name leads to right after the making: the folder made, unless another process was
    // quicker still, and then it is nothing, or not a folder such as this one was made.
    struct stat made {};
    const bool looked = ::fstatat(parent, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
    bool lost = looked ? !IsMadeSo(made) : errno == ENOENT;
    int error = 0;
    const int fd = lost ? -1 : OpenFolderAt(parent, name);
    struct stat st {};
    if (!lost && fd < 0) {
        error = errno;
    } else if (!lost && ::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!lost) {
        // What opened, when it is not the folder made (another folder that was put there at
        // once, or one that holds something), was put in its place.
        const int empty = IsMadeSo(st) && (!looked || SameFile(st, made)) ? IsEmpty(fd) : 0;
        if (empty < 0)
            error = errno;
        else if (empty == 0)
            lost = true;
        else if (::fchmod(fd, 0700) != 0 || !Hold(parent, name, fd))
            error = errno;
    }
    if (!lost && error == 0) return true;
    if (fd >= 0) ::close(fd);
    fd_ = -1;
    if (parent_ >= 0) ::close(parent_);
    parent_ = -1;
    // The system's own failure leaves the folder made at its name, which is looked at again: a
    // name that no longer leads there was taken away meanwhile, and only that is said so.
    if (!lost) {
        struct stat now {};
        if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
            lost = looked ? !SameFile(now, made) : !IsMadeSo(now);
        else
            lost = errno == ENOENT;
    }
    if (stays != nullptr) *stays = !lost;
    errno = lost ? ESTALE : error;
    return false;
}

bool HeldFolder::Open(int parent, const std::string& name, bool closed) {
    Close();
    const int fd = OpenFolderAt(parent, name);
    if (fd < 0) return false;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    else if (st.st_uid != ::geteuid())
        error = EPERM;
    else if (closed && (st.st_mode & 077) != 0)
        error = EACCES;
    else if (!Hold(parent, name, fd))
        error = errno;
    if (error == 0) return true;
    ::close(fd);
    errno = error;
    return false;
}

bool HeldFolder::Open(const std::string& path, bool closed) {
    Close();
    const int parent = ::open(Holder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (parent < 0) return false;
    const bool opened = Open(parent, LastPart(path), closed);
    const int error = errno;
    ::close(parent);
    errno = error;
    return opened;
}

bool HeldFolder::Names(const std::string& name) const {
    struct stat st {};
    return fd_ >= 0 && ::fstatat(parent_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == device_ && st.st_ino == inode_;
}

bool HeldFolder::Rename(const std::string& to) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!Named()) {
        errno = ESTALE;
        return false;
    }
    if (::renameat2(parent_, name_.c_str(), parent_, to.c_str(), RENAME_NOREPLACE) != 0) {
        // Gone from its name between the look and the rename: moved away by another.
        if (errno == ENOENT) errno = ESTALE;
        return false;
    }
    if (Names(to)) {
        name_ = to;
        return true;
    }
    // Moved on at once by another (who watches the folder and answers each new name): what now
    // stands at the new name is theirs, and is not renamed again.
    errno = ESTALE;
    return false;
}

bool HeldFolder::Remove(const char* kept) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!EmptyFolder(fd_, kept)) return false;
    if (kept != nullptr && ::unlinkat(fd_, kept, 0) != 0 && errno != ENOENT) return false;
    if (!Named()) {
        errno = ESTALE;
        return false;
    }
    if (::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) != 0) {
        // Moved away between the look and the removal: emptied all the same.
        if (!Named()) errno = ESTALE;
        return false;
    }
    Close();
    return true;
}

std::string HeldFolder::Where() const {
    if (fd_ < 0) return name_;
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0 && n < static_cast<ssize_t>(sizeof target)) return std::string(target, n);
    return name_;
}

std::string FindFileAt(int folder, const std::string& name) {
    if (IsFileAt(folder, name)) return name;
    std::vector<std::string> names;
    FolderNames(folder, &names);
    std::string found;
    for (const std::string& candidate : names)
        if (SameNoCase(candidate, name) && (found.empty() || candidate < found) &&
            IsFileAt(folder, candidate))
            found = candidate;
    return found;
}

int OpenFileAt(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Reads of a regular file never wait; the flag goes so that nothing else sees it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace platform
