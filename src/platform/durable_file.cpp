#include "platform/durable_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Failed(const char* step, const std::string& path, int error) {
    return std::string(step) + " " + path + " failed: " + std::strerror(error);
}

} // namespace

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::string& folder, std::string* why) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = Failed("opening the folder", folder, errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) *why = Failed("syncing the folder", folder, error);
    return synced;
}

Replaced ReplaceFile(const std::string& folder, const std::string& name, std::string_view bytes,
                     std::string* why, unsigned mode) {
    const std::string path = folder + "/" + name;
    const std::string temporary = path + ".new";
    // What an earlier write that was ended left there.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        *why = Failed("removing", temporary, errno);
        return Replaced::No;
    }
    struct stat earlier {};
    const bool keepMode = ::lstat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode);
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          keepMode ? 0600 : static_cast<mode_t>(mode));
    if (fd < 0) {
        *why = Failed("creating", temporary, errno);
        return Replaced::No;
    }
    const char* step = "writing";
    bool done = WriteAll(fd, bytes);
    if (done && keepMode) {
        step = "setting the permissions of";
        done = ::fchmod(fd, earlier.st_mode & 07777) == 0;
    }
    // The sync is what reports a write that the disk could not take after all.
    if (done) {
        step = "syncing";
        done = ::fsync(fd) == 0;
    }
    int error = errno;
    if (::close(fd) != 0 && done) {
        step = "closing";
        done = false;
        error = errno;
    }
    if (done) {
        step = "renaming";
        done = ::rename(temporary.c_str(), path.c_str()) == 0;
        error = errno;
    }
    if (!done) {
        *why = Failed(step, temporary, error);
        ::unlink(temporary.c_str());
        return Replaced::No;
    }
    return SyncFolder(folder, why) ? Replaced::Yes : Replaced::Unsynced;
}

} // namespace platform
