// The system key pair: the RSA-2048 pair that protects the system symmetric key in each user's
// key folder (lsKey.bin). A key folder opens only with the pair that wrote it.
#pragma once

#include "lib_comm_toolchains/openssl_ptr.h"

#include <cstddef>

namespace secmgr {

// The pair the program carries, used unless the setting NEXAL_SYSTEM_KEY_FILE names another:
// PKCS#1 DER RSAPrivateKey and RSAPublicKey.
extern const unsigned char kSystemPrivateKeyDer[1191];
extern const unsigned char kSystemPublicKeyDer[270];

// Both halves of the pair in force, as separate keys. False, with an ERROR line, when the setting
// names a file that holds no unencrypted RSA-2048 private key: a deployment that named its own
// pair must never fall back silently to the one everybody has.
bool LoadSystemKeyPair(EvpPkeyPtr& privateHalf, EvpPkeyPtr& publicHalf);

// PKCS#1 DER of either half; null unless the bytes hold exactly one RSA key.
EvpPkeyPtr ParseRsaPrivateKeyDer(const unsigned char* der, std::size_t length);
EvpPkeyPtr ParseRsaPublicKeyDer(const unsigned char* der, std::size_t length);

} // namespace secmgr
