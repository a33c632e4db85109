// The token certificate source: a certificate and its private key from a PKCS#11 token, through
// the PKCS#11 front (pkcs11.h), which the TLS settings start when they are switched to a token.
// Role-map keys: "slot" (the certificate's slot identifier), "key" (the key's), "pin" (optional;
// set as the front's PIN before every load, so an earlier one never carries over).
#pragma once

#include "lib_ssl/certificate_access.h"

class CertificateAccessHsm : public CertificateAccess {
public:
    CertificateAccessHsm() = default;
    ~CertificateAccessHsm() override;

    X509* GetCertificate(const CertificateParameters* parameters) override;
    // The key stays on the token: the result signs through the module.
    EVP_PKEY* GetPrivateKey(const CertificateParameters* parameters) override;
    // Always empty: a token certificate has no text form here.
    tString GetCertificateText(const CertificateParameters* parameters) override;
    // False: a token gives no chain.
    bool GetCACertificates(const CertificateParameters* parameters,
                           std::vector<X509*>& list) override;
    DH* GetDHParameters(const CertificateParameters* parameters) override;
    tString Describe(const CertificateParameters* parameters) override;
};
