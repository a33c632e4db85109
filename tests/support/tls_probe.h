// A TLS client written on OpenSSL and POSIX calls alone, for tests of the server side: one
// connection to 127.0.0.1, its handshake with the options asked for, an optional exchange, and
// what the server showed on the way.
#pragma once

#include <cstdint>
#include <string>

#include <openssl/ssl.h>

namespace testsupport {

struct TlsProbeOptions {
    std::string caFile;     // when set, the server's certificate must verify against it
    std::string cipherList; // TLS 1.2 suites; empty: OpenSSL's default
    std::string groups;     // key exchange groups; empty: OpenSSL's default
    std::string certFile;   // a client certificate and key, when set
    std::string keyFile;
    std::string serverName = "localhost";
    int maxVersion = TLS1_2_VERSION;
    std::string send;        // written after the handshake
    std::size_t receive = 0; // bytes then read back
};

struct TlsProbeResult {
    bool connected = false; // TCP
    bool handshake = false;
    bool certificateRequested = false; // the server sent a CertificateRequest
    std::string peerSubject;           // CN of the server's certificate
    int peerChainLength = 0;           // certificates the server sent
    std::string keyExchange;           // "DH", "EC" or "" (the server's ephemeral key)
    int keyExchangeBits = 0;
    std::string received;
};

TlsProbeResult ProbeTls(std::uint16_t port, const TlsProbeOptions& options);

} // namespace testsupport
