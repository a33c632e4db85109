// Certificates and keys made for one test run in a folder of its own (never committed): a CA, a
// server certificate for localhost and 127.0.0.1 signed by it, a client certificate signed by it,
// an unrelated CA, and a few special files. Keys are P-256, so that making them is quick.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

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

// Building blocks for tests that need certificates of their own.
using TestKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TestCert = std::unique_ptr<X509, decltype(&X509_free)>;

// A new P-256 key, or an RSA-2048 one (slower; for tokens and DHE suites).
TestKey NewTestKey(bool rsa = false);

struct CertificateSpec {
    std::string commonName;
    std::string organization;      // when set, an O entry in front of the CN
    X509* issuer = nullptr;        // null: issued by itself
    EVP_PKEY* issuerKey = nullptr; // null: signed with the certificate's own key
    bool ca = false;
    long notBefore = -3600; // seconds from now
    long notAfter = 86400;
    std::string subjectAltName; // e.g. "DNS:localhost,IP:127.0.0.1"
};
TestCert MakeTestCertificate(EVP_PKEY* key, const CertificateSpec& spec);

void WriteCertificates(const std::string& path, std::initializer_list<X509*> certificates);
// PEM, unencrypted unless a pass phrase is given (PKCS#8 under AES-256 then).
void WritePrivateKey(const std::string& path, EVP_PKEY* key, const char* passPhrase = nullptr);
TestCert ReadCertificate(const std::string& path);
TestKey ReadPrivateKey(const std::string& path);
// The CN of a certificate's subject.
std::string CommonNameOf(X509* certificate);

} // namespace testsupport
