// A scripted TCP peer on 127.0.0.1 for socket tests, written on plain POSIX calls so that it
// shares no code with the sockets it checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// Listens on 127.0.0.1 and an ephemeral port; Serve runs a script on the next accepted
// connection on a thread of its own. The destructor joins the thread and closes everything.
class TcpPeer {
public:
    // The script gets the accepted descriptor; TcpPeer closes it after the script returns (with
    // an RST when the script called Abort on it).
    using Script = std::function<void(int fd)>;

    explicit TcpPeer(int backlog = 8);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    int ListenFd() const { return listen_; }
    void Serve(Script script);
    // Waits for the script to finish.
    void Join();

    // Helpers for scripts.
    static void SendAll(int fd, const std::string& bytes);
    static std::string ReadExactly(int fd, std::size_t n);
    // Closes with an RST instead of a FIN.
    static void Abort(int fd);

private:
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens.
std::uint16_t ClosedLoopbackPort();

} // namespace testsupport
