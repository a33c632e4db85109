#include "platform/socket_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::socket_table {

namespace {

std::size_t AddressBytes(int family) {
    return family == AF_INET6 ? 16 : 4;
}

void CopyAddress(__be32 (&to)[4], const Endpoint& end) {
    std::memcpy(to, end.addr, AddressBytes(end.family));
}

bool SameAddress(const __be32 (&got)[4], const Endpoint& end) {
    return std::memcmp(got, end.addr, AddressBytes(end.family)) == 0;
}

// The kernel answers the request within the send; the timeout only bounds a kernel that does
// not answer at all.
Answer Ask(int nl, std::uint32_t number, const Endpoint& self, const Endpoint& other,
           Owner* owner, std::string* why) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = number;
    inet_diag_req_v2& r = message.request;
    r.sdiag_family = std::uint8_t(self.family);
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    // The kernel looks up the socket whose own end is src:sport and whose other end is dst:dport.
    r.id.idiag_sport = self.port;
    r.id.idiag_dport = other.port;
    CopyAddress(r.id.idiag_src, self);
    CopyAddress(r.id.idiag_dst, other);
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        *why = std::string("the socket table cannot be asked: ") + std::strerror(errno);
        return Answer::Unavailable;
    }
    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(nl, answer, sizeof answer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("the socket table did not answer: ") + std::strerror(errno);
            return Answer::Unavailable;
        }
        // Only the kernel's own answer counts.
        if (from.nl_pid != 0) continue;
        const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
        if (!NLMSG_OK(h, std::size_t(n))) {
            *why = "the socket table's answer is cut short";
            return Answer::Unavailable;
        }
        // The late answer to an earlier question whose time ran out.
        if (h->nlmsg_seq != number) continue;
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof *error) && error->error == -ENOENT)
                return Answer::NotFound;
            *why =
                std::string("the socket table refused the question: ") +
                std::strerror(h->nlmsg_len >= NLMSG_LENGTH(sizeof *error) ? -error->error : EPROTO);
            return Answer::Unavailable;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof *found)) {
            *why = "the socket table's answer is not one it gives";
            return Answer::Unavailable;
        }
        // The entry must be the one asked for, not a neighbour.
        if (found->idiag_family != self.family || found->id.idiag_sport != self.port ||
            found->id.idiag_dport != other.port || !SameAddress(found->id.idiag_src, self) ||
            !SameAddress(found->id.idiag_dst, other))
            return Answer::NotFound;
        owner->uid = found->idiag_uid;
        owner->inode = found->idiag_inode;
        return Answer::Found;
    }
}

// An address as the /proc table prints it: each 32-bit word of the address as it sits in
// memory, read as a host-order number in 8 hexadecimal digits; the port in host order, 4 digits.
std::string ProcEnd(const Endpoint& end) {
    std::string text;
    char word[9];
    for (std::size_t at = 0; at < AddressBytes(end.family); at += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, end.addr + at, 4);
        std::snprintf(word, sizeof word, "%08X", unsigned(value));
        text += word;
    }
    char port[6];
    std::snprintf(port, sizeof port, "%04X", unsigned(ntohs(end.port)));
    return text + ":" + port;
}

bool ReadNumber(const std::string& text, unsigned long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0;
}

} // namespace

NetlinkTable::NetlinkTable()
    : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (fd_ < 0) {
        openError_ = errno;
        return;
    }
    const timeval bound{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

NetlinkTable::~NetlinkTable() {
    if (fd_ >= 0) ::close(fd_);
}

Answer NetlinkTable::Find(const Endpoint& self, const Endpoint& other, Owner* owner,
                          std::string* why) {
    if (fd_ < 0) {
        *why = std::string("the socket table cannot be opened: ") + std::strerror(openError_);
        return Answer::Unavailable;
    }
    return Ask(fd_, ++asked_, self, other, owner, why);
}

Answer FromNetlink(const Endpoint& self, const Endpoint& other, Owner* owner, std::string* why) {
    NetlinkTable table;
    return table.Find(self, other, owner, why);
}

Answer FromProcTable(const Endpoint& self, const Endpoint& other, Owner* owner, std::string* why) {
    const char* const table = self.family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp";
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(table, "re"),
                                                               &std::fclose);
    if (!file) {
        *why = std::string(table) + " cannot be read: " + std::strerror(errno);
        return Answer::Unavailable;
    }
    const std::string own = ProcEnd(self);
    const std::string remote = ProcEnd(other);
    char* line = nullptr;
    std::size_t capacity = 0;
    Answer answer = Answer::NotFound;
    // Columns: sl local_address rem_address st queues timer retransmits uid timeout inode ...
    while (answer == Answer::NotFound && ::getline(&line, &capacity, file.get()) >= 0) {
        std::istringstream columns(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(columns >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (local != own || peer != remote) continue;
        unsigned long uidValue = 0;
        unsigned long inodeValue = 0;
        if (!ReadNumber(uid, &uidValue) || !ReadNumber(inode, &inodeValue)) {
            *why = std::string(table) + " has a line it does not write";
            answer = Answer::Unavailable;
            break;
        }
        owner->uid = uid_t(uidValue);
        owner->inode = inodeValue;
        answer = Answer::Found;
    }
    std::free(line);
    return answer;
}

} // namespace platform::socket_table
