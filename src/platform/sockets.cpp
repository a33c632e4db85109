/*
 * Gives POSIX sockets the Winsock calling convention: each wrapper calls the POSIX function, and
 * on failure returns SOCKET_ERROR or INVALID_SOCKET while storing a Winsock code in a per-thread
 * last error, read back with WSAGetLastError. Errno values become codes through kErrnoCodes, and
 * EAGAIN on a blocking socket becomes a time-out. Interrupted calls are retried, Windows option
 * numbers and value layouts are translated, and select is built on poll over FdSet, a small array
 * of handles. WSAStartup should run first, since it makes writes to a closed peer fail rather than
 * end the process.
 */
#include "platform/sockets.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace winsock {

namespace {

// One per thread, as Winsock keeps it, so a failure in one thread never changes what another
// reads.
thread_local int t_lastError = 0;

struct ErrnoCode {
    int error;
    int code;
};

// Keyed by name: the numbers of errno differ between systems, Winsock's codes do not.
const ErrnoCode kErrnoCodes[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK}, // a closed or foreign handle: Winsock answers "not a socket"
    {EACCES, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK}, // EWOULDBLOCK is the same number here
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP}, // ENOTSUP is the same number here
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET}, // a send to a connection the peer has reset
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

// Errno values absent from the table become kUnmappedError.
void FailWithErrno(int error) {
    t_lastError = CodeFromErrno(error);
}

// Returns SOCKET_ERROR so that callers can fail with a single return statement.
int FailWith(int code) {
    t_lastError = code;
    return SOCKET_ERROR;
}

// savedErrno must be the errno captured right after the lookup, since EAI_SYSTEM leaves its cause
// there; every result not listed becomes WSANO_RECOVERY.
int CodeFromAddrInfo(int result, int savedErrno) {
    switch (result) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        return CodeFromErrno(savedErrno);
    default:
        return WSANO_RECOVERY;
    }
}

// A failing fcntl counts as blocking.
bool IsNonBlocking(SOCKET s) {
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO ran out reports EAGAIN here and a time-out
// under Winsock.
void FailTransfer(SOCKET s, int error) {
    // Example: a blocking recv with a 2-second SO_RCVTIMEO that runs out gives EAGAIN and reports
    // WSAETIMEDOUT, while the same EAGAIN on a non-blocking socket reports WSAEWOULDBLOCK.
    if (error == EAGAIN && !IsNonBlocking(s))
        t_lastError = WSAETIMEDOUT;
    else
        FailWithErrno(error);
}

// The pending error of a socket, which reading also clears; 0 when there is none.
int TakeSocketError(SOCKET s) {
    int error = 0;
    socklen_t length = sizeof(error);
    // When the option itself cannot be read, that failure's errno is returned as if it were the
    // pending error, so callers still see a non-zero failure.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// Only negative lengths are rejected, as WSAEFAULT.
bool ValidLength(int length) {
    return length >= 0;
}

} // namespace

// Only the count is reset; slots past it are never read, because every lookup stops at count.
void FdZero(FdSet& set) {
    set.count = 0;
}

// A handle already present is not added twice, and one past kSetSize is dropped without an error.
void FdAdd(SOCKET handle, FdSet& set) {
    if (FdIsSet(handle, set) || set.count >= kSetSize) return;
    set.handles[set.count++] = handle;
}

bool FdIsSet(SOCKET handle, const FdSet& set) {
    // The kSetSize bound also holds when a caller has set count beyond the array.
    for (unsigned i = 0; i < set.count && i < kSetSize; ++i) {
        if (set.handles[i] == handle) return true;
    }
    return false;
}

int WSAGetLastError() {
    return t_lastError;
}

void WSASetLastError(int code) {
    t_lastError = code;
}

// Linear search; the first entry for an errno wins, and several errno values share one code, e.g.
// ENFILE and EMFILE both give WSAEMFILE.
int CodeFromErrno(int error) {
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.error == error) return entry.code;
    }
    return kUnmappedError;
}

// Whatever version is asked for, this succeeds and returns 0.
int WSAStartup(std::uint16_t) {
    // A send on a connection the peer has closed must fail, not end the process; OpenSSL's socket
    // BIO writes with write(), which no flag can protect.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

int WSACleanup() {
    return 0;
}

// Winsock failures arrive through WSAGetLastError, so the errno is translated before returning.
SOCKET socket(int family, int type, int protocol) {
    // Not inherited by the programs we start: Windows handles do not leak into them either.
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        FailWithErrno(errno);
        return INVALID_SOCKET;
    }
    return s;
}

int closesocket(SOCKET s) {
    // A negative handle fails as WSAENOTSOCK before any system call.
    if (s < 0) return FailWith(WSAENOTSOCK);
    // The descriptor is released even when close() reports EINTR: never close it twice.
    if (::close(s) != 0 && errno != EINTR) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

int shutdown(SOCKET s, int how) {
    int posixHow;
    switch (how) {
    case kSdReceive:
        posixHow = SHUT_RD;
        break;
    case kSdSend:
        posixHow = SHUT_WR;
        break;
    case kSdBoth:
        posixHow = SHUT_RDWR;
        break;
    // Any value other than the three Winsock constants is rejected without touching the socket.
    default:
        return FailWith(WSAEINVAL);
    }
    if (::shutdown(s, posixHow) != 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

int connect(SOCKET s, const sockaddr* address, int length) {
    if (address == nullptr || length < 0) return FailWith(WSAEFAULT);
    if (::connect(s, address, static_cast<socklen_t>(length)) == 0) return 0;
    // Only an interrupted blocking connect is waited for; a non-blocking one keeps its EINTR and
    // other errors are reported as they are.
    if (errno != EINTR || IsNonBlocking(s)) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    // A signal interrupted a blocking connect; the connection goes on: wait for its outcome.
    pollfd p{s, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    // Writability alone does not tell success from failure; the pending socket error does, and
    // reading it also clears it.
    const int error = TakeSocketError(s);
    if (error != 0) {
        FailWithErrno(error);
        return SOCKET_ERROR;
    }
    return 0;
}

int bind(SOCKET s, const sockaddr* address, int length) {
    if (address == nullptr || length < 0) return FailWith(WSAEFAULT);
    if (::bind(s, address, static_cast<socklen_t>(length)) != 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (::listen(s, backlog) != 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    // The kernel gets a length only when both address and length are given, so a caller passing
    // only one receives no address.
    socklen_t posixLength = (address != nullptr && length != nullptr) ? *length : 0;
    int rc;
    do {
        // Retried on signals; SOCK_CLOEXEC keeps accepted connections out of started programs, as
        // socket does.
        rc = ::accept4(s, address, address != nullptr ? &posixLength : nullptr, SOCK_CLOEXEC);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        FailTransfer(s, errno);
        return INVALID_SOCKET;
    }
    // Written back only on success; the kernel sets it to the peer address's full size.
    if (address != nullptr && length != nullptr) *length = static_cast<int>(posixLength);
    // A successful accept clears the last error.
    t_lastError = 0;
    return rc;
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
    if (address == nullptr || length == nullptr || *length < 0) return FailWith(WSAEFAULT);
    // On return the kernel sets the length to the address's full size, which can exceed the buffer
    // it was given.
    socklen_t posixLength = *length;
    if (::getsockname(s, address, &posixLength) != 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    *length = static_cast<int>(posixLength);
    return 0;
}

int send(SOCKET s, const char* data, int length, int flags) {
    if (!ValidLength(length) || (data == nullptr && length > 0)) return FailWith(WSAEFAULT);
    int sent = 0;
    // Loops until every byte is sent. A zero length makes one call and returns 0, and a send that
    // moves nothing stops the loop with the count so far.
    do {
        const ssize_t n = ::send(s, data + sent, length - sent, flags | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        // A send of nothing ends the loop with what has gone so far.
        if (n == 0) break;
        const int error = errno;
        if (error == EINTR) continue;
        // A non-blocking socket that filled up after some bytes returns that count; with nothing
        // sent yet it fails as WSAEWOULDBLOCK.
        if (error == EAGAIN && sent > 0 && IsNonBlocking(s)) return sent;
        // Bytes already gone plus a failure: the stream is broken, and the caller must not take
        // a part for the whole.
        FailTransfer(s, error);
        return SOCKET_ERROR;
    } while (sent < length);
    return sent;
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    if (!ValidLength(length) || (buffer == nullptr && length > 0)) return FailWith(WSAEFAULT);
    ssize_t n;
    do {
        // A single receive, retried only on signals: it may return fewer bytes than asked, and 0
        // when the peer has closed.
        n = ::recv(s, buffer, length, flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        FailTransfer(s, errno);
        return SOCKET_ERROR;
    }
    // Success clears the last error.
    t_lastError = 0;
    return static_cast<int>(n);
}

// One datagram, one call: unlike send, nothing here loops over a partial write.
int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength) {
    if (!ValidLength(length) || toLength < 0 || (data == nullptr && length > 0))
        return FailWith(WSAEFAULT);
    ssize_t n;
    do {
        n = ::sendto(s, data, length, flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(toLength));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        FailTransfer(s, errno);
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    if (!ValidLength(length) || (buffer == nullptr && length > 0)) return FailWith(WSAEFAULT);
    // As in accept, the address length is passed and returned only when both from and fromLength
    // are given.
    socklen_t posixLength = (from != nullptr && fromLength != nullptr) ? *fromLength : 0;
    ssize_t n;
    do {
        n = ::recvfrom(s, buffer, length, flags, from, from != nullptr ? &posixLength : nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        FailTransfer(s, errno);
        return SOCKET_ERROR;
    }
    if (from != nullptr && fromLength != nullptr) *fromLength = static_cast<int>(posixLength);
    t_lastError = 0;
    return static_cast<int>(n);
}

namespace {

// The integer of a Windows BOOL or int option: four bytes, or one byte for a BOOL given as char.
bool ReadIntOption(const char* value, int length, int& out) {
    // Four or more bytes read as an int from the first four; a length of 1 is a one-byte BOOL; 2
    // or 3 bytes are rejected.
    if (value == nullptr) return false;
    if (length >= static_cast<int>(sizeof(int))) {
        std::memcpy(&out, value, sizeof(int));
        return true;
    }
    if (length == 1) {
        out = static_cast<unsigned char>(value[0]);
        return true;
    }
    return false;
}

// Needs room for four bytes, and then sets the length to four whatever room was given.
bool WriteIntOption(int in, char* value, int* length) {
    if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(int)))
        return false;
    std::memcpy(value, &in, sizeof(int));
    *length = sizeof(int);
    return true;
}

// The POSIX number of a plain integer option at the Windows socket level; 0 when it is not one.
int PlainSocketOption(int option) {
    // Maps the Windows socket-level numbers to Linux ones; 0 means "none" because no listed option
    // maps to 0.
    switch (option) {
    case kSoDebug:
        return SO_DEBUG;
    case kSoReuseAddr:
        return SO_REUSEADDR;
    case kSoKeepAlive:
        return SO_KEEPALIVE;
    case kSoDontRoute:
        return SO_DONTROUTE;
    case kSoBroadcast:
        return SO_BROADCAST;
    case kSoOobInline:
        return SO_OOBINLINE;
    case kSoSndBuf:
        return SO_SNDBUF;
    case kSoRcvBuf:
        return SO_RCVBUF;
    case kSoType:
        return SO_TYPE;
    default:
        return 0;
    }
}

// Shares the error path of every option setter: the errno becomes the Winsock last error.
int SetPosix(SOCKET s, int level, int option, const void* value, socklen_t length) {
    if (::setsockopt(s, level, option, value, length) != 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

int GetPosix(SOCKET s, int level, int option, void* value, socklen_t* length) {
    if (::getsockopt(s, level, option, value, length) != 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

} // namespace

int setsockopt(SOCKET s, int level, int option, const char* value, int length) {
    // At the TCP level only TCP_NODELAY is translated; every other TCP option is WSAENOPROTOOPT.
    if (level == kIpProtoTcp) {
        if (option != kTcpNoDelay) return FailWith(WSAENOPROTOOPT);
        int on;
        if (!ReadIntOption(value, length, on)) return FailWith(WSAEFAULT);
        return SetPosix(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    // Levels other than TCP and socket are rejected as WSAEINVAL, not as unknown options.
    if (level != kSolSocket) return FailWith(WSAEINVAL);
    switch (option) {
    case kSoLinger: {
        if (value == nullptr || length < static_cast<int>(sizeof(WsLinger)))
            return FailWith(WSAEFAULT);
        WsLinger windowsLinger;
        std::memcpy(&windowsLinger, value, sizeof(windowsLinger));
        // Any non-zero l_onoff turns lingering on, and the seconds pass through unchanged.
        const linger posixLinger{windowsLinger.l_onoff != 0 ? 1 : 0, windowsLinger.l_linger};
        return SetPosix(s, SOL_SOCKET, SO_LINGER, &posixLinger, sizeof(posixLinger));
    }
    case kSoRcvTimeo:
    case kSoSndTimeo: {
        if (value == nullptr || length < static_cast<int>(sizeof(std::uint32_t)))
            return FailWith(WSAEFAULT);
        std::uint32_t milliseconds;
        std::memcpy(&milliseconds, value, sizeof(milliseconds));
        timeval tv{};
        // The Windows value is a count of milliseconds; e.g. 2500 becomes 2 seconds and 500000
        // microseconds, and 0 stays 0, no time-out in both.
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
        return SetPosix(s, SOL_SOCKET, option == kSoRcvTimeo ? SO_RCVTIMEO : SO_SNDTIMEO, &tv,
                        sizeof(tv));
    }
    // These two can only be read; kSoType is listed in PlainSocketOption for getsockopt alone.
    case kSoError:
    case kSoType:
        return FailWith(WSAENOPROTOOPT);
    default:
        break;
    }
    // What remains is a plain int option, or one this layer does not know.
    const int posixOption = PlainSocketOption(option);
    if (posixOption == 0) return FailWith(WSAENOPROTOOPT);
    int on;
    if (!ReadIntOption(value, length, on)) return FailWith(WSAEFAULT);
    return SetPosix(s, SOL_SOCKET, posixOption, &on, sizeof(on));
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length) {
    if (level == kIpProtoTcp) {
        if (option != kTcpNoDelay) return FailWith(WSAENOPROTOOPT);
        int on = 0;
        socklen_t posixLength = sizeof(on);
        if (GetPosix(s, IPPROTO_TCP, TCP_NODELAY, &on, &posixLength) != 0) return SOCKET_ERROR;
        return WriteIntOption(on, value, length) ? 0 : FailWith(WSAEFAULT);
    }
    if (level != kSolSocket) return FailWith(WSAEINVAL);
    switch (option) {
    // Needs room for the Windows structure before asking the kernel, and writes back exactly its
    // size.
    case kSoLinger: {
        if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(WsLinger)))
            return FailWith(WSAEFAULT);
        linger posixLinger{};
        socklen_t posixLength = sizeof(posixLinger);
        if (GetPosix(s, SOL_SOCKET, SO_LINGER, &posixLinger, &posixLength) != 0)
            return SOCKET_ERROR;
        // Both fields are narrowed to 16 bits for the Windows layout.
        const WsLinger windowsLinger{static_cast<std::uint16_t>(posixLinger.l_onoff != 0),
                                     static_cast<std::uint16_t>(posixLinger.l_linger)};
        std::memcpy(value, &windowsLinger, sizeof(windowsLinger));
        *length = sizeof(windowsLinger);
        return 0;
    }
    case kSoRcvTimeo:
    case kSoSndTimeo: {
        if (value == nullptr || length == nullptr ||
            *length < static_cast<int>(sizeof(std::uint32_t)))
            return FailWith(WSAEFAULT);
        timeval tv{};
        socklen_t posixLength = sizeof(tv);
        if (GetPosix(s, SOL_SOCKET, option == kSoRcvTimeo ? SO_RCVTIMEO : SO_SNDTIMEO, &tv,
                     &posixLength) != 0)
            return SOCKET_ERROR;
        // Microseconds are truncated to whole milliseconds: 2 s and 500999 µs read back as 2500.
        const std::uint32_t milliseconds =
            static_cast<std::uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(value, &milliseconds, sizeof(milliseconds));
        *length = sizeof(milliseconds);
        return 0;
    }
    case kSoError: {
        // Reading it clears the pending error; a non-zero errno is returned as its Winsock code.
        const int error = TakeSocketError(s);
        return WriteIntOption(error == 0 ? 0 : CodeFromErrno(error), value, length)
                   ? 0
                   : FailWith(WSAEFAULT);
    }
    default:
        break;
    }
    const int posixOption = PlainSocketOption(option);
    if (posixOption == 0) return FailWith(WSAENOPROTOOPT);
    int on = 0;
    socklen_t posixLength = sizeof(on);
    if (GetPosix(s, SOL_SOCKET, posixOption, &on, &posixLength) != 0) return SOCKET_ERROR;
    return WriteIntOption(on, value, length) ? 0 : FailWith(WSAEFAULT);
}

int ioctlsocket(SOCKET s, long command, std::uint32_t* argument) {
    if (argument == nullptr) return FailWith(WSAEFAULT);
    // Sets or clears O_NONBLOCK according to whether argument is non-zero, skipping the second
    // fcntl when the flag already has that value.
    if (command == kFionbio) {
        const int flags = ::fcntl(s, F_GETFL);
        if (flags < 0) {
            FailWithErrno(errno);
            return SOCKET_ERROR;
        }
        const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (wanted != flags && ::fcntl(s, F_SETFL, wanted) != 0) {
            FailWithErrno(errno);
            return SOCKET_ERROR;
        }
        return 0;
    }
    // Reports the bytes ready to be read without consuming them.
    if (command == kFionread) {
        int available = 0;
        if (::ioctl(s, FIONREAD, &available) != 0) {
            FailWithErrno(errno);
            return SOCKET_ERROR;
        }
        *argument = static_cast<std::uint32_t>(available);
        return 0;
    }
    return FailWith(WSAEINVAL);
}

// The first argument is ignored: poll takes the handles themselves. Sets are read on entry and
// replaced by the ready handles on return.
int select(int, FdSet* readSet, FdSet* writeSet, FdSet* exceptSet, const timeval* timeout) {
    std::vector<pollfd> polled;
    // Merges the three sets into one pollfd per handle, so a handle named in two sets is polled
    // once with both event kinds.
    auto addEvents = [&polled](const FdSet* set, short events) {
        if (set == nullptr) return;
        for (unsigned i = 0; i < set->count && i < kSetSize; ++i) {
            bool found = false;
            for (pollfd& p : polled) {
                if (p.fd == set->handles[i]) {
                    p.events |= events;
                    found = true;
                }
            }
            if (!found) polled.push_back(pollfd{set->handles[i], events, 0});
        }
    };
    addEvents(readSet, POLLIN);
    addEvents(writeSet, POLLOUT);
    addEvents(exceptSet, POLLPRI);
    // With all sets empty or null there is nothing to wait for, and the call fails as WSAEINVAL.
    if (polled.empty()) return FailWith(WSAEINVAL);
    // A negative handle fails the whole call rather than being skipped, as poll would skip it.
    for (const pollfd& p : polled) {
        if (p.fd < 0) return FailWith(WSAENOTSOCK);
    }

    using Clock = std::chrono::steady_clock;
    // -1 stands for no time-out, which becomes an infinite poll.
    long long remainingUs = -1;
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return FailWith(WSAEINVAL);
        remainingUs = static_cast<long long>(timeout->tv_sec) * 1000000 + timeout->tv_usec;
    }
    // Fixed once, so a wait restarted after a signal gets only what is left of the original time.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(remainingUs < 0 ? 0 : remainingUs);
    int rc;
    for (;;) {
        // Rounded up, so that a wait of a few microseconds does not turn into a busy poll.
        const int ms = remainingUs < 0 ? -1 : static_cast<int>((remainingUs + 999) / 1000);
        // Example of the rounding: 1.5 s is 1500000 µs and 1500 ms, and 1 µs becomes 1 ms; a zero
        // time-out makes a poll that returns at once.
        rc = ::poll(polled.data(), polled.size(), ms);
        if (rc >= 0 || errno != EINTR) break;
        // After a signal the remaining time is taken from the deadline, never below zero.
        if (remainingUs >= 0) {
            remainingUs =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now())
                    .count();
            if (remainingUs < 0) remainingUs = 0;
        }
    }
    if (rc < 0) {
        FailWithErrno(errno);
        return SOCKET_ERROR;
    }

    int ready = 0;
    int connectError = 0;
    FdSet readReady{}, writeReady{}, exceptReady{};
    for (const pollfd& p : polled) {
        // A handle poll finds invalid fails the whole call, leaving the caller's sets unchanged.
        if ((p.revents & POLLNVAL) != 0) return FailWith(WSAENOTSOCK);
        const bool inRead = readSet != nullptr && FdIsSet(p.fd, *readSet);
        const bool inWrite = writeSet != nullptr && FdIsSet(p.fd, *writeSet);
        const bool inExcept = exceptSet != nullptr && FdIsSet(p.fd, *exceptSet);
        // Linux shows a refused or failed connect as writable with an error pending; Winsock
        // shows it in the exception set only.
        bool connectFailed = false;
        if (inWrite && (p.revents & (POLLERR | POLLHUP)) != 0) {
            const int error = TakeSocketError(p.fd);
            if (error != 0) {
                connectFailed = true;
                connectError = CodeFromErrno(error);
            }
        }
        // Hang-up and error count as readable so that a following recv reports the close or the
        // failure instead of the socket looking idle.
        if (inRead && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            FdAdd(p.fd, readReady);
            ++ready;
        }
        if (inWrite && !connectFailed && (p.revents & POLLOUT) != 0) {
            FdAdd(p.fd, writeReady);
            ++ready;
        }
        // ready counts each set a handle appears in, so one handle that is readable and writable
        // adds 2.
        if (inExcept && (connectFailed || (p.revents & POLLPRI) != 0)) {
            FdAdd(p.fd, exceptReady);
            ++ready;
        }
    }
    // The sets are replaced only after every handle has been checked.
    if (readSet != nullptr) *readSet = readReady;
    if (writeSet != nullptr) *writeSet = writeReady;
    if (exceptSet != nullptr) *exceptSet = exceptReady;
    // A failed connect's code is stored even though the call succeeds; when several failed, the
    // last handle checked sets it.
    if (connectError != 0) t_lastError = connectError;
    return ready;
}

// A null text gives INADDR_NONE, the same value as an unparsable address.
std::uint32_t inet_addr(const char* text) {
    if (text == nullptr) return INADDR_NONE;
    return ::inet_addr(text);
}

int gethostname(char* name, int length) {
    if (name == nullptr || length <= 0) return FailWith(WSAEFAULT);
    if (::gethostname(name, static_cast<size_t>(length)) != 0) {
        // A name longer than the buffer is reported as WSAEFAULT.
        return FailWith(errno == ENAMETOOLONG ? WSAEFAULT : CodeFromErrno(errno));
    }
    return 0;
}

bool ResolveFirstIPv4(const char* name, in_addr& address) {
    if (name == nullptr) {
        t_lastError = WSAEFAULT;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // The socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) {
        // errno is taken at once, in case EAI_SYSTEM put the cause there.
        t_lastError = CodeFromAddrInfo(rc, errno);
        return false;
    }
    bool found = false;
    // The first IPv4 entry wins; address is left as it was when none is found.
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    if (!found) t_lastError = WSANO_DATA;
    return found;
}

hostent* gethostbyaddr(const char* address, int length, int type) {
    // Only the first 4 bytes of address are used, and only IPv4 is answered.
    if (address == nullptr || length < 4) {
        t_lastError = WSAEFAULT;
        return nullptr;
    }
    if (type != AF_INET) {
        t_lastError = WSAEAFNOSUPPORT;
        return nullptr;
    }

    struct Entry {
        char name[NI_MAXHOST];
        char* aliases[1];
        in_addr addr;
        char* addresses[2];
        hostent host;
    };
    // Every pointer in the returned hostent points into this per-thread entry, so each call in a
    // thread overwrites what the previous one returned.
    thread_local Entry entry;

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    std::memcpy(&peer.sin_addr, address, 4);
    // NI_NAMEREQD makes an address without a name fail rather than come back as its numeric text.
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof(peer), entry.name,
                                 sizeof(entry.name), nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        t_lastError = CodeFromAddrInfo(rc, errno);
        return nullptr;
    }
    entry.aliases[0] = nullptr;
    entry.addr = peer.sin_addr;
    entry.addresses[0] = reinterpret_cast<char*>(&entry.addr);
    entry.addresses[1] = nullptr;
    entry.host.h_name = entry.name;
    entry.host.h_aliases = entry.aliases;
    entry.host.h_addrtype = AF_INET;
    entry.host.h_length = 4;
    entry.host.h_addr_list = entry.addresses;
    return &entry.host;
}

bool PeerHasClosed(SOCKET s) {
    // A zero-timeout probe: POLLRDHUP shows that the peer has shut down its sending side; a failed
    // poll or no event reads as not closed.
    pollfd probe{static_cast<int>(s), POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) <= 0) return false;
    return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool HasInput(SOCKET s) {
    pollfd probe{static_cast<int>(s), POLLIN | POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) <= 0) return false;
    // Any event counts, including a hang-up or error, since a read then returns at once with data,
    // end of stream or the error.
    return probe.revents != 0;
}

} // namespace winsock
