/*
 * Reads regular files by offset through their descriptors, so each read reaches the file that was
 * opened and checked, not a name looked up again.
 */
#include "platform/read_at.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int OpenRegularFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    if (stated && S_ISREG(info.st_mode)) return fd;
    // A file that is not regular reports EINVAL; errno is saved first because close may change it.
    const int error = stated ? EINVAL : errno;
    ::close(fd);
    errno = error;
    return -1;
}

int DuplicateDescriptor(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void CloseDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

long long ReadAt(int fd, void* buffer, std::size_t count, long long offset) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes + done, count - done,
                                    static_cast<off_t>(offset + static_cast<long long>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // End of file: the shorter count read so far is returned.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

long long FileSizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

} // namespace platform
