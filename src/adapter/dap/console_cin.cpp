#include "adapter/dap/console_cin.h"

#include "platform/crash_dump.h"
#include "platform/log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

tConsoleCin::tConsoleCin(int fd) : fd_(fd) {
    // Standard input and output carry bytes untranslated on this platform already.
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        LOG_F(ERROR, "tConsoleCin: no wake-up pipe (errno %d)", errno);
}

tConsoleCin::~tConsoleCin() {
    if (wake_[1] >= 0) {
        const char stop = 1;
        while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
        }
    }
    wait();
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

void tConsoleCin::run() {
    platform::UseAltSignalStack();
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const nfds_t count = wake_[0] >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (count == 2 && fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        unsigned char byte = 0;
        const ssize_t n = ::read(fd_, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input, or an error: reading on would only repeat it.
        if (n <= 0) return;
        if (byte != 0) emit messageReady(static_cast<signed char>(byte));
    }
}
