// Certificates and keys made for one test run in a folder of its own (never committed): a CA, a
// server certificate for localhost and 127.0.0.1 signed by it, a client certificate signed by it,
// an unrelated CA, and a few special files. Keys are P-256, so that making them is quick.
#pragma once

#include <string>

namespace testsupport {

struct TestPki {
    // Writes every file below into folder.
    explicit TestPki(const std::string& folder);

    std::string caCert, caKey;
    std::string serverCert, serverKey;         // CN localhost; SAN DNS:localhost, IP:127.0.0.1
    std::string clientCert, clientKey;         // CN nexal-client
    std::string otherCaCert;                   // a CA nobody signed with here
    std::string selfSignedCert, selfSignedKey; // CN localhost, its own issuer
    std::string threeCerts;                    // client, server and CA certificates in one PEM file
    std::string encryptedClientKey;            // the client key under the pass phrase "secret-pw"
    std::string expiredServerCert;             // the server's key and names, validity over
};

} // namespace testsupport
