/*
 * Loads the RSA pair the program uses as its system key pair, either from the PEM file that a
 * setting names or from the DER bytes built into the program. Each path ends with two separate
 * keys: the private key as read, and a public key rebuilt from it through a DER round trip. Each
 * parse must use up every byte it is given and must yield an RSA key. A named file that cannot be
 * used gives false and never falls back to the built-in pair.
 */
#include "lib_comm_toolchains/system_key.h"

#include "platform/log.h"
#include "platform/settings.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace secmgr {

namespace {

// A named file holding an RSA key of any other size is refused; a 4096-bit key, for example, makes
// LoadFromFile return false.
constexpr int kSystemKeyBits = 2048;

bool IsRsa(const EVP_PKEY* key) {
    return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

// An encrypted PEM file would otherwise make OpenSSL ask for its pass phrase on the terminal.
int NoPassPhrase(char*, int, int, void*) {
    // Returning a length of zero offers no pass phrase, so reading an encrypted key fails at once.
    return 0;
}

// The public half of a private key, as a key of its own.
EvpPkeyPtr PublicHalf(EVP_PKEY* privateKey) {
    unsigned char* der = nullptr;
    // With der null, i2d_PublicKey allocates the buffer itself; it is freed only after the parse
    // has built its own key from it.
    const int length = i2d_PublicKey(privateKey, &der);
    if (length <= 0) return nullptr;
    EvpPkeyPtr key = ParseRsaPublicKeyDer(der, std::size_t(length));
    OPENSSL_free(der);
    return key;
}

bool LoadFromFile(const std::string& path, EvpPkeyPtr& privateHalf, EvpPkeyPtr& publicHalf) {
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "rb"), &BIO_free);
    if (file)
        privateHalf.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, NoPassPhrase, nullptr));
    // Whatever a failed read left in the thread's OpenSSL error queue is dropped here, so it
    // cannot show up in later calls.
    ERR_clear_error();
    if (!IsRsa(privateHalf.get()) || EVP_PKEY_get_bits(privateHalf.get()) != kSystemKeyBits) {
        privateHalf.reset();
        return false;
    }
    publicHalf = PublicHalf(privateHalf.get());
    return publicHalf != nullptr;
}

} // namespace

EvpPkeyPtr ParseRsaPrivateKeyDer(const unsigned char* der, std::size_t length) {
    const unsigned char* p = der;
    EvpPkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(length)));
    ERR_clear_error();
    // d2i advances p past the bytes it used; if bytes are left after a valid key, the result is
    // null.
    if (!IsRsa(key.get()) || p != der + length) return nullptr;
    return key;
}

EvpPkeyPtr ParseRsaPublicKeyDer(const unsigned char* der, std::size_t length) {
    const unsigned char* p = der;
    EvpPkeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(length)));
    ERR_clear_error();
    if (!IsRsa(key.get()) || p != der + length) return nullptr;
    return key;
}

bool LoadSystemKeyPair(EvpPkeyPtr& privateHalf, EvpPkeyPtr& publicHalf) {
    privateHalf.reset();
    publicHalf.reset();
    // Whenever the setting is present it decides the outcome, success or failure.
    if (const auto path = platform::Setting(platform::kSystemKeyFileSetting)) {
        if (!LoadFromFile(*path, privateHalf, publicHalf)) {
            LOG_F(ERROR, "Could not load the system key pair from %s.", path->c_str());
            return false;
        }
        LOG_F(INFO, "System key pair from %s.", path->c_str());
        return true;
    }
    privateHalf = ParseRsaPrivateKeyDer(kSystemPrivateKeyDer, sizeof kSystemPrivateKeyDer);
    publicHalf = ParseRsaPublicKeyDer(kSystemPublicKeyDer, sizeof kSystemPublicKeyDer);
    // If either parse fails the result is false, but the half that did parse stays set.
    return privateHalf && publicHalf;
}

} // namespace secmgr
