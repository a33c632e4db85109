// A software PKCS#11 token for one test: softhsm2 with its token folder in a temporary folder
// (the environment's SOFTHSM2_CONF names a configuration file written there), tokens initialised
// with softhsm2-util, and objects stored through libp11.
#pragma once

#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace testsupport {

class SoftHsm {
public:
    static constexpr const char* kUserPin = "1234";
    static constexpr const char* kSoPin = "5678";

    // Points SOFTHSM2_CONF at a configuration in folder; restores it when destroyed.
    explicit SoftHsm(const std::string& folder);
    ~SoftHsm();
    SoftHsm(const SoftHsm&) = delete;
    SoftHsm& operator=(const SoftHsm&) = delete;

    // The module of the softhsm2 package.
    static std::string ModulePath();

    // Initialises a token with this label (user PIN kUserPin) in the first free slot.
    void InitToken(const std::string& label);
    // Stores a private key or a certificate on the token with that label, with the object's
    // label and id bytes (an empty id stores none).
    void StoreKey(const std::string& token, EVP_PKEY* key, const std::string& label,
                  const std::vector<unsigned char>& id);
    void StoreCertificate(const std::string& token, X509* certificate, const std::string& label,
                          const std::vector<unsigned char>& id);

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace testsupport
