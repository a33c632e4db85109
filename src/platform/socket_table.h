// The kernel's table of TCP sockets, asked who owns one connection's end. Used by
// peer_identity.cpp; its own header so that the tests can ask both sources directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace platform::socket_table {

// One end of a TCP connection: AF_INET (the first 4 bytes of addr) or AF_INET6, the port in
// network byte order, as the socket calls give them.
struct Endpoint {
    int family = 0;
    unsigned char addr[16] = {};
    std::uint16_t port = 0;
};

struct Owner {
    uid_t uid = 0;
    // The socket's inode: 0 when no process holds it any more (closed, or waiting out its end),
    // and then the table's uid names nobody.
    unsigned long inode = 0;
    // Its TCP state, as <netinet/tcp.h> numbers them (TCP_ESTABLISHED, TCP_SYN_SENT ...).
    int state = 0;
};

enum class Answer {
    Found,
    NotFound,   // the table has no such socket
    Unavailable // the table could not be asked; why says why
};

// The socket whose own end is `self` and whose other end is `other`.
struct Question {
    Endpoint self;
    Endpoint other;
};

// What the table said of one question.
struct Looked {
    Answer answer = Answer::Unavailable;
    Owner owner;
    std::string why; // when Unavailable
};

// The kernel's NETLINK_SOCK_DIAG socket, kept open for one lookup after another: a listener asks
// once for every connection it takes, and opening the socket each time would cost as much as the
// question. Each question carries a number of its own, so that an answer that came after its
// question's time had run out is never taken for the next one's. Not for two threads at once.
class NetlinkTable {
public:
    NetlinkTable();
    ~NetlinkTable();
    NetlinkTable(const NetlinkTable&) = delete;
    NetlinkTable& operator=(const NetlinkTable&) = delete;

    // The socket whose own end is `self` and whose other end is `other` (one exact lookup,
    // bounded by a 1 s receive timeout); Unavailable when the socket could not be opened.
    Answer Find(const Endpoint& self, const Endpoint& other, Owner* owner, std::string* why);
    // Several lookups in one exchange (one send, the answers read together): what a listener
    // asks of the connections it has just taken. looked[i] answers questions[i].
    void FindAll(const Question* questions, std::size_t count, Looked* looked);

private:
    int fd_ = -1;
    int openError_ = 0;
    std::uint32_t asked_ = 0; // the number of the last question
};

// The same through a socket opened for this one lookup.
Answer FromNetlink(const Endpoint& self, const Endpoint& other, Owner* owner, std::string* why);

// The same from the text of /proc/net/tcp (IPv4) or /proc/net/tcp6.
Answer FromProcTable(const Endpoint& self, const Endpoint& other, Owner* owner, std::string* why);

} // namespace platform::socket_table
