/*
 * Builds keys and X.509 certificates with OpenSSL and writes and reads them as PEM files.
 * MakeTestCertificate turns a CertificateSpec into a signed certificate, self-issued or issued by
 * a given certificate and key; TestPki uses it to make a CA, certificates signed by that CA and
 * the special cases, then writes them all. Keys and certificates are held by unique_ptrs that free
 * them through OpenSSL.
 */
#include "support/test_certs.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace testsupport {

namespace {

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Passing both issuer and subject lets value strings such as "hash" for the subject key
    // identifier be worked out from the certificates.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("TestPki: bad extension");
    // X509_add_ext adds a copy, so the extension made here is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

void AddNameEntry(X509_NAME* name, const char* field, const std::string& value) {
    // Length -1 takes the string up to its NUL; position -1 appends the entry after those already
    // there.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

FILE* Open(const std::string& path, const char* mode) {
    FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) throw std::runtime_error("TestPki: cannot open " + path);
    return file;
}

} // namespace

TestKey NewTestKey(bool rsa) {
    TestKey key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("TestPki: key generation failed");
    return key;
}

TestCert MakeTestCertificate(EVP_PKEY* key, const CertificateSpec& spec) {
    // The serial grows with each call in the process, so certificates made in one run differ: the
    // first gets 1, the next 2.
    static long serial = 1;
    TestCert certificate(X509_new(), &X509_free);
    // Version values count from 0, so 2 marks an X.509 v3 certificate, the version that carries
    // extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // Validity is relative to now: with the defaults, from an hour in the past to a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), spec.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), spec.notAfter);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (!spec.organization.empty()) AddNameEntry(name, "O", spec.organization);
    AddNameEntry(name, "CN", spec.commonName);
    // A null issuer makes the certificate name itself as issuer, which makes it self-signed once
    // its own key signs it below.
    X509* signer = spec.issuer != nullptr ? spec.issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (spec.ca) {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "CA:FALSE");
    }
    AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (!spec.subjectAltName.empty())
        AddExtension(certificate.get(), signer, NID_subject_alt_name, spec.subjectAltName.c_str());
    EVP_PKEY* signingKey = spec.issuerKey != nullptr ? spec.issuerKey : key;
    if (X509_sign(certificate.get(), signingKey, EVP_sha256()) == 0)
        throw std::runtime_error("TestPki: signing failed");
    return certificate;
}

void WriteCertificates(const std::string& path, std::initializer_list<X509*> certificates) {
    FILE* file = Open(path, "wb");
    for (X509* certificate : certificates)
        PEM_write_X509(file, certificate);
    std::fclose(file);
}

void WritePrivateKey(const std::string& path, EVP_PKEY* key, const char* passPhrase) {
    FILE* file = Open(path, "wb");
    if (passPhrase == nullptr) {
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        // With no callback given, the last argument is taken as the pass phrase for the
        // AES-256-CBC encryption.
        PEM_write_PKCS8PrivateKey(file, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                  const_cast<char*>(passPhrase));
    }
    std::fclose(file);
}

TestCert ReadCertificate(const std::string& path) {
    FILE* file = Open(path, "rb");
    // Only the first certificate in the file is read; the pointer is empty when none parses.
    TestCert certificate(PEM_read_X509(file, nullptr, nullptr, nullptr), &X509_free);
    std::fclose(file);
    return certificate;
}

TestKey ReadPrivateKey(const std::string& path) {
    FILE* file = Open(path, "rb");
    TestKey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::fclose(file);
    return key;
}

std::string CommonNameOf(X509* certificate) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    // The buffer starts zeroed, so a subject with no CN gives an empty string; longer names are
    // cut to fit 256 bytes.
    return name;
}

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

    const std::string hostNames = "DNS:localhost,IP:127.0.0.1";
    TestKey ca = NewTestKey();
    CertificateSpec caSpec;
    caSpec.commonName = "Nexal Test CA";
    caSpec.ca = true;
    TestCert caCertificate = MakeTestCertificate(ca.get(), caSpec);

    CertificateSpec issued;
    // Specs copied from issued inherit the CA as issuer and signer.
    issued.issuer = caCertificate.get();
    issued.issuerKey = ca.get();

    TestKey server = NewTestKey();
    CertificateSpec serverSpec = issued;
    serverSpec.commonName = "localhost";
    serverSpec.subjectAltName = hostNames;
    TestCert serverCertificate = MakeTestCertificate(server.get(), serverSpec);
    CertificateSpec expiredSpec = serverSpec;
    // Valid from two hours ago to one hour ago, so the certificate has already expired.
    expiredSpec.notBefore = -7200;
    expiredSpec.notAfter = -3600;
    TestCert expired = MakeTestCertificate(server.get(), expiredSpec);

    TestKey client = NewTestKey();
    CertificateSpec clientSpec = issued;
    clientSpec.commonName = "nexal-client";
    TestCert clientCertificate = MakeTestCertificate(client.get(), clientSpec);

    TestKey other = NewTestKey();
    CertificateSpec otherSpec;
    otherSpec.commonName = "Other CA";
    otherSpec.ca = true;
    TestCert otherCertificate = MakeTestCertificate(other.get(), otherSpec);

    // Same names as the server certificate but its own issuer and key, so only trust in the CA
    // tells the two apart.
    TestKey self = NewTestKey();
    CertificateSpec selfSpec;
    selfSpec.commonName = "localhost";
    selfSpec.subjectAltName = hostNames;
    TestCert selfCertificate = MakeTestCertificate(self.get(), selfSpec);

    WriteCertificates(caCert, {caCertificate.get()});
    WritePrivateKey(caKey, ca.get());
    WriteCertificates(serverCert, {serverCertificate.get()});
    WritePrivateKey(serverKey, server.get());
    WriteCertificates(expiredServerCert, {expired.get()});
    WriteCertificates(clientCert, {clientCertificate.get()});
    WritePrivateKey(clientKey, client.get());
    WritePrivateKey(encryptedClientKey, client.get(), "secret-pw");
    WriteCertificates(otherCaCert, {otherCertificate.get()});
    WriteCertificates(selfSignedCert, {selfCertificate.get()});
    WritePrivateKey(selfSignedKey, self.get());
    WriteCertificates(threeCerts,
                      {clientCertificate.get(), serverCertificate.get(), caCertificate.get()});
}

} // namespace testsupport
