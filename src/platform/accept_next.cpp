#include "platform/accept_next.h"

#include <cerrno>

#include <sys/socket.h>

namespace platform {

int AcceptNext(int listening) {
    for (;;) {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

} // namespace platform
