#include "platform/peer_identity.h"
#include "platform/socket_table.h"
#include "support/stranger.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace table = platform::socket_table;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A loopback listener of the family; false when the machine has no such loopback address.
bool ListenOnLoopback(int family, Fd* listener, sockaddr_storage* address, socklen_t* size) {
    listener->fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::memset(address, 0, sizeof *address);
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *size = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        *size = sizeof *v6;
    }
    return listener->fd >= 0 &&
           ::bind(listener->fd, reinterpret_cast<sockaddr*>(address), *size) == 0 &&
           ::listen(listener->fd, 4) == 0 &&
           ::getsockname(listener->fd, reinterpret_cast<sockaddr*>(address), size) == 0;
}

// A socket address as the table's lookups take it.
table::Endpoint EndpointOf(const sockaddr_storage& address) {
    table::Endpoint end;
    end.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(end.addr, &v4.sin_addr, 4);
        end.port = v4.sin_port;
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.addr, &v6.sin6_addr, 16);
        end.port = v6.sin6_port;
    }
    return end;
}

// The two ends of the connected socket fd: its own, then its peer's.
void EndsOf(int fd, table::Endpoint* own, table::Endpoint* peer) {
    sockaddr_storage local{}, remote{};
    socklen_t a = sizeof local, b = sizeof remote;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a), 0);
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &b), 0);
    *own = EndpointOf(local);
    *peer = EndpointOf(remote);
}

// The entry whose own end is self, from the kernel's answer or from the /proc table.
table::Answer Ask(bool fromNetlink, const table::Endpoint& self, const table::Endpoint& other,
                  table::Owner* owner, std::string* why) {
    return fromNetlink ? table::FromNetlink(self, other, owner, why)
                       : table::FromProcTable(self, other, owner, why);
}

// The connecting socket's entry as both tables give it, seen from the accepted socket.
void ExpectBothTablesName(int accepted, uid_t uid, bool held) {
    table::Endpoint self, other;
    // The connecting socket's own end is the accepted socket's peer.
    ASSERT_NO_FATAL_FAILURE(EndsOf(accepted, &other, &self));
    for (const bool fromNetlink : {true, false}) {
        SCOPED_TRACE(fromNetlink ? "netlink" : "/proc/net");
        table::Owner owner;
        std::string why;
        ASSERT_EQ(Ask(fromNetlink, self, other, &owner, &why), table::Answer::Found) << why;
        EXPECT_EQ(owner.inode != 0, held);
        if (held) {
            EXPECT_EQ(owner.uid, uid);
        }
        // The same connection seen from the other side is another entry: ours.
        table::Owner ours;
        ASSERT_EQ(Ask(fromNetlink, other, self, &ours, &why), table::Answer::Found) << why;
        EXPECT_EQ(ours.uid, ::geteuid());
        EXPECT_NE(ours.inode, owner.inode);
    }
}

// Both sources of the socket table name the owner of a connection's other end, over IPv4 and
// IPv6; a socket its process has closed no longer names anyone.
TEST(PeerIdentityTest, BothSocketTablesNameTheOwnerOfTheOtherEnd) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        Fd listener;
        sockaddr_storage address{};
        socklen_t size = 0;
        if (!ListenOnLoopback(family, &listener, &address, &size)) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;
        }
        Fd client;
        client.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        Fd accepted;
        accepted.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted.fd, 0);
        ExpectBothTablesName(accepted.fd, ::geteuid(), true);
        std::string why;
        EXPECT_TRUE(platform::PeerIsOwnUser(accepted.fd, &why)) << why;

        ::close(client.fd);
        client.fd = -1;
        ExpectBothTablesName(accepted.fd, 0, false);
        EXPECT_FALSE(platform::PeerIsOwnUser(accepted.fd, &why));
        EXPECT_NE(why.find("no longer held by any process"), std::string::npos) << why;

        const std::string none = testsupport::NoStrangers();
        if (!none.empty()) continue;
        const pid_t child =
            testsupport::ConnectAsStranger(reinterpret_cast<sockaddr*>(&address), size, "",
                                           testsupport::StrangerEnd::WaitForClose);
        ASSERT_GT(child, 0);
        Fd theirs;
        theirs.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(theirs.fd, 0);
        ExpectBothTablesName(theirs.fd, testsupport::kStrangerUid, true);
        EXPECT_FALSE(platform::PeerIsOwnUser(theirs.fd, &why));
        EXPECT_NE(why.find("belongs to user 65534"), std::string::npos) << why;
        ::close(theirs.fd);
        theirs.fd = -1;
        EXPECT_EQ(testsupport::StrangerOutcome(child, true), testsupport::kClosedByPeer);
    }
}

// An IPv6 socket that connects to ::ffff:127.0.0.1 (as dual-stack runtimes do) reaches the IPv4
// listener, while the kernel lists it under IPv6 with both ends mapped: both tables still name
// its owner, so the user's own passes and another user's does not.
TEST(PeerIdentityTest, AnIpv6SocketReachingTheIpv4ListenerIsKnownByItsOwner) {
    Fd listener;
    sockaddr_storage address{};
    socklen_t size = 0;
    ASSERT_TRUE(ListenOnLoopback(AF_INET, &listener, &address, &size));
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = reinterpret_cast<const sockaddr_in&>(address).sin_port;
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    Fd client;
    client.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client.fd < 0) GTEST_SKIP() << "no IPv6 sockets here";
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    Fd accepted;
    accepted.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted.fd, 0);
    std::string why;
    EXPECT_TRUE(platform::PeerIsOwnUser(accepted.fd, &why)) << why;

    // The connecting socket as the IPv6 table lists it.
    table::Endpoint self, other;
    ASSERT_NO_FATAL_FAILURE(EndsOf(client.fd, &self, &other));
    ASSERT_EQ(self.family, AF_INET6);
    for (const bool fromNetlink : {true, false}) {
        SCOPED_TRACE(fromNetlink ? "netlink" : "/proc/net");
        table::Owner owner;
        ASSERT_EQ(Ask(fromNetlink, self, other, &owner, &why), table::Answer::Found) << why;
        EXPECT_EQ(owner.uid, ::geteuid());
        EXPECT_NE(owner.inode, 0u);
    }

    const std::string none = testsupport::NoStrangers();
    if (!none.empty()) GTEST_SKIP() << none;
    const pid_t child =
        testsupport::ConnectAsStranger(reinterpret_cast<sockaddr*>(&mapped), sizeof mapped, "",
                                       testsupport::StrangerEnd::WaitForClose);
    ASSERT_GT(child, 0);
    Fd theirs;
    theirs.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(theirs.fd, 0);
    EXPECT_FALSE(platform::PeerIsOwnUser(theirs.fd, &why));
    EXPECT_NE(why.find("belongs to user 65534"), std::string::npos) << why;
    ::close(theirs.fd);
    theirs.fd = -1;
    EXPECT_EQ(testsupport::StrangerOutcome(child, true), testsupport::kClosedByPeer);
}

// Connections asked of together, as the listener's thread asks of those it has just taken, each
// get their own answer, the same as when asked one by one: held ones of ours and one that
// reached the listener as ::ffff:127.0.0.1 pass, those already closed do not, and nobody passes
// for another owner.
TEST(PeerIdentityTest, ConnectionsAskedOfTogetherEachGetTheirOwnAnswer) {
    Fd listener;
    sockaddr_storage local{};
    socklen_t size = 0;
    ASSERT_TRUE(ListenOnLoopback(AF_INET, &listener, &local, &size));
    std::vector<Fd> clients(12);
    std::vector<bool> held(clients.size());
    std::vector<Fd> accepted(clients.size());
    std::vector<sockaddr_storage> peers(clients.size());
    // Each taken as soon as it connects: the listener's queue is short.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = reinterpret_cast<const sockaddr_in&>(local).sin_port;
        ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
        const bool viaV6 = i == 5 && (clients[i].fd = ::socket(AF_INET6, SOCK_STREAM, 0)) >= 0;
        if (!viaV6) clients[i].fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(viaV6 ? ::connect(clients[i].fd, reinterpret_cast<sockaddr*>(&mapped),
                                    sizeof mapped)
                        : ::connect(clients[i].fd, reinterpret_cast<sockaddr*>(&local), size),
                  0);
        held[i] = i % 3 != 1;
        socklen_t peerSize = sizeof peers[i];
        accepted[i].fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peers[i]),
                                   &peerSize, SOCK_CLOEXEC);
        ASSERT_GE(accepted[i].fd, 0);
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (held[i]) continue;
        ::close(clients[i].fd);
        clients[i].fd = -1;
    }
    const uid_t own = ::geteuid();
    for (const uid_t owner : {own, own + 1}) {
        SCOPED_TRACE("owner " + std::to_string(owner));
        platform::PeerCheck check;
        std::vector<bool> owned;
        std::vector<std::string> whys;
        std::vector<int> fds;
        for (const Fd& one : accepted)
            fds.push_back(one.fd);
        check.AreOwner(local, fds, peers, owner, &owned, &whys);
        ASSERT_EQ(owned.size(), clients.size());
        for (std::size_t i = 0; i < clients.size(); ++i) {
            SCOPED_TRACE(i);
            std::string alone;
            EXPECT_EQ(owned[i], check.IsOwner(accepted[i].fd, owner, &alone));
            EXPECT_EQ(whys[i], alone);
            EXPECT_EQ(owned[i], held[i] && owner == own) << whys[i];
            const char* said = !held[i] ? "no longer held by any process" : "belongs to user ";
            if (!owned[i]) {
                EXPECT_NE(whys[i].find(said), std::string::npos) << whys[i];
            }
        }
    }
}

// What the one who connects and resets does, in a child (another user's when the tests run as
// root): connects from a port of its own, writes, and resets the connection, which frees the port
// at once; the port goes back through the pipe.
struct ResetConnection {
    sockaddr_in listener{};
    int report = -1;
};

int ConnectWriteAndReset(void* data) {
    const auto* what = static_cast<const ResetConnection*>(data);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof own;
    const char bytes[] = "Content-Length: 2\r\n\r\n{}";
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&what->listener), sizeof what->listener) !=
            0 ||
        ::write(fd, bytes, sizeof bytes - 1) != ssize_t(sizeof bytes - 1))
        return 1;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return ::write(what->report, &own.sin_port, sizeof own.sin_port) == sizeof own.sin_port ? 0 : 1;
}

// A connection reset while it waited in the listener's queue frees its port at once, and the next
// socket to take it (the owner's: the next port to a destination is easy to guess) is what a
// look-up by address and port then finds. That connection belongs to nobody: whether the owner's
// socket has connected from the port since (and must not be handed someone else's bytes) or is
// still connecting (the listener's queue full, as under a flood). The owner's own connection
// from the port passes.
TEST(PeerIdentityTest, AConnectionResetWhileItWaitedIsNobodysWhateverTakesItsPort) {
    const std::string none = testsupport::NoStrangers();
    const uid_t owner = ::geteuid();
    for (const bool ownerConnected : {true, false}) {
        SCOPED_TRACE(ownerConnected ? "the owner connected from its port"
                                    : "the owner still connecting from its port");
        if (!none.empty()) std::printf("%s: the test's own user stands in for another\n", none.c_str());
        Fd listener;
        sockaddr_storage local{};
        socklen_t size = 0;
        ASSERT_TRUE(ListenOnLoopback(AF_INET, &listener, &local, &size));
        // A queue of two connections: the reset one and one more fill it.
        ASSERT_EQ(::listen(listener.fd, ownerConnected ? 8 : 1), 0);
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        ResetConnection what;
        what.listener = reinterpret_cast<const sockaddr_in&>(local);
        what.report = report[1];
        const pid_t child = none.empty() ? testsupport::RunAsStranger(&ConnectWriteAndReset, &what)
                                         : ::fork();
        if (child == 0) ::_exit(ConnectWriteAndReset(&what));
        ASSERT_GT(child, 0);
        in_port_t port = 0;
        ASSERT_EQ(::read(report[0], &port, sizeof port), ssize_t(sizeof port));
        ::close(report[0]);
        ::close(report[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        Fd filler;
        if (!ownerConnected) {
            filler.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::connect(filler.fd, reinterpret_cast<sockaddr*>(&local), size), 0);
        }
        Fd theOwners;
        theOwners.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int reuse = 1;
        ::setsockopt(theOwners.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = port;
        ASSERT_EQ(::bind(theOwners.fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0)
            << std::strerror(errno);
        const int connected = ::connect(theOwners.fd, reinterpret_cast<sockaddr*>(&local), size);
        ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << std::strerror(errno);
        if (ownerConnected) {
            pollfd done{theOwners.fd, POLLOUT, 0};
            ASSERT_EQ(::poll(&done, 1, 5000), 1);
        }

        // The listener gets to its queue: the reset connection first, from the owner's port now.
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        Fd reset;
        reset.fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                             SOCK_CLOEXEC);
        ASSERT_GE(reset.fd, 0);
        ASSERT_EQ(reinterpret_cast<const sockaddr_in&>(peer).sin_port, port);
        platform::PeerCheck check;
        std::vector<bool> owned;
        std::vector<std::string> whys;
        check.AreOwner(local, {reset.fd}, {peer}, owner, &owned, &whys);
        EXPECT_FALSE(owned[0]) << "the reset connection passed for the owner's";
        EXPECT_NE(whys[0].find(ownerConnected ? "was reset while it waited to be taken"
                                              : "has made no connection (TCP state 2)"),
                  std::string::npos)
            << whys[0];
        std::string alone;
        EXPECT_FALSE(check.IsOwner(reset.fd, owner, &alone));
        if (!ownerConnected) continue;
        Fd owners;
        peerSize = sizeof peer;
        owners.fd =
            ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
        ASSERT_GE(owners.fd, 0);
        check.AreOwner(local, {owners.fd}, {peer}, owner, &owned, &whys);
        EXPECT_TRUE(owned[0]) << whys[0];
    }
}

TEST(PeerIdentityTest, AUnixSocketsPeerIsKnownByItsCredentials) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    uid_t uid = 12345;
    std::string why;
    EXPECT_TRUE(platform::PeerUid(pair[0], &uid, &why)) << why;
    EXPECT_EQ(uid, ::geteuid());
    EXPECT_TRUE(platform::PeerIsOwnUser(pair[0], &why)) << why;
    EXPECT_EQ(platform::PeerName(pair[0]), "process " + std::to_string(::getpid()));
    ::close(pair[0]);
    ::close(pair[1]);
}

} // namespace
