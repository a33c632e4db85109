// A bare TCP (or TLS) client that speaks the protocol by hand, for the tests of the test server
// and for the packet layer's tests, which need a connected socket without the handshake code.
#pragma once

#include "support/wire_frame.h"

#include <cstdint>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace testserver {

class RawClient {
public:
    // Connects to 127.0.0.1:port; with a context, runs the TLS handshake and checks the
    // certificate against "127.0.0.1".
    explicit RawClient(uint16_t port, SSL_CTX* tls = nullptr);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    bool Send(std::string_view bytes);
    // Up to n bytes: fewer when the server closes or nothing comes for the time-out.
    std::string Read(size_t n, int timeoutMs = 5000);
    // The next packet from the server, decoded; false on a close, a time-out or a bad packet.
    bool ReadPacket(Packet* packet, int timeoutMs = 5000);
    // True when the server closes within the time-out (any bytes before are dropped).
    bool WaitClosed(int timeoutMs = 5000);
    void Close();

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
};

// A hello as the adapter builds it: user, machine and build in their fields, flags 3.
std::string MakeHello(const std::string& user, const std::string& machine, const std::string& build,
                      uint8_t first);

} // namespace testserver
