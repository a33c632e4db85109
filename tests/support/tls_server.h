// An OpenSSL server thread on 127.0.0.1 for the TLS client tests, written on OpenSSL and POSIX
// calls alone so that it shares no code with the sockets it checks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/ssl.h>

namespace testsupport {

class TlsServer {
public:
    struct Options {
        std::string certFile; // PEM certificate and key of the server
        std::string keyFile;
        std::string clientCaFile; // when set, a client certificate signed by it is demanded
        bool plain = false;       // no TLS at all: answers a few plain bytes and closes
        int dropFirst = 0;        // the first connections are closed before any handshake
    };

    // One accepted TLS connection, after its handshake.
    class Connection {
    public:
        Connection(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
        // Writes the bytes as one TLS record.
        void Write(const std::string& bytes);
        // Reads exactly n decrypted bytes (fewer when the connection ends).
        std::string Read(std::size_t n);
        // Sends the closing alert.
        void CloseNotify();
        // Ends the TCP connection without a closing alert (with an RST when reset is true).
        void Drop(bool reset);
        bool Ended() const { return ended_; }
        SSL* Ssl() const { return ssl_; }

    private:
        SSL* ssl_;
        int fd_;
        bool ended_ = false;
    };

    using Script = std::function<void(Connection&)>;

    explicit TlsServer(Options options);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Accepts up to `connections` connections, one after another, and runs the script on each
    // whose handshake succeeded; then closes it with the closing alert unless the script ended
    // it.
    void Serve(Script script, int connections = 1);
    void Join();

    // What the last connection showed.
    int Accepted() const { return accepted_.load(); }
    bool HandshakeOk() const { return handshakeOk_.load(); }
    std::string ServerName();
    std::string ClientSubject();
    std::string Cipher();

private:
    void Handle(int fd, const Script& script);

    Options options_;
    SSL_CTX* context_ = nullptr;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<bool> handshakeOk_{false};
    std::string sniScratch_; // the server thread's own
    std::mutex mutex_;
    std::string serverName_;
    std::string clientSubject_;
    std::string cipher_;
};

} // namespace testsupport
