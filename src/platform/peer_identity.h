// Who is on the other end of an accepted connection, learnt before a byte of it is read.
//
// A Unix-domain socket carries its peer's credentials (taken by the kernel when it connected).
// TCP carries none, but over the loopback address both ends live in this machine's socket
// table: the connecting socket is the entry whose own address and port are the accepted
// socket's remote ones, and the table names the user who owns it.
//
// A look-up by address and port names whoever holds them now, so it is tied to the connection
// itself: a connection reset while it waited in the listener's queue frees its port at once, and
// the next socket that takes it (another user's, or the owner's own) would be found in its place.
// The socket found must have made its connection (a socket still connecting, or one that merely
// holds the port, is no accepted connection's other end), and the accepted connection must still
// be up after the look-up (then no other socket can have made a connection on its address and
// port before it): one that was reset while it waited is closed unread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>

namespace platform {

namespace socket_table {
class NetlinkTable;
}

// The owner of one connection after another, as a listener asks (on one thread at a time): its
// question to the kernel's socket table stays open between connections.
class PeerCheck {
public:
    PeerCheck();
    ~PeerCheck();
    PeerCheck(const PeerCheck&) = delete;
    PeerCheck& operator=(const PeerCheck&) = delete;

    // As PeerUid below.
    bool Uid(int fd, uid_t* uid, std::string* why);
    // Whether the other end belongs to user owner. False, with why naming the peer and the
    // reason (another user's, or one whose owner is unknown): the caller closes such a
    // connection unread.
    bool IsOwner(int fd, uid_t owner, std::string* why);
    // The same for several TCP connections taken from one listener (accepted[i], whose peer
    // accept gave as peers[i]; their own end is the listener's, bound to one address), with one
    // exchange with the socket table for all of them: (*owned)[i] and (*whys)[i] answer
    // accepted[i].
    void AreOwner(const sockaddr_storage& local, const std::vector<int>& accepted,
                  const std::vector<sockaddr_storage>& peers, uid_t owner,
                  std::vector<bool>* owned, std::vector<std::string>* whys);

private:
    socket_table::NetlinkTable& Table();
    bool TcpUid(const sockaddr_storage& local, const sockaddr_storage& peer, uid_t* uid,
                std::string* why);

    std::unique_ptr<socket_table::NetlinkTable> table_;
};

// The user id that owns the other end of the connected socket fd: the peer's effective uid when
// it connected (Unix-domain), or the owner of the connecting socket (TCP over loopback, IPv4 or
// IPv6, an IPv6 socket that reached the IPv4 listener as ::ffff:127.0.0.1 included). False,
// with the reason in why, when it cannot be learnt: a TCP peer that is not on this machine, or
// whose socket is no longer held by any process, has no owner to name.
bool PeerUid(int fd, uid_t* uid, std::string* why);

// Whether the other end belongs to the user this process runs as (its effective uid), as
// PeerCheck::IsOwner says it.
bool PeerIsOwnUser(int fd, std::string* why);

// The other end as a log line names it: "127.0.0.1:40312", "[::1]:40312", "process 4711".
std::string PeerName(int fd);
// A TCP peer's address as a log line names it.
std::string PeerName(const sockaddr_storage& peer);

// Closes an accepted connection without reading from it.
void CloseUnread(int fd);

} // namespace platform
