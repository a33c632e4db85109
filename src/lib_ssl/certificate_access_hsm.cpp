/*
 * Loads a certificate and its private key from a PKCS#11 token, using the slot and key identifiers
 * in the role map, and sets the map's PIN on the front before each load. The chain, the DH
 * parameters and the text form are not served: those getters give false, null or empty.
 */
#include "lib_ssl/certificate_access_hsm.h"

#include "lib_ssl/pkcs11.h"

namespace {

// The role's PIN, handed to the front before a load (an empty one when the map has none).
std::string SetRolePin(const CertificateParameters* parameters) {
    const std::string* pin = FindParameter(parameters, "pin");
    const std::string text = pin != nullptr ? *pin : std::string();
    // The PIN is both set on the front and returned, and the caller passes it again to the load
    // call.
    Pkcs11SetPin(text.c_str());
    return text;
}

} // namespace

CertificateAccessHsm::~CertificateAccessHsm() = default;

X509* CertificateAccessHsm::GetCertificate(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return nullptr;
    }
    const std::string* slot = FindParameter(parameters, "slot");
    if (slot == nullptr) {
        StoreError("Parameter \"slot\" not found. Please refer to the documentation.");
        return nullptr;
    }
    const std::string pin = SetRolePin(parameters);
    X509* certificate = Pkcs11LoadCertificate(slot->c_str(), pin.c_str());
    if (certificate == nullptr) StoreError("Certificate not found.\n");
    return certificate;
}

EVP_PKEY* CertificateAccessHsm::GetPrivateKey(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return nullptr;
    }
    const std::string* key = FindParameter(parameters, "key");
    if (key == nullptr) {
        StoreError("Parameter \"key\" not found. Please refer to the documentation.");
        return nullptr;
    }
    const std::string pin = SetRolePin(parameters);
    EVP_PKEY* privateKey = Pkcs11LoadPrivateKey(key->c_str(), pin.c_str());
    if (privateKey == nullptr) StoreError("Certificate not allowed to read private key.\n");
    return privateKey;
}

tString CertificateAccessHsm::GetCertificateText(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return tString();
    }
    // Loads the certificate and frees it at once, so a missing slot or an absent certificate still
    // records its error through StoreError; the text itself is always empty.
    X509_free(GetCertificate(parameters));
    return tString();
}

bool CertificateAccessHsm::GetCACertificates(const CertificateParameters*, std::vector<X509*>&) {
    return false;
}

DH* CertificateAccessHsm::GetDHParameters(const CertificateParameters*) {
    return nullptr;
}

tString CertificateAccessHsm::Describe(const CertificateParameters* parameters) {
    // Labels for the type, slot and key entries.
    return DescribeParameters(parameters,
                              {{"type", "Type:["}, {"slot", "Slot:["}, {"key", "Chave Privada:["}});
}
