#include "platform/owner_mark.h"

#include "platform/durable_file.h"
#include "platform/random_name.h"
#include "platform/read_at.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Puts the named file tmp of dir at name unless name exists. A file system that cannot rename
// without replacing gets a second link instead, which fails on an existing name too.
bool PlaceNoReplace(int dir, const std::string& tmp, const std::string& name) {
    if (::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(dir, tmp.c_str(), dir, name.c_str(), 0) != 0) return false;
    ::unlinkat(dir, tmp.c_str(), 0);
    return true;
}

// A file made without a name in dir (O_TMPFILE), -1 with errno when the file system cannot make
// one (EOPNOTSUPP, EISDIR, EINVAL) or another failure.
int OpenUnnamed(int dir) {
    return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool Unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

} // namespace

OwnerMark::~OwnerMark() { Release(); }

bool OwnerMark::Make(const std::string& folder, const std::string& name,
                     const std::string& text) {
    Release();
    const int dir =
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (dir < 0) return false;
    const bool made = MakeAt(dir, name, text);
    const int error = errno;
    ::close(dir);
    errno = error;
    return made;
}

bool OwnerMark::MakeAt(int folder, const std::string& name, const std::string& text) {
    Release();
    const int dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return false;
    if (!MakeIn(dir, name, text)) {
        const int error = errno;
        ::close(dir);
        errno = error;
        return false;
    }
    dir_ = dir;
    path_ = name;
    return true;
}

bool OwnerMark::MakeIn(int dir, const std::string& name, const std::string& text) {
    // Without a name until it is whole, so that a process ended on the way leaves nothing; where
    // the file system (or a missing /proc) cannot, under a name of its own that only a kill at
    // that moment leaves.
    const int unnamed = OpenUnnamed(dir);
    if (unnamed < 0 && !Unsupported(errno)) return false;
    if (unnamed >= 0) {
        bool made = ::flock(unnamed, LOCK_EX) == 0 && WriteAll(unnamed, text) &&
                    ::fsync(unnamed) == 0;
        int error = errno;
        if (made) {
            const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
            made = ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            error = errno;
            if (!made && error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
                ::close(unnamed);
                return MakeNamed(dir, name, text);
            }
        }
        if (!made) {
            ::close(unnamed);
            errno = error;
            return false;
        }
        return Placed(dir, name, unnamed);
    }
    return MakeNamed(dir, name, text);
}

bool OwnerMark::MakeNamed(int dir, const std::string& name, const std::string& text) {
    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = name + "." + RandomName(6);
        fd = ::openat(dir, temporary.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    const bool made = ::flock(fd, LOCK_EX) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0 &&
                      PlaceNoReplace(dir, temporary, name);
    if (!made) {
        const int error = errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        ::close(fd);
        errno = error;
        return false;
    }
    return Placed(dir, name, fd);
}

bool OwnerMark::Placed(int dir, const std::string& name, int fd) {
    // The mark's name is on the disk before the folder's work begins.
    if (::fsync(dir) != 0) {
        const int error = errno;
        ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
        errno = error;
        return false;
    }
    fd_ = fd;
    return true;
}

OwnerMark::Found OwnerMark::TakeOver(const std::string& folder, const std::string& name,
                                     std::string* text, std::size_t maxBytes) {
    Release();
    return TakeOverIn(AT_FDCWD, folder + "/" + name, text, maxBytes);
}

OwnerMark::Found OwnerMark::TakeOverAt(int folder, const std::string& name, std::string* text,
                                       std::size_t maxBytes) {
    Release();
    const int dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return Found::None;
    const Found found = TakeOverIn(dir, name, text, maxBytes);
    if (found == Found::Taken)
        dir_ = dir;
    else
        ::close(dir);
    return found;
}

OwnerMark::Found OwnerMark::TakeOverIn(int dir, const std::string& path, std::string* text,
                                       std::size_t maxBytes) {
    // A pipe or device put in the mark's place answers at once instead of waiting for a writer.
    const int fd =
        ::openat(dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Found::None;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Found::None;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return errno == EWOULDBLOCK ? Found::Held : Found::None;
    }
    // Its owner may have finished and taken it away between the open and the lock.
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        return Found::None;
    }
    if (text != nullptr) {
        text->assign(maxBytes, '\0');
        const long long n = ReadAt(fd, text->data(), maxBytes, 0);
        text->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    fd_ = fd;
    path_ = path;
    return Found::Taken;
}

bool OwnerMark::Remove() {
    if (fd_ < 0) return true;
    const bool removed = ::unlinkat(dir_ >= 0 ? dir_ : AT_FDCWD, path_.c_str(), 0) == 0 ||
                         errno == ENOENT;
    const int error = errno;
    Release();
    errno = error;
    return removed;
}

void OwnerMark::Release() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_ >= 0) ::close(dir_);
    fd_ = -1;
    dir_ = -1;
    path_.clear();
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

int FileLock::Open(int dir, const std::string& name) {
    // A pipe put in its place answers at once instead of waiting for a writer.
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int fd = ::openat(dir, name.c_str(), kFlags, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        error = EPERM;
    // Another name of the same file (a hard link, as tar unpacks one) is another file of the
    // user's: its mode is not the lock's to change.
    else if (st.st_nlink > 1)
        error = EMLINK;
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        error = errno;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

bool FileLock::Take(int dir, const std::string& name, int timeoutMs, bool (*stop)(),
                    const std::function<void()>& busy) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool waiting = false;
    for (;;) {
        if (fd_ < 0 && (fd_ = Open(dir, name)) < 0) return false;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            // The holder before may have taken the file away (or another put a new one in its
            // place): a lock on a file that no longer has the name locks nothing.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd_, &held) == 0 && ::fstatat(dir, name.c_str(), &named,
                                                      AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return true;
            ::close(fd_);
            fd_ = -1;
            if (std::chrono::steady_clock::now() < deadline) continue;
            errno = EWOULDBLOCK;
            return false;
        }
        int error = errno;
        if (stop != nullptr && stop()) error = ECANCELED;
        if ((error != EWOULDBLOCK && error != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            errno = error;
            return false;
        }
        if (!waiting && busy) busy();
        waiting = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace platform
