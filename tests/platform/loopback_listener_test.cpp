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
// up and net.ipv4.ip_local_port_range set to range; what check returns (empty: it passed) comes
// back through a pipe. "skip: …" when no namespace can be made here (not root).
std::string InOwnNetwork(const char* range, const std::function<std::string()>& check) {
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

} // namespace
