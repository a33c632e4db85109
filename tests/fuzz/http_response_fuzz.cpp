// Random bytes from an HTTP server through the client's response reader: the status line, the
// header lines (lengths, encodings, authentication offers, NTLM challenges) and the body in each
// framing, for up to three responses on one connection, each answered by building the next
// request's Authorization line. The bytes come from a socket of our own that serves them and
// then reports the connection gone. A failed read is a result; any exception, crash or read
// past a buffer is a finding.
#include "lib_base/sockets.h"
#include "web/httpclient.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A connected socket whose peer sent the given bytes and then closed.
class ReplaySocket : public tSocket {
public:
    ReplaySocket(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    int Send(const char*, int size, int) override { return size; }
    int Receive(char* data, int size, int, int) override {
        if (at_ == size_ || size <= 0) return 0;
        const size_t n = size_ - at_ < static_cast<size_t>(size) ? size_ - at_ : size;
        std::memcpy(data, data_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    bool SetSockOpt(int, int, const char*, int) override { return true; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class ReplayClient : public tHttpClient {
public:
    ReplayClient() : tHttpClient(1) {}
    void Use(tSocket* socket) { socket_ = socket; }
    bool HasSocket() const { return socket_ != nullptr; }
    void Authorize() {
        authRequested_ = true;
        target_ = "/x?y=1";
        tString request;
        BuildAuthorization(request, "GET");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReplayClient client;
    client.SetCredentials("DOMAIN\\user", "password");
    client.Use(new ReplaySocket(data, size));
    for (int i = 0; i < 3 && client.HasSocket(); ++i) {
        if (!client.ReadResponse()) break;
        tString location;
        client.GetRedirectLocation(location);
        client.Authorize();
    }
    return 0;
}
