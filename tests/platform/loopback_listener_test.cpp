#include "platform/loopback_listener.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs check in a forked child inside a network namespace of its own, with its loopback device
// up, net.ipv4.ip_local_port_range set to range and net.ipv4.ip_local_reserved_ports to reserved
// (unless empty); what check returns (empty: it passed) comes back through a pipe. "skip: …"
// when no namespace can be made here (not root).
std::string InOwnNetwork(const char* range, const std::function<std::string()>& check,
                         const std::string& reserved = "") {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string result;
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        // The device is set up through a socket of the new namespace.
        const int any =
            ::unshare(CLONE_NEWNET) == 0 ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -2;
        if (any == -2) {
            result = std::string("skip: no network namespace here: ") + std::strerror(errno);
        } else if (any < 0 || ::ioctl(any, SIOCGIFFLAGS, &lo) != 0 ||
                   (lo.ifr_flags |= IFF_UP, ::ioctl(any, SIOCSIFFLAGS, &lo)) != 0) {
            result = std::string("the loopback device cannot be set up: ") + std::strerror(errno);
        } else {
            std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << range;
            if (!reserved.empty())
                std::ofstream("/proc/sys/net/ipv4/ip_local_reserved_ports") << reserved;
            result = check();
        }
        if (::write(pipe[1], result.data(), result.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, std::size_t(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + result;
    return result;
}

// A socket of the test's own listening on [::1]:port; -1 when it cannot.
int HoldIpv6(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0)
        return -1;
    return fd;
}

// Port 0 takes what the kernel picks on 127.0.0.1, where it prefers the ports of one parity;
// with someone on ::1 at each of those, the search must go on to a port free on both rather than
// be offered the same taken ones again.
TEST(LoopbackListenerTest, PortZeroFindsAPortFreeOnBothAddresses) {
    const std::string result = InOwnNetwork("40000 40003", []() -> std::string {
        if (HoldIpv6(40001) < 0 || HoldIpv6(40003) < 0)
            return std::string("[::1] cannot be held: ") + std::strerror(errno);
        platform::LoopbackListener listener;
        std::string why;
        if (!listener.Listen(0, &why)) return "no port: " + why;
        if (listener.Ipv6() < 0) return "not held on ::1: " + listener.NoIpv6();
        if (listener.Port() != 40000 && listener.Port() != 40002)
            return "the port taken on ::1: " + std::to_string(listener.Port());
        return {};
    });
    if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// Someone holding [::1] on every port the kernel picks for 127.0.0.1 (one parity of the lower
// half of its range, some 7,000 ports on a default machine, here 50 of a range of 200) does not
// stop port 0: every port the kernel hands out is tried before it gives up, in a random order,
// and when none is free on both the reason says how many were tried. A port reserved for a
// service is never taken.
TEST(LoopbackListenerTest, PortZeroSearchesTheWholeRangeBeforeItGivesUp) {
    struct Case {
        const char* name;
        std::uint16_t free; // the one port left free on ::1 (0: none)
        const char* reserved;
        std::uint16_t expected; // 0: none found
        int tried;              // when none is found
    };
    const Case cases[] = {
        {"the last free port, far from the kernel's picks", 40150, "", 40150, 0},
        {"none free", 0, "", 0, 200},
        {"the only free port is reserved", 40150, "40150,40190-40199", 0, 189},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = InOwnNetwork(
            "40000 40199",
            [&c]() -> std::string {
                for (std::uint16_t port = 40000; port <= 40199; ++port) {
                    if (port != c.free && HoldIpv6(port) < 0)
                        return "[::1]:" + std::to_string(port) +
                               " cannot be held: " + std::strerror(errno);
                }
                platform::LoopbackListener listener;
                std::string why;
                const bool listening = listener.Listen(0, &why);
                if (c.expected == 0) {
                    if (listening) return "listens on " + std::to_string(listener.Port());
                    const std::string said =
                        " (no port from 40000 to 40199 is free on both loopback addresses: " +
                        std::to_string(c.tried) + " ports tried)";
                    if (why.size() < said.size() ||
                        why.compare(why.size() - said.size(), said.size(), said) != 0 ||
                        why.find("Address already in use") == std::string::npos)
                        return "why: " + why;
                    return listener.Tried() == c.tried ? "" : "tried " + std::to_string(listener.Tried());
                }
                if (!listening) return "no port: " + why;
                if (listener.Ipv6() < 0) return "not held on ::1: " + listener.NoIpv6();
                if (listener.Port() != c.expected)
                    return "the port taken: " + std::to_string(listener.Port());
                if (listener.Tried() <= platform::LoopbackListener::kKernelPicks ||
                    listener.Tried() > 200)
                    return "tried " + std::to_string(listener.Tried());
                return {};
            },
            c.reserved);
        if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
        EXPECT_EQ(result, "");
    }
}

} // namespace
