#include "platform/peer_identity.h"
#include "platform/socket_table.h"
#include "support/stranger.h"

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
        check.AreOwner(local, peers, owner, &owned, &whys);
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
