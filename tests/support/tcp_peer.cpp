#include "support/tcp_peer.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TcpPeer::TcpPeer(int backlog) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so bind takes an ephemeral port and getsockname
    // reads it back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(listen_, backlog) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("TcpPeer: cannot listen");
    port_ = ntohs(a.sin_port);
}

TcpPeer::~TcpPeer() {
    Join();
    ::close(listen_);
}

void TcpPeer::Serve(Script script) {
    // Assigning to a thread that is still joinable would end the program, so the previous script
    // must finish first.
    Join();
    thread_ = std::thread([this, script = std::move(script)] {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        script(fd);
        ::close(fd);
    });
}

void TcpPeer::Join() {
    if (thread_.joinable()) thread_.join();
}

void TcpPeer::SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string TcpPeer::ReadExactly(int fd, std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::recv(fd, &bytes[done], n - done, 0);
        // Stops at end of file or an error, so fewer than n bytes come back when the peer closes
        // early: asking for 10 after 4 arrived and a close returns 4.
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    bytes.resize(done);
    return bytes;
}

void TcpPeer::Abort(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
}

std::uint16_t ClosedLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace testsupport
