#include "platform/peer_identity.h"

#include "platform/socket_table.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

namespace table = socket_table;

bool EndOf(const sockaddr_storage& address, table::Endpoint* end) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        end->family = AF_INET;
        std::memcpy(end->addr, &v4.sin_addr, 4);
        end->port = v4.sin_port;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        end->port = v6.sin6_port;
        // An IPv4 peer of a dual-stack listener: its socket is in the IPv4 table.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            end->family = AF_INET;
            std::memcpy(end->addr, v6.sin6_addr.s6_addr + 12, 4);
        } else {
            end->family = AF_INET6;
            std::memcpy(end->addr, &v6.sin6_addr, 16);
        }
        return true;
    }
    return false;
}

// An IPv4 end as an IPv6 socket names it (::ffff:a.b.c.d).
table::Endpoint Mapped(const table::Endpoint& v4) {
    table::Endpoint v6;
    v6.family = AF_INET6;
    v6.addr[10] = v6.addr[11] = 0xff;
    std::memcpy(v6.addr + 12, v4.addr, 4);
    v6.port = v4.port;
    return v6;
}

// The kernel's answer, or the /proc table's where the kernel cannot be asked.
table::Answer Lookup(table::NetlinkTable& kernel, const table::Endpoint& self,
                     const table::Endpoint& other, table::Owner* owner, std::string* why) {
    std::string unavailable;
    const table::Answer answer = kernel.Find(self, other, owner, &unavailable);
    if (answer != table::Answer::Unavailable) return answer;
    std::string procWhy;
    const table::Answer fromProc = table::FromProcTable(self, other, owner, &procWhy);
    if (fromProc == table::Answer::Unavailable) *why = unavailable + "; " + procWhy;
    return fromProc;
}

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

// The connecting socket's entry: its own end is our peer, its other end is us.
bool QuestionOf(const sockaddr_storage& local, const sockaddr_storage& peer,
                table::Question* question, std::string* why) {
    if (!EndOf(peer, &question->self) || !EndOf(local, &question->other) ||
        question->self.family != question->other.family) {
        *why = "the connection is not one over TCP";
        return false;
    }
    return true;
}

// What the table's answer (looked up already, when given) says of the connection's owner.
bool TcpPeerUid(table::NetlinkTable& kernel, const table::Question& q, const table::Looked* asked,
                uid_t* uid, std::string* why) {
    table::Owner owner;
    table::Answer answer;
    if (asked != nullptr && asked->answer != table::Answer::Unavailable) {
        answer = asked->answer;
        owner = asked->owner;
    } else {
        answer = Lookup(kernel, q.self, q.other, &owner, why);
    }
    // An IPv6 socket that connected to ::ffff:127.0.0.1 reaches the IPv4 listener, and the
    // table lists it under IPv6, with both ends in their mapped form.
    if (answer == table::Answer::NotFound && q.self.family == AF_INET)
        answer = Lookup(kernel, Mapped(q.self), Mapped(q.other), &owner, why);
    if (answer == table::Answer::Unavailable) return false;
    if (answer == table::Answer::NotFound) {
        *why = "no socket of this machine is its other end";
        return false;
    }
    // A socket no process holds (closed, or waiting out its end) carries no owner: the table
    // shows uid 0 for it, which must not pass for root.
    if (owner.inode == 0) {
        *why = "its other end is no longer held by any process";
        return false;
    }
    // The socket that holds the address and port now must have made a connection (and may have
    // closed its own side since): one still connecting took them after ours was reset.
    if (owner.state != TCP_ESTABLISHED && owner.state != TCP_FIN_WAIT1 &&
        owner.state != TCP_FIN_WAIT2) {
        *why = "the socket that holds its address and port now has made no connection (TCP state " +
               std::to_string(owner.state) + "): it is not this connection's other end";
        return false;
    }
    *uid = owner.uid;
    return true;
}

// Whether the accepted connection is still up after its other end was looked up: then the socket
// found was that end, since none could make a connection on its address and port while it was
// up. Reset (by a peer that closed it while it waited in the listener's queue), it is not.
bool StillUp(int fd, std::string* why) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        *why = std::string("the connection cannot be examined: ") + std::strerror(errno);
        return false;
    }
    // Its peer may have closed its side after writing (a request and its end).
    if (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT) return true;
    *why = info.tcpi_state == TCP_CLOSE
               ? "it was reset while it waited to be taken, and whoever holds its address and "
                 "port now is not who made it"
               : "it is no longer up (TCP state " + std::to_string(info.tcpi_state) + ")";
    return false;
}

// Whether the owner found (known) is the one wanted; else why not, naming the peer.
bool Owned(bool known, uid_t uid, uid_t owner, const std::string& cause,
           const std::function<std::string()>& peer, std::string* why) {
    if (known && uid == owner) return true;
    *why = known ? "the connection from " + peer() + " belongs to user " + std::to_string(uid) +
                       ", not to user " + std::to_string(owner) + " who runs the adapter"
                 : "the connection from " + peer() + " has no known owner: " + cause;
    return false;
}

} // namespace

PeerCheck::PeerCheck() = default;
PeerCheck::~PeerCheck() = default;

bool PeerCheck::Uid(int fd, uid_t* uid, std::string* why) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        *why = std::string("the connection cannot be examined: ") + std::strerror(errno);
        return false;
    }
    if (local.ss_family != AF_UNIX) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            *why = std::string("the connection's ends cannot be read: ") + std::strerror(errno);
            return false;
        }
        return TcpUid(local, peer, uid, why) && StillUp(fd, why);
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        *why = std::string("the peer's credentials cannot be read: ") + std::strerror(errno);
        return false;
    }
    *uid = credentials.uid;
    return true;
}

table::NetlinkTable& PeerCheck::Table() {
    // Opened at the first TCP connection: a Unix-domain listener never needs it.
    if (!table_) table_ = std::make_unique<table::NetlinkTable>();
    return *table_;
}

bool PeerCheck::TcpUid(const sockaddr_storage& local, const sockaddr_storage& peer, uid_t* uid,
                       std::string* why) {
    table::Question question;
    return QuestionOf(local, peer, &question, why) &&
           TcpPeerUid(Table(), question, nullptr, uid, why);
}

bool PeerCheck::IsOwner(int fd, uid_t owner, std::string* why) {
    uid_t uid = 0;
    std::string cause;
    const bool known = Uid(fd, &uid, &cause);
    return Owned(known, uid, owner, cause, [fd] { return PeerName(fd); }, why);
}

void PeerCheck::AreOwner(const sockaddr_storage& local, const std::vector<int>& accepted,
                         const std::vector<sockaddr_storage>& peers, uid_t owner,
                         std::vector<bool>* owned, std::vector<std::string>* whys) {
    const std::size_t count = peers.size();
    owned->assign(count, false);
    whys->assign(count, std::string());
    std::vector<table::Question> questions(count);
    std::vector<std::string> causes(count);
    std::vector<bool> asked(count);
    for (std::size_t i = 0; i < count; ++i)
        asked[i] = QuestionOf(local, peers[i], &questions[i], &causes[i]);
    std::vector<table::Looked> looked(count);
    Table().FindAll(questions.data(), count, looked.data());
    for (std::size_t i = 0; i < count; ++i) {
        uid_t uid = 0;
        // Tied to the connection: checked after the look-up.
        const bool known = asked[i] &&
                           TcpPeerUid(Table(), questions[i], &looked[i], &uid, &causes[i]) &&
                           StillUp(accepted[i], &causes[i]);
        (*owned)[i] = Owned(known, uid, owner, causes[i], [&] { return PeerName(peers[i]); },
                            &(*whys)[i]);
    }
}

bool PeerUid(int fd, uid_t* uid, std::string* why) {
    PeerCheck check;
    return check.Uid(fd, uid, why);
}

bool PeerIsOwnUser(int fd, std::string* why) {
    PeerCheck check;
    return check.IsOwner(fd, ::geteuid(), why);
}

std::string PeerName(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) return AddressText(peer);
    return "an unknown peer";
}

std::string PeerName(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return "an unknown peer";
    if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) return AddressText(peer);
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
        return "process " + std::to_string(credentials.pid);
    return "an unknown peer";
}

void CloseUnread(int fd) {
    if (fd >= 0) ::close(fd);
}

} // namespace platform
