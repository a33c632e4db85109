/*
 * Asks the kernel which user and socket inode own one TCP connection, by two routes that give the
 * same Owner: a NETLINK_SOCK_DIAG exact lookup and a scan of the /proc/net/tcp text. NetlinkTable
 * keeps one netlink socket and numbers its questions from asked_, so that FindAll can send many
 * requests in one datagram and match each reply to its question by sequence number. Read turns one
 * reply into a Looked. FromNetlink opens a table for a single Find, and FromProcTable matches
 * lines by rendering both endpoints the way /proc prints them.
 */
#include "platform/socket_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform::socket_table {

namespace {

// Any family other than AF_INET6 is read as IPv4, so only the first 4 of the 16 address bytes are
// copied or compared.
std::size_t AddressBytes(int family) {
    return family == AF_INET6 ? 16 : 4;
}

void CopyAddress(__be32 (&to)[4], const Endpoint& end) {
    std::memcpy(to, end.addr, AddressBytes(end.family));
}

bool SameAddress(const __be32 (&got)[4], const Endpoint& end) {
    return std::memcmp(got, end.addr, AddressBytes(end.family)) == 0;
}

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// Builds one exact-lookup request; number becomes nlmsg_seq, the only way FindAll can tell later
// whose reply a datagram holds.
Request RequestFor(std::uint32_t number, const Question& q) {
    Request message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No NLM_F_DUMP: the kernel answers with the one matching socket or an error, not a list.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = number;
    inet_diag_req_v2& r = message.request;
    r.sdiag_family = std::uint8_t(q.self.family);
    r.sdiag_protocol = IPPROTO_TCP;
    // Every TCP state is accepted, so a connection that is still being set up or is closing is
    // found too.
    r.idiag_states = ~0u;
    // The kernel looks up the socket whose own end is src:sport and whose other end is dst:dport.
    r.id.idiag_sport = q.self.port;
    r.id.idiag_dport = q.other.port;
    CopyAddress(r.id.idiag_src, q.self);
    CopyAddress(r.id.idiag_dst, q.other);
    // Without a cookie the kernel matches by the addresses and ports alone.
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return message;
}

// One answer of the kernel to its question.
Looked Read(const nlmsghdr* h, const Question& q) {
    Looked looked;
    if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // A reply too short to hold the error code is still an error, reported as EPROTO, not as a
        // lookup that failed with some other cause.
        const bool whole = h->nlmsg_len >= NLMSG_LENGTH(sizeof *error);
        // ENOENT is the kernel's "no such socket", a plain answer rather than a failure of the
        // table.
        if (whole && error->error == -ENOENT) {
            looked.answer = Answer::NotFound;
        } else {
            looked.why = std::string("the socket table refused the question: ") +
                         std::strerror(whole ? -error->error : EPROTO);
        }
        return looked;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof *found)) {
        looked.why = "the socket table's answer is not one it gives";
        return looked;
    }
    // The entry must be the one asked for, not a neighbour.
    if (found->idiag_family != q.self.family || found->id.idiag_sport != q.self.port ||
        found->id.idiag_dport != q.other.port || !SameAddress(found->id.idiag_src, q.self) ||
        !SameAddress(found->id.idiag_dst, q.other)) {
        looked.answer = Answer::NotFound;
        return looked;
    }
    looked.answer = Answer::Found;
    looked.owner.uid = found->idiag_uid;
    looked.owner.inode = found->idiag_inode;
    looked.owner.state = found->idiag_state;
    return looked;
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
    // Port 8080 is 0x1F90 in host order and prints "1F90", so the whole end reads "0100007F:1F90".
    std::snprintf(port, sizeof port, "%04X", unsigned(ntohs(end.port)));
    return text + ":" + port;
}

// Decimal only, with no sign or blanks, and a value too big for unsigned long fails through ERANGE
// instead of being clamped.
bool ReadNumber(const std::string& text, unsigned long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0;
}

} // namespace

// A socket that cannot be opened leaves the object usable: every later FindAll reports openError_
// as Unavailable.
NetlinkTable::NetlinkTable()
    : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (fd_ < 0) {
        openError_ = errno;
        return;
    }
    // Bounds each wait for a reply in FindAll to one second.
    const timeval bound{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

NetlinkTable::~NetlinkTable() {
    if (fd_ >= 0) ::close(fd_);
}

Answer NetlinkTable::Find(const Endpoint& self, const Endpoint& other, Owner* owner,
                          std::string* why) {
    // A single-question FindAll, so Find and FindAll share one numbering and one timeout.
    const Question question{self, other};
    Looked looked;
    FindAll(&question, 1, &looked);
    *owner = looked.owner;
    *why = looked.why;
    return looked.answer;
}

void NetlinkTable::FindAll(const Question* questions, std::size_t count, Looked* looked) {
    std::vector<bool> answered(count, false);
    // Marks as Unavailable only the questions still without a reply, so replies already read
    // survive a later failure.
    const auto fail = [&](const std::string& why) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!answered[i]) looked[i] = Looked{Answer::Unavailable, {}, why};
        }
    };
    if (count == 0) return;
    if (fd_ < 0) return fail(std::string("the socket table cannot be opened: ") +
                             std::strerror(openError_));
    // One message holds every question; the kernel answers each within the send, one answer a
    // datagram, and the answers are read together. The timeout only bounds a kernel that does
    // not answer at all.
    const std::uint32_t first = asked_ + 1;
    // Reserves the numbers first through first + count - 1; e.g. with asked_ at 5 and three
    // questions they are 6, 7 and 8, and asked_ becomes 8.
    asked_ += std::uint32_t(count);
    std::vector<Request> requests;
    requests.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        requests.push_back(RequestFor(first + std::uint32_t(i), questions[i]));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, requests.data(), requests.size() * sizeof(Request), 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return fail(std::string("the socket table cannot be asked: ") + std::strerror(errno));

    constexpr std::size_t kAnswerBytes = 1024;
    // Each question gets its own 1024-byte slot; the buffer is made of nlmsghdr so that every slot
    // starts aligned for the headers read from it.
    std::vector<nlmsghdr> space(count * kAnswerBytes / sizeof(nlmsghdr));
    std::vector<iovec> pieces(count);
    std::vector<mmsghdr> received(count);
    std::vector<sockaddr_nl> senders(count);
    std::size_t pending = count;
    while (pending > 0) {
        // The headers are set up again before each receive because recvmmsg overwrites the lengths
        // in them.
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = {reinterpret_cast<char*>(space.data()) + i * kAnswerBytes, kAnswerBytes};
            received[i] = {};
            received[i].msg_hdr.msg_iov = &pieces[i];
            received[i].msg_hdr.msg_iovlen = 1;
            received[i].msg_hdr.msg_name = &senders[i];
            received[i].msg_hdr.msg_namelen = sizeof senders[i];
        }
        // MSG_WAITFORONE blocks only until the first datagram arrives and then takes whatever
        // others are already queued, so got may be less than count and the loop goes on.
        const int got = ::recvmmsg(fd_, received.data(), unsigned(count), MSG_WAITFORONE, nullptr);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return fail(std::string("the socket table did not answer: ") + std::strerror(errno));
        for (int j = 0; j < got; ++j) {
            // Only the kernel's own answers count.
            if (senders[j].nl_pid != 0) continue;
            // A datagram can hold more than one netlink message; they are walked within the bytes
            // actually received.
            std::size_t left = received[j].msg_len;
            for (auto* h = static_cast<const nlmsghdr*>(pieces[j].iov_base); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                // A late answer to an earlier question whose time ran out is not one of these.
                const std::uint32_t at = h->nlmsg_seq - first;
                // Unsigned subtraction sends older numbers far out of range: a late reply numbered
                // 5 against first 6 gives 0xFFFFFFFF, which fails at >= count; a repeat reply for
                // a question already answered is ignored too.
                if (at >= count || answered[at]) continue;
                looked[at] = Read(h, questions[at]);
                answered[at] = true;
                --pending;
            }
        }
    }
}

// Pays for opening and closing the netlink socket on each call.
Answer FromNetlink(const Endpoint& self, const Endpoint& other, Owner* owner, std::string* why) {
    NetlinkTable table;
    return table.Find(self, other, owner, why);
}

Answer FromProcTable(const Endpoint& self, const Endpoint& other, Owner* owner, std::string* why) {
    const char* const table = self.family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp";
    // The "e" mode flag of glibc opens the file close-on-exec.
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
    // Stays NotFound when no line matches, and the loop stops at the first matching line.
    Answer answer = Answer::NotFound;
    // Columns: sl local_address rem_address st queues timer retransmits uid timeout inode ...
    while (answer == Answer::NotFound && ::getline(&line, &capacity, file.get()) >= 0) {
        // Lines with fewer than ten columns are passed over rather than counted as malformed.
        std::istringstream columns(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(columns >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        // Lines for other connections are passed over before their numbers are parsed, so only the
        // matching line can make the answer Unavailable.
        if (local != own || peer != remote) continue;
        unsigned long uidValue = 0;
        unsigned long inodeValue = 0;
        char* stateEnd = nullptr;
        // The state column is hexadecimal; it must be read whole, so stateEnd has to reach the end
        // of the text.
        const unsigned long stateValue = std::strtoul(state.c_str(), &stateEnd, 16);
        if (!ReadNumber(uid, &uidValue) || !ReadNumber(inode, &inodeValue) || state.empty() ||
            *stateEnd != '\0') {
            *why = std::string(table) + " has a line it does not write";
            answer = Answer::Unavailable;
            break;
        }
        owner->uid = uid_t(uidValue);
        owner->inode = inodeValue;
        owner->state = int(stateValue);
        answer = Answer::Found;
    }
    std::free(line);
    return answer;
}

} // namespace platform::socket_table
