#include "platform/loopback_listener.h"

#include "platform/accept_next.h"
#include "platform/port_range.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Where(int family, std::uint16_t port) {
    return (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
}

// A socket listening on the family's loopback address at port; -1, errno saying why, when none.
int ListenAt(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // Connections of an earlier run that wait out their end do not keep the port from it.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port);
        size = sizeof v4;
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(port);
        size = sizeof v6;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(fd, ListenBacklog()) != 0) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return -1;
    }
    return fd;
}

std::uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

// The kernel has no IPv6 (EAFNOSUPPORT), or its loopback device has no ::1 (EADDRNOTAVAIL).
bool NoIpv6Loopback(int cause) {
    return cause == EAFNOSUPPORT || cause == EADDRNOTAVAIL;
}

} // namespace

LoopbackListener::~LoopbackListener() {
    Close();
}

void LoopbackListener::Close() {
    if (v4_ >= 0) ::close(v4_);
    if (v6_ >= 0) ::close(v6_);
    v4_ = v6_ = -1;
    port_ = 0;
    noIpv6_.clear();
}

bool LoopbackListener::Listen(std::uint16_t port, std::string* why) {
    Close();
    tried_ = 0;
    if (port == 0) return ListenAnywhere(why);
    tried_ = 1;
    if (ListenOnce(port, why, nullptr) == Outcome::kListening) return true;
    // 127.0.0.1 was had and let go again.
    if (why->rfind(Where(AF_INET6, port), 0) == 0)
        *why += " (the port is held on both loopback addresses or not at all)";
    return false;
}

bool LoopbackListener::ListenAnywhere(std::string* why) {
    // A port the kernel picked and passed over stays held on 127.0.0.1 until the kernel is done
    // picking: it prefers some ports to others, and would otherwise offer the same one again.
    std::vector<int> passedOver;
    Outcome outcome = Outcome::kTaken;
    while (tried_ < kKernelPicks && outcome == Outcome::kTaken) {
        ++tried_;
        outcome = ListenOnce(0, why, &passedOver);
    }
    std::set<std::uint16_t> picked;
    for (const int fd : passedOver) {
        picked.insert(PortOf(fd));
        ::close(fd);
    }
    if (outcome != Outcome::kTaken) return outcome == Outcome::kListening;

    // Then every other port the kernel could have picked, in a random order (whoever holds ports
    // on ::1 cannot tell which comes next), each once.
    const PortRange range = EphemeralPorts();
    std::vector<std::uint16_t> order;
    for (unsigned port = range.low; port <= range.high; ++port) {
        if (!range.Reserved(std::uint16_t(port)) && picked.count(std::uint16_t(port)) == 0)
            order.push_back(std::uint16_t(port));
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(std::random_device{}()));
    for (const std::uint16_t port : order) {
        ++tried_;
        outcome = ListenOnce(port, why, nullptr);
        if (outcome != Outcome::kTaken) return outcome == Outcome::kListening;
    }
    *why += " (no port from " + std::to_string(range.low) + " to " + std::to_string(range.high) +
            " is free on both loopback addresses: " + std::to_string(tried_) + " ports tried)";
    return false;
}

LoopbackListener::Outcome LoopbackListener::ListenOnce(std::uint16_t port, std::string* why,
                                                       std::vector<int>* passedOver) {
    v4_ = ListenAt(AF_INET, port);
    if (v4_ < 0) {
        const int cause = errno;
        *why = Where(AF_INET, port) + ": " + std::strerror(cause);
        return cause == EADDRINUSE ? Outcome::kTaken : Outcome::kFailed;
    }
    port_ = PortOf(v4_);
    v6_ = ListenAt(AF_INET6, port_);
    if (v6_ >= 0) return Outcome::kListening;
    const int cause = errno;
    if (NoIpv6Loopback(cause)) {
        noIpv6_ = "this machine has no IPv6 loopback address (" + Where(AF_INET6, port_) + ": " +
                  std::strerror(cause) + ")";
        return Outcome::kListening;
    }
    // Holding 127.0.0.1 alone would leave ::1 to whoever took it.
    *why = Where(AF_INET6, port_) + ": " + std::strerror(cause);
    if (passedOver != nullptr) {
        passedOver->push_back(v4_);
        v4_ = -1;
    }
    Close();
    return cause == EADDRINUSE ? Outcome::kTaken : Outcome::kFailed;
}

std::vector<std::string> LoopbackListener::Addresses() const {
    std::vector<std::string> addresses{Where(AF_INET, port_)};
    if (v6_ >= 0) addresses.push_back(Where(AF_INET6, port_));
    return addresses;
}

} // namespace platform
