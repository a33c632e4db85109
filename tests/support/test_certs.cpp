#include "support/test_certs.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testsupport {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key NewKey() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("TestPki: key generation failed");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("TestPki: bad extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for key, issued by issuer (itself when issuer is null) and signed with
// issuerKey; validity from notBefore to notAfter seconds around now.
Cert MakeCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
              const char* subjectAltName, long notBefore = -3600, long notAfter = 86400) {
    static long serial = 1;
    Cert certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), notAfter);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (ca) {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "CA:FALSE");
    }
    AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (subjectAltName != nullptr)
        AddExtension(certificate.get(), signer, NID_subject_alt_name, subjectAltName);
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) == 0)
        throw std::runtime_error("TestPki: signing failed");
    return certificate;
}

FILE* Open(const std::string& path, const char* mode) {
    FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) throw std::runtime_error("TestPki: cannot write " + path);
    return file;
}

void WriteCerts(const std::string& path, std::initializer_list<X509*> certificates) {
    FILE* file = Open(path, "wb");
    for (X509* certificate : certificates)
        PEM_write_X509(file, certificate);
    std::fclose(file);
}

void WriteKey(const std::string& path, EVP_PKEY* key, const char* passPhrase = nullptr) {
    FILE* file = Open(path, "wb");
    if (passPhrase == nullptr) {
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_PKCS8PrivateKey(file, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                  const_cast<char*>(passPhrase));
    }
    std::fclose(file);
}

} // namespace

TestPki::TestPki(const std::string& folder) {
    auto at = [&folder](const char* name) { return folder + "/" + name; };
    caCert = at("ca.pem");
    caKey = at("ca.key");
    serverCert = at("server.pem");
    serverKey = at("server.key");
    clientCert = at("client.pem");
    clientKey = at("client.key");
    otherCaCert = at("other-ca.pem");
    selfSignedCert = at("self.pem");
    selfSignedKey = at("self.key");
    threeCerts = at("three.pem");
    encryptedClientKey = at("client-encrypted.key");
    expiredServerCert = at("expired.pem");

    Key ca = NewKey();
    Cert caCertificate = MakeCert("Nexal Test CA", ca.get(), nullptr, ca.get(), true, nullptr);
    Key server = NewKey();
    Cert serverCertificate = MakeCert("localhost", server.get(), caCertificate.get(), ca.get(),
                                      false, "DNS:localhost,IP:127.0.0.1");
    Cert expired = MakeCert("localhost", server.get(), caCertificate.get(), ca.get(), false,
                            "DNS:localhost,IP:127.0.0.1", -7200, -3600);
    Key client = NewKey();
    Cert clientCertificate =
        MakeCert("nexal-client", client.get(), caCertificate.get(), ca.get(), false, nullptr);
    Key other = NewKey();
    Cert otherCertificate = MakeCert("Other CA", other.get(), nullptr, other.get(), true, nullptr);
    Key self = NewKey();
    Cert selfCertificate =
        MakeCert("localhost", self.get(), nullptr, self.get(), false, "DNS:localhost,IP:127.0.0.1");

    WriteCerts(caCert, {caCertificate.get()});
    WriteKey(caKey, ca.get());
    WriteCerts(serverCert, {serverCertificate.get()});
    WriteKey(serverKey, server.get());
    WriteCerts(expiredServerCert, {expired.get()});
    WriteCerts(clientCert, {clientCertificate.get()});
    WriteKey(clientKey, client.get());
    WriteKey(encryptedClientKey, client.get(), "secret-pw");
    WriteCerts(otherCaCert, {otherCertificate.get()});
    WriteCerts(selfSignedCert, {selfCertificate.get()});
    WriteKey(selfSignedKey, self.get());
    WriteCerts(threeCerts, {clientCertificate.get(), serverCertificate.get(), caCertificate.get()});
}

} // namespace testsupport
