#include "platform/owner_mark.h"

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

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts from at to unless to exists. A file system that cannot rename without replacing gets a
// second link instead, which fails on an existing name too.
bool PlaceNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

OwnerMark::~OwnerMark() { Release(); }

bool OwnerMark::Make(const std::string& folder, const std::string& name,
                     const std::string& text) {
    Release();
    const std::string path = folder + "/" + name;
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX) != 0 || !WriteAll(fd, text) || !PlaceNoReplace(temporary, path)) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ::close(fd);
        errno = error;
        return false;
    }
    fd_ = fd;
    path_ = path;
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

void OwnerMark::Remove() {
    if (fd_ < 0) return;
    ::unlinkat(dir_ >= 0 ? dir_ : AT_FDCWD, path_.c_str(), 0);
    Release();
}

void OwnerMark::Release() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_ >= 0) ::close(dir_);
    fd_ = -1;
    dir_ = -1;
    path_.clear();
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderLock::Take(const std::string& folder, int timeoutMs) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            errno = error;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace platform
