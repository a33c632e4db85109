// The test server's side of one accepted connection: plain TCP or TLS (OpenSSL, server mode),
// with reads that give up after a time and a close that another thread can force.
#pragma once

#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace testserver {

class ServerChannel {
public:
    enum class Rc { Ok, Closed, TimedOut };

    // Takes the accepted socket. With a context, Accept() runs the TLS handshake first.
    ServerChannel(int fd, SSL_CTX* tls);
    ~ServerChannel();
    ServerChannel(const ServerChannel&) = delete;
    ServerChannel& operator=(const ServerChannel&) = delete;

    // TLS handshake (true at once for plain TCP); error tells why it failed.
    bool Accept(int timeoutMs, std::string* error);

    // Reads exactly n bytes; a negative time-out waits for as long as the socket lives.
    Rc Read(char* out, size_t n, int timeoutMs);
    bool Write(std::string_view bytes);

    // Ends the connection from this side (TLS close notice first).
    void Close();

    int Fd() const { return fd_; }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool closed_ = false;
};

} // namespace testserver
