#include "platform/accept_next.h"

#include <cerrno>

#include <sys/socket.h>

namespace platform {

namespace {

// accept(2): a connection that was reset or whose network went away before it was taken fails
// alone, and the next one may be taken.
bool OnlyThatConnectionFailed(int cause) {
    switch (cause) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM: // refused by a firewall rule
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

} // namespace

Accepted AcceptNext(int listening) {
    for (;;) {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return {fd, true, 0};
        const int cause = errno;
        if (cause == EINTR) continue;
        if (cause == EAGAIN || cause == EWOULDBLOCK) return {-1, false, 0};
        if (OnlyThatConnectionFailed(cause)) return {-1, true, 0};
        return {-1, false, cause};
    }
}

} // namespace platform
