/*
 * A loopback test server that speaks TLS, or a fixed plain-text line when the options ask for
 * plain, and runs a caller's Script on each accepted connection. The constructor binds a port the
 * kernel picks; Serve starts one thread that accepts up to a given count and passes each socket to
 * Handle. Handle performs the handshake, records the SNI name, cipher and client CN under the
 * mutex for the getters, then gives the script a Connection over the TLS session. Serve joins any
 * earlier thread first, and the destructor sets stop_ and joins before freeing the context.
 */
#include "support/tls_server.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Runs inside SSL_accept on the serving thread; the name goes to sniScratch_, which Handle copies
// under the mutex afterwards, and a client without SNI gives "".
int ServerNameCallback(SSL* ssl, int*, void* argument) {
    auto* name = static_cast<std::string*>(argument);
    const char* sent = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    *name = sent != nullptr ? sent : "";
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

void TlsServer::Connection::Write(const std::string& bytes) {
    SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
}

// Returns fewer than n bytes when the peer closes or a read fails.
std::string TlsServer::Connection::Read(std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        const int r = SSL_read(ssl_, &bytes[done], static_cast<int>(n - done));
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    bytes.resize(done);
    return bytes;
}

// Marking the connection ended keeps Handle from sending a second close_notify.
void TlsServer::Connection::CloseNotify() {
    SSL_shutdown(ssl_);
    ended_ = true;
}

void TlsServer::Connection::Drop(bool reset) {
    if (reset) {
        // Lingering with a zero timeout makes the later close reset the connection instead of
        // ending it in order.
        const linger abortive{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    }
    ::shutdown(fd_, SHUT_RDWR);
    ended_ = true;
}

TlsServer::TlsServer(Options options) : options_(std::move(options)) {
    if (!options_.plain) {
        // Every version this OpenSSL speaks, TLS 1.3 included: keeping to TLS 1.2 is the
        // client's part, and a capped server would hide a client that is not.
        context_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(context_, options_.certFile.c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(context_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("TlsServer: certificate or key not usable");
        if (!options_.clientCaFile.empty()) {
            SSL_CTX_load_verify_locations(context_, options_.clientCaFile.c_str(), nullptr);
            // Fails the handshake when the client sends no certificate.
            SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               nullptr);
        }
        SSL_CTX_set_tlsext_servername_callback(context_, ServerNameCallback);
        SSL_CTX_set_tlsext_servername_arg(context_, &sniScratch_);
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so bind takes any free port and getsockname reads the chosen
    // one back.
    socklen_t length = sizeof(a);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("TlsServer: cannot listen");
    port_ = ntohs(a.sin_port);
}

TlsServer::~TlsServer() {
    // The accept loop sees stop_ within one 50 ms poll, then Join returns.
    stop_ = true;
    Join();
    ::close(listen_);
    SSL_CTX_free(context_);
}

void TlsServer::Serve(Script script, int connections) {
    // Waits for an earlier Serve's thread, since thread_ holds one thread at a time.
    Join();
    stop_ = false;
    thread_ = std::thread([this, script = std::move(script), connections] {
        for (int served = 0; served < connections && !stop_;) {
            pollfd p{listen_, POLLIN, 0};
            // The short poll timeout lets the loop see stop_ while no client comes.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            ++served;
            // accepted_ counts across Serve calls, since Serve does not reset it.
            ++accepted_;
            Handle(fd, script);
            ::close(fd);
        }
    });
}

void TlsServer::Join() {
    if (thread_.joinable()) thread_.join();
}

void TlsServer::Handle(int fd, const Script& script) {
    // The first dropFirst connections are closed unanswered: with dropFirst 1 the first accept
    // gives accepted_ 1 and returns, the second gives 2 and is served.
    if (accepted_.load() <= options_.dropFirst) return;
    if (options_.plain) {
        char hello[2048];
        ::recv(fd, hello, sizeof hello, 0);
        const char answer[] = "plain server: no TLS here\r\n";
        ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
        return;
    }
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    // Cleared so a client without SNI is not credited with the previous connection's name.
    sniScratch_.clear();
    const bool ok = SSL_accept(ssl) == 1;
    handshakeOk_ = ok;
    {
        // Recorded after a failed handshake too, so tests can read what came before the failure.
        std::lock_guard<std::mutex> hold(mutex_);
        serverName_ = sniScratch_;
        const char* cipher = SSL_get_cipher_name(ssl);
        cipher_ = cipher != nullptr ? cipher : "";
        clientSubject_.clear();
        // The certificate comes with its own reference, released once its CN is copied.
        if (X509* peer = SSL_get1_peer_certificate(ssl)) {
            char name[256] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name,
                                      sizeof name);
            clientSubject_ = name;
            X509_free(peer);
        }
    }
    if (ok) {
        Connection connection(ssl, fd);
        script(connection);
        // Sends close_notify unless the script ended the connection with CloseNotify or Drop.
        if (!connection.Ended()) SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
}

std::string TlsServer::ServerName() {
    std::lock_guard<std::mutex> hold(mutex_);
    return serverName_;
}

std::string TlsServer::ClientSubject() {
    std::lock_guard<std::mutex> hold(mutex_);
    return clientSubject_;
}

std::string TlsServer::Cipher() {
    std::lock_guard<std::mutex> hold(mutex_);
    return cipher_;
}

} // namespace testsupport
