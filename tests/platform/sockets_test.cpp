/*
 * Exercises the winsock shim over real Linux sockets on the loopback interface: errno-to-Winsock
 * code mapping, the per-thread last error, the shim's own FdSet, select, option and ioctl
 * translation, send and receive behaviour, and name lookups. Listener, ClosedPort and ConnectTo
 * build real connections. Most tests accept the server side from a Listener and close both ends
 * themselves. Results are read through WSAGetLastError right after the call under test, so some
 * tests clear it beforehand to see only what that call set.
 */
#include "platform/sockets.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace {

using namespace winsock;

// Port 0 asks bind for an ephemeral port; both fields are stored in network byte order.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 and an ephemeral port.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;
    // Binds port 0, then getsockname reads back the port the kernel chose. EXPECT rather than
    // ASSERT records a failure without leaving the constructor.
    Listener() {
        s = winsock::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(winsock::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(winsock::listen(s, 8), 0);
        // An int rather than a socklen_t, because the shim's getsockname takes an int* length.
        int length = sizeof(a);
        EXPECT_EQ(winsock::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
        port = ntohs(a.sin_port);
    }
    ~Listener() { winsock::closesocket(s); }
};

// A port on which nothing listens.
std::uint16_t ClosedPort() {
    // The listener closes as this function returns, so the port it was given is left with nothing
    // listening.
    Listener l;
    return l.port;
}

// A blocking connect succeeds before any accept, because the kernel completes the handshake into
// the listener's backlog of 8.
SOCKET ConnectTo(std::uint16_t port) {
    SOCKET c = winsock::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(winsock::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    return c;
}

// Several errno values share one code: EMFILE and ENFILE, EAGAIN and EWOULDBLOCK, EBADF and
// ENOTSOCK, ECONNRESET and EPIPE.
TEST(WinsockErrors, ErrnoMapsToWinsockCodesByName) {
    const struct {
        int error;
        int code;
    } cases[] = {
        {EINTR, 10004},       {EACCES, 10013},        {EFAULT, 10014},       {EINVAL, 10022},
        {EMFILE, 10024},      {ENFILE, 10024},        {EAGAIN, 10035},       {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036}, {EALREADY, 10037},      {EBADF, 10038},        {ENOTSOCK, 10038},
        {EMSGSIZE, 10040},    {ENOPROTOOPT, 10042},   {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},     {ENETUNREACH, 10051},
        {ENETRESET, 10052},   {ECONNABORTED, 10053},  {ECONNRESET, 10054},   {EPIPE, 10054},
        {ENOBUFS, 10055},     {EISCONN, 10056},       {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},  {EHOSTUNREACH, 10065},
    };
    // The strerror text names the errno of a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(CodeFromErrno(c.error), c.code) << std::strerror(c.error);
    // Anything else lands outside every table, whatever its number.
    EXPECT_EQ(CodeFromErrno(ENOENT), kUnmappedError);
    // Zero is not treated as success here; it maps to the unmapped code too.
    EXPECT_EQ(CodeFromErrno(0), kUnmappedError);
}

// A new thread sees 0 because the last error is kept per thread. The reset at the end keeps the
// 10061 from leaking into later tests on this thread.
TEST(WinsockErrors, LastErrorIsPerThread) {
    WSASetLastError(10061);
    int other = -1;
    std::thread([&other] { other = WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(WSAGetLastError(), 10061);
    WSASetLastError(0);
}

// Duplicates are ignored and the set stops at 64 entries. After 5, handles 100 to 162 fill the
// other 63 slots, so 162 is in and 163 is silently dropped.
TEST(WinsockSets, AddFollowsTheFdSetRule) {
    FdSet set;
    FdZero(set);
    FdAdd(5, set);
    FdAdd(5, set);
    EXPECT_EQ(set.count, 1u);
    for (int h = 100; h < 200; ++h)
        FdAdd(h, set);
    EXPECT_EQ(set.count, 64u);
    EXPECT_TRUE(FdIsSet(5, set));
    EXPECT_TRUE(FdIsSet(162, set));
    EXPECT_FALSE(FdIsSet(163, set));
    // Handles above 1023 are fine: the set is ours, not glibc's fd_set.
    FdZero(set);
    FdAdd(5000, set);
    EXPECT_TRUE(FdIsSet(5000, set));
}

// On loopback a non-blocking connect to a closed port may fail at once or report that it is in
// progress, so either error is accepted.
TEST(WinsockSelect, RefusedNonBlockingConnectIsAnExceptionNotWritable) {
    const std::uint16_t port = ClosedPort();
    SOCKET c = winsock::socket(AF_INET, SOCK_STREAM, 0);
    std::uint32_t on = 1;
    ASSERT_EQ(ioctlsocket(c, kFionbio, &on), 0);
    sockaddr_in a = Loopback(port);
    const int rc = winsock::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    if (rc == SOCKET_ERROR) {
        EXPECT_TRUE(WSAGetLastError() == WSAEINPROGRESS || WSAGetLastError() == WSAECONNREFUSED);
    }
    // Clears the error so the check after select sees only what select set.
    WSASetLastError(0);
    FdSet w, e;
    FdZero(w);
    FdZero(e);
    FdAdd(c, w);
    FdAdd(c, e);
    timeval tv{2, 0};
    // nfds is passed as 0. A result of 1 shows the shim works out the handles from the sets
    // itself. The refused connect shows up only in the exception set, and its error becomes the
    // last error.
    EXPECT_EQ(winsock::select(0, nullptr, &w, &e, &tv), 1);
    EXPECT_FALSE(FdIsSet(c, w));
    EXPECT_TRUE(FdIsSet(c, e));
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(c);
}

TEST(WinsockSelect, ReadinessTimeOutAndBadHandles) {
    Listener l;
    SOCKET c = ConnectTo(l.port);
    SOCKET server = winsock::accept(l.s, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);

    FdSet r, e;
    FdZero(r);
    FdZero(e);
    FdAdd(c, r);
    FdAdd(c, e);
    // 100 ms with no data: select returns 0 and empties the read set. The 90 ms floor leaves room
    // for clock granularity.
    timeval shortWait{0, 100000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(winsock::select(0, &r, nullptr, &e, &shortWait), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_EQ(r.count, 0u);

    // One byte from the server side makes c readable.
    ASSERT_EQ(winsock::send(server, "x", 1, 0), 1);
    FdZero(r);
    FdAdd(c, r);
    timeval wait{2, 0};
    EXPECT_EQ(winsock::select(0, &r, nullptr, nullptr, &wait), 1);
    EXPECT_TRUE(FdIsSet(c, r));

    FdZero(r);
    // An invalid handle fails the whole select with WSAENOTSOCK rather than being skipped.
    FdAdd(INVALID_SOCKET, r);
    EXPECT_EQ(winsock::select(0, &r, nullptr, nullptr, &wait), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    closesocket(server);
    closesocket(c);
}

TEST(WinsockOptions, WindowsLevelsAndLayoutsAreTranslated) {
    SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    // The Windows-layout linger {1, 30} must reach the kernel as l_onoff 1 and l_linger 30, as the
    // native getsockopt shows.
    const WsLinger lingerOn{1, 30};
    ASSERT_EQ(winsock::setsockopt(s, kSolSocket, kSoLinger,
                                  reinterpret_cast<const char*>(&lingerOn), sizeof(lingerOn)),
              0);
    linger posixLinger{};
    socklen_t length = sizeof(posixLinger);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_LINGER, &posixLinger, &length), 0);
    EXPECT_EQ(posixLinger.l_onoff, 1);
    EXPECT_EQ(posixLinger.l_linger, 30);

    // Receive timeouts are in milliseconds at the Windows level: 1500 becomes a timeval of 1 s and
    // 500000 us, and getsockopt converts it back to 1500.
    const std::uint32_t ms = 1500;
    ASSERT_EQ(winsock::setsockopt(s, kSolSocket, kSoRcvTimeo, reinterpret_cast<const char*>(&ms),
                                  sizeof(ms)),
              0);
    timeval tv{};
    length = sizeof(tv);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &length), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500000);
    std::uint32_t back = 0;
    int backLength = sizeof(back);
    ASSERT_EQ(winsock::getsockopt(s, kSolSocket, kSoRcvTimeo, reinterpret_cast<char*>(&back),
                                  &backLength),
              0);
    EXPECT_EQ(back, 1500u);

    const int one = 1;
    // TCP_NODELAY and SO_KEEPALIVE, set through the Windows level and option numbers, are checked
    // with the native calls.
    ASSERT_EQ(winsock::setsockopt(s, kIpProtoTcp, kTcpNoDelay, reinterpret_cast<const char*>(&one),
                                  sizeof(one)),
              0);
    int nodelay = 0;
    length = sizeof(nodelay);
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0);
    ASSERT_EQ(winsock::setsockopt(s, kSolSocket, kSoKeepAlive, reinterpret_cast<const char*>(&one),
                                  sizeof(one)),
              0);
    int keepAlive = 0;
    length = sizeof(keepAlive);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length), 0);
    EXPECT_NE(keepAlive, 0);

    // Linux's own numbers mean nothing at the Windows level.
    EXPECT_EQ(winsock::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&one),
                                  sizeof(one)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // A known level with an option number the shim does not translate fails with WSAENOPROTOOPT
    // instead of WSAEINVAL.
    EXPECT_EQ(winsock::setsockopt(s, kSolSocket, 0x4321, reinterpret_cast<const char*>(&one),
                                  sizeof(one)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    closesocket(s);
}

// FIONBIO toggles O_NONBLOCK on the descriptor, as fcntl reads back.
TEST(WinsockIoctl, NonBlockingSwitchAndPendingBytes) {
    SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    std::uint32_t on = 1;
    ASSERT_EQ(ioctlsocket(s, kFionbio, &on), 0);
    EXPECT_NE(::fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    on = 0;
    ASSERT_EQ(ioctlsocket(s, kFionbio, &on), 0);
    EXPECT_EQ(::fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    closesocket(s);
    // Once the socket is closed, its handle is no longer taken as a socket.
    EXPECT_EQ(ioctlsocket(s, kFionbio, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(WinsockTransfer, SendToAResetPeerFailsWithoutSignal) {
    // SIGPIPE at its default would end this test process; the send must not raise it.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    Listener l;
    SOCKET c = ConnectTo(l.port);
    SOCKET server = winsock::accept(l.s, nullptr, nullptr);
    // Linger on with a zero time makes the close abortive, so the peer gets a reset rather than an
    // orderly end.
    const WsLinger abortive{1, 0};
    winsock::setsockopt(server, kSolSocket, kSoLinger, reinterpret_cast<const char*>(&abortive),
                        sizeof(abortive));
    closesocket(server);
    // Gives the reset time to arrive. The first send may still be taken into the buffer, so up to
    // 10 sends are tried before one must fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<char> data(4096, 'a');
    int rc = 0;
    for (int i = 0; i < 10 && rc != SOCKET_ERROR; ++i)
        rc = winsock::send(c, data.data(), static_cast<int>(data.size()), 0);
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(c);
    // Puts back whatever SIGPIPE handler the process had before.
    std::signal(SIGPIPE, previous);
}

TEST(WinsockTransfer, SendCompletesWhatTheKernelCutsShort) {
    // With a send time-out, Linux hands back a partial count when the time runs out part-way;
    // the caller must still get the whole buffer across (or a failure).
    Listener l;
    SOCKET c = ConnectTo(l.port);
    SOCKET server = winsock::accept(l.s, nullptr, nullptr);
    const std::uint32_t ms = 200;
    winsock::setsockopt(c, kSolSocket, kSoSndTimeo, reinterpret_cast<const char*>(&ms), sizeof(ms));

    // 16 MiB read in 64 KiB pieces with a 2 ms pause after each takes at least 256 × 2 = 512 ms,
    // well past the 200 ms send timeout.
    const int total = 16 * 1024 * 1024;
    std::atomic<long> received{0};
    std::thread reader([&] {
        std::vector<char> piece(65536);
        while (received < total) {
            const int n = winsock::recv(server, piece.data(), static_cast<int>(piece.size()), 0);
            if (n <= 0) break;
            received += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<char> data(total, 'z');
    const auto start = std::chrono::steady_clock::now();
    const int sent = winsock::send(c, data.data(), total, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Shuts down the sending half so the reader's recv returns 0 if anything went short. The
    // reader then leaves its loop instead of blocking the join.
    winsock::shutdown(c, kSdSend);
    reader.join();
    EXPECT_EQ(sent, total);
    EXPECT_EQ(received.load(), total);
    // The transfer outlasted one send time-out, so the kernel did cut at least one call short.
    EXPECT_GT(elapsed, std::chrono::milliseconds(200));
    closesocket(server);
    closesocket(c);
}

TEST(WinsockTransfer, ReceiveTimeOutIsWinsocksTimedOut) {
    Listener l;
    SOCKET c = ConnectTo(l.port);
    SOCKET server = winsock::accept(l.s, nullptr, nullptr);
    const std::uint32_t ms = 100;
    winsock::setsockopt(c, kSolSocket, kSoRcvTimeo, reinterpret_cast<const char*>(&ms), sizeof(ms));
    char b;
    // Linux gives the same errno for an expired receive timeout and for an empty non-blocking
    // socket. The shim tells them apart by the socket's mode.
    EXPECT_EQ(winsock::recv(c, &b, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    std::uint32_t on = 1;
    ioctlsocket(c, kFionbio, &on);
    EXPECT_EQ(winsock::recv(c, &b, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(server);
    closesocket(c);
}

TEST(WinsockNames, LookUps) {
    in_addr a{};
    ASSERT_TRUE(ResolveFirstIPv4("localhost", a));
    EXPECT_EQ(ntohl(a.s_addr), INADDR_LOOPBACK);
    // A dotted literal resolves to itself without any lookup.
    ASSERT_TRUE(ResolveFirstIPv4("10.1.2.3", a));
    EXPECT_EQ(std::string(inet_ntoa(a)), "10.1.2.3");
    // The .invalid domain is reserved and never resolves. The error is only required to fall
    // between WSAHOST_NOT_FOUND and WSANO_DATA.
    EXPECT_FALSE(ResolveFirstIPv4("no-such-host.invalid", a));
    EXPECT_GE(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_LE(WSAGetLastError(), WSANO_DATA);

    // Both unparsable text and a null pointer give INADDR_NONE.
    EXPECT_EQ(winsock::inet_addr("not an address"), INADDR_NONE);
    EXPECT_EQ(winsock::inet_addr(nullptr), INADDR_NONE);
    EXPECT_EQ(ntohl(winsock::inet_addr("127.0.0.1")), INADDR_LOOPBACK);

    char name[256];
    EXPECT_EQ(winsock::gethostname(name, sizeof(name)), 0);
    EXPECT_GT(std::strlen(name), 0u);
}

} // namespace
