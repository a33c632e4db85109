#include "support/tls_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// write is 0 for messages received; argument is the bool ProbeTls set with
// SSL_CTX_set_msg_callback_arg.
void WatchMessages(int write, int, int contentType, const void* bytes, std::size_t length, SSL*,
                   void* argument) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    // A handshake message from the server whose type is 13: CertificateRequest.
    if (!write && contentType == SSL3_RT_HANDSHAKE && length > 0 && data[0] == 13)
        *static_cast<bool*>(argument) = true;
}

} // namespace

TlsProbeResult ProbeTls(std::uint16_t port, const TlsProbeOptions& options) {
    TlsProbeResult result;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // The header defaults this to TLS1_2_VERSION, so the client offers nothing newer unless asked.
    SSL_CTX_set_max_proto_version(context, options.maxVersion);
    if (!options.cipherList.empty()) SSL_CTX_set_cipher_list(context, options.cipherList.c_str());
    if (!options.groups.empty()) SSL_CTX_set1_groups_list(context, options.groups.c_str());
    if (!options.caFile.empty()) {
        SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr);
        // Without a caFile no verification is asked for, and the handshake does not depend on the
        // server's certificate.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    if (!options.certFile.empty()) {
        SSL_CTX_use_certificate_file(context, options.certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, options.keyFile.c_str(), SSL_FILETYPE_PEM);
    }
    SSL_CTX_set_msg_callback(context, WatchMessages);
    // result stays alive until the return, after every callback the handshake can make.
    SSL_CTX_set_msg_callback_arg(context, &result.certificateRequested);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    result.connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Made even when the connect failed, so the cleanup below frees the same objects on every
    // path.
    SSL* ssl = SSL_new(context);
    if (result.connected) {
        SSL_set_fd(ssl, fd);
        // The SNI name, "localhost" by default, which TlsServer records as ServerName().
        SSL_set_tlsext_host_name(ssl, options.serverName.c_str());
        result.handshake = SSL_connect(ssl) == 1;
    }
    if (result.handshake) {
        if (X509* peer = SSL_get0_peer_certificate(ssl)) {
            char name[256] = {};
            // The zeroed buffer leaves peerSubject empty when the certificate has no CN.
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name,
                                      sizeof name);
            result.peerSubject = name;
        }
        if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl))
            result.peerChainLength = sk_X509_num(chain);
        EVP_PKEY* ephemeral = nullptr;
        // The key comes back with a reference of its own, freed after use; keyExchange stays ""
        // when there is none.
        if (SSL_get_peer_tmp_key(ssl, &ephemeral) == 1) {
            const int type = EVP_PKEY_get_base_id(ephemeral);
            result.keyExchange = type == EVP_PKEY_DH ? "DH" : type == EVP_PKEY_EC ? "EC" : "other";
            result.keyExchangeBits = EVP_PKEY_get_bits(ephemeral);
            EVP_PKEY_free(ephemeral);
        }
        if (!options.send.empty())
            SSL_write(ssl, options.send.data(), static_cast<int>(options.send.size()));
        // Stops at receive bytes or at the first read that ends or fails; received keeps what
        // came, so with receive 10, reads of 6 and then 0 give 6 bytes.
        std::string bytes(options.receive, '\0');
        std::size_t done = 0;
        while (done < options.receive) {
            const int n = SSL_read(ssl, &bytes[done], static_cast<int>(options.receive - done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        result.received = bytes.substr(0, done);
        SSL_shutdown(ssl);
    }
    // Errors left by a failed connect or handshake would stay in this thread's OpenSSL error queue
    // for later calls.
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
    return result;
}

} // namespace testsupport
