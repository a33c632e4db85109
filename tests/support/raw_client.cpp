/*
 * A loopback client, plain or TLS, that moves bytes by hand: Read gathers up to n bytes,
 * ReadPacket uses it for a length word and then the body, WaitClosed drains until the peer closes,
 * and MakeHello builds the fixed-size hello buffer.
 */
#include "support/raw_client.h"

#include "support/wire_body.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testserver {

RawClient::RawClient(uint16_t port, SSL_CTX* tls) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A socket or connect failure leaves connected_ false, and the TLS handshake is then never
    // tried.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (connected_ && tls) {
        ssl_ = SSL_new(tls);
        SSL_set_fd(ssl_, fd_);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
        connected_ = SSL_connect(ssl_) == 1;
    }
}

RawClient::~RawClient() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Send(std::string_view bytes) {
    if (ssl_)
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::string RawClient::Read(size_t n, int timeoutMs) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        // TLS may already hold decrypted bytes that poll on the socket cannot see, so it polls
        // only when SSL_pending is zero.
        if (!ssl_ || SSL_pending(ssl_) == 0) {
            pollfd p{fd_, POLLIN, 0};
            // The time-out bounds each wait, not the whole call.
            if (::poll(&p, 1, timeoutMs) <= 0) break;
        }
        const size_t want = std::min(sizeof buf, n - out.size());
        const int r = ssl_ ? SSL_read(ssl_, buf, static_cast<int>(want))
                           : static_cast<int>(::recv(fd_, buf, want, 0));
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

bool RawClient::ReadPacket(Packet* packet, int timeoutMs) {
    const std::string word = Read(4, timeoutMs);
    if (word.size() != 4) return false;
    const uint32_t lengthWord = BodyReader(word).U32();
    // Only the length bits size the body; the full word, flag included, goes to DecodePacket.
    const uint32_t length = lengthWord & ~kCompressedBit;
    // Refused before reading, so a wrong word cannot make Read wait for an oversized body.
    if (length > kMaxPacketBytes) return false;
    const std::string rest = Read(length, timeoutMs);
    std::string error;
    *packet = Packet();
    // The packet was cleared just above, so a failed decode leaves no field of an earlier packet.
    return rest.size() == length && DecodePacket(lengthWord, rest, packet, &error);
}

bool RawClient::WaitClosed(int timeoutMs) {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[512];
        const int r = ssl_ ? SSL_read(ssl_, buf, sizeof buf)
                           : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
        // A read error counts as a close, as well as an orderly end.
        if (r <= 0) return true;
    }
}

// Shuts both directions but keeps the descriptor; the destructor closes it.
void RawClient::Close() {
    ::shutdown(fd_, SHUT_RDWR);
}

std::string MakeHello(const std::string& user, const std::string& machine, const std::string& build,
                      uint8_t first) {
    // Fields are zero-filled and cut to their widths: a 40-character user keeps its first 32 bytes
    // at offsets 16 to 47, and a short one leaves zeros after it.
    std::string h(kHelloSize, '\0');
    std::copy_n("--MERIDOSTIX--", 14, h.begin());
    h[15] = 3;
    std::copy_n(user.begin(), std::min<size_t>(32, user.size()), h.begin() + 16);
    std::copy_n(machine.begin(), std::min<size_t>(32, machine.size()), h.begin() + 82);
    std::copy_n(build.begin(), std::min<size_t>(15, build.size()), h.begin() + 115);
    h[132] = 26;
    h[133] = static_cast<char>(first);
    return h;
}

} // namespace testserver
