#include "platform/accept_next.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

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

Accepted AcceptNext(int listening, sockaddr_storage* peer) {
    for (;;) {
        socklen_t size = sizeof *peer;
        const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(peer),
                                 peer != nullptr ? &size : nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return {fd, true, 0};
        const int cause = errno;
        if (cause == EINTR) continue;
        if (cause == EAGAIN || cause == EWOULDBLOCK) return {-1, false, 0};
        if (OnlyThatConnectionFailed(cause)) return {-1, true, 0};
        return {-1, false, cause};
    }
}

} // namespace platform

namespace platform {

int ListenBacklog() {
    // The kernel caps a larger request at this value anyway; asking for exactly it says what the
    // queue holds.
    int backlog = SOMAXCONN;
    if (std::FILE* limit = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        long value = 0;
        if (std::fscanf(limit, "%ld", &value) == 1 && value > 0)
            backlog = static_cast<int>(value < INT_MAX ? value : INT_MAX);
        std::fclose(limit);
    }
    return backlog;
}

} // namespace platform
