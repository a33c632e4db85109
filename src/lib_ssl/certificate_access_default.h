// The file certificate source: certificates, a private key, chain certificates and DH parameters
// from PEM files named in a role map ("cert.filename", "cert.password", "key.filename",
// "key.password"). GetCertificate walks a file of several certificates, one per call.
#pragma once

#include "lib_ssl/certificate_access.h"

#include <cstdio>

class CertificateAccessDefault : public CertificateAccess {
public:
    CertificateAccessDefault() = default;
    ~CertificateAccessDefault() override;

    bool HasPrivateKey(const CertificateParameters* parameters) override;
    X509* GetCertificate(const CertificateParameters* parameters) override;
    EVP_PKEY* GetPrivateKey(const CertificateParameters* parameters) override;
    tString GetCertificateText(const CertificateParameters* parameters) override;
    bool GetCACertificates(const CertificateParameters* parameters,
                           std::vector<X509*>& list) override;
    DH* GetDHParameters(const CertificateParameters* parameters) override;
    tString Describe(const CertificateParameters* parameters) override;

    // OpenSSL's pass-phrase callback of this source: the user data text, cut to size, or
    // nothing (0) without user data; it never asks on the console.
    static int PemPasswordCallback(char* buffer, int size, int flag, void* userData);

    // Whether a walk through a file of several certificates is under way (for tests).
    bool WalkOpen() const { return fCert != nullptr; }

private:
    FILE* fCert = nullptr;
    bool bRewind = true;
};
