/*
 * Reset closes the held descriptor before taking a new one, and Release gives it up unclosed, so a
 * moved-from Fd closes nothing.
 */
#include "platform/place.h"

#include <unistd.h>

namespace winfs::detail {

Fd::~Fd() {
    Reset();
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int Fd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Fd Dup(int fd) {
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

} // namespace winfs::detail
