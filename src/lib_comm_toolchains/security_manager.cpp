/*
 * Implements the key-folder operations and the process-wide instance. InitSecurityManager finds
 * the home folder, creates the key folder when needed, then runs lsRsaInit before userRsaInit,
 * because prv.bin is sealed with the system symmetric key that lsRsaInit loads. RsaEncrypt and
 * RsaDecrypt serve both the user pair and the system pair and differ only in the key passed in.
 * Sign and Verify use only the user pair, with SHA-256. SaveKeyFile sets a folder fault only when
 * none has been recorded yet.
 */
#include "lib_comm_toolchains/security_manager.h"

#include "lib_comm_toolchains/crypto.h"
#include "lib_comm_toolchains/key_files.h"
#include "platform/identity.h"
#include "platform/log.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

using secmgr::EvpMdCtxPtr;
using secmgr::EvpPkeyCtxPtr;

namespace {

constexpr char kKeyFolderName[] = ".durizev";

// Replaced as a whole by InitSecurityManager; destroying the old instance wipes its symmetric keys
// through the destructor.
std::unique_ptr<SecurityManager> g_instance;

int RsaEncrypt(EVP_PKEY* key, const unsigned char* bytes, std::size_t length, unsigned char* out) {
    // Checked before the key, so oversized input throws even when no key is loaded.
    if (length > SecurityManager::kRsaMaxPlainBytes)
        throw std::runtime_error("Data to be encrypted must be 214 byte or less.");
    // out holds one 2048-bit block; a larger key's cipher text would not fit.
    if (key == nullptr || EVP_PKEY_get_size(key) > int(SecurityManager::kRsaBytes)) return -1;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t outLength = SecurityManager::kRsaBytes;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), out, &outLength, bytes, length) <= 0) {
        // Empties OpenSSL's error queue so this failure does not show up in a later, unrelated
        // error check.
        ERR_clear_error();
        return -1;
    }
    return int(outLength);
}

// Decrypts into a block of the key's size first: how much comes out is decided by the cipher
// text, which may come from a forged file, never by the caller's buffer.
int RsaDecrypt(EVP_PKEY* key, const unsigned char* bytes, std::size_t length, unsigned char* out,
               std::size_t outCapacity) {
    // Cipher text longer than the key's size is refused before any allocation or decrypt.
    if (key == nullptr || length > std::size_t(EVP_PKEY_get_size(key))) return -1;
    std::vector<unsigned char> plain(std::size_t(EVP_PKEY_get_size(key)));
    std::size_t plainLength = plain.size();
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    int result = -1;
    if (ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) > 0 &&
        EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLength, bytes, length) > 0 &&
        plainLength <= outCapacity) {
        std::memcpy(out, plain.data(), plainLength);
        result = int(plainLength);
    }
    // Run on every path; the scratch block is then wiped so decrypted bytes remain only in out.
    ERR_clear_error();
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

} // namespace

SecurityManager::SecurityManager() = default;

// Zeroes both symmetric keys before the memory goes; the EVP_PKEY members are freed by EvpPkeyPtr.
SecurityManager::~SecurityManager() {
    OPENSSL_cleanse(lsSymmKey_, sizeof lsSymmKey_);
    OPENSSL_cleanse(userSymmKey_, sizeof userSymmKey_);
}

std::string SecurityManager::KeyFilePath(const char* name) const {
    return keyFolder_.absolutePath().toStdString() + "/" + name;
}

bool SecurityManager::SaveKeyFile(const std::string& path, const unsigned char* bytes,
                                  std::size_t length) {
    if (secmgr::WriteKeyFile(path, bytes, length)) return true;
    // Only an empty fault is filled, so an earlier and more specific message, such as a missing
    // system pair, is kept.
    if (keyFolderFault_.empty())
        keyFolderFault_ = "The key folder is not writable at " + keyFolderShown_ + ".";
    return false;
}

bool SecurityManager::Sign(const unsigned char* bytes, std::size_t length,
                           std::string& signature) const {
    if (!userPrivate_) return false;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t signatureLength = 0;
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, userPrivate_.get()) <= 0 ||
        EVP_DigestSignUpdate(ctx.get(), bytes, length) <= 0 ||
        EVP_DigestSignFinal(ctx.get(), nullptr, &signatureLength) <= 0) {
        ERR_clear_error();
        return false;
    }
    std::vector<unsigned char> raw(signatureLength);
    if (EVP_DigestSignFinal(ctx.get(), raw.data(), &signatureLength) <= 0) {
        ERR_clear_error();
        return false;
    }
    signature = Base64Encode(raw.data(), signatureLength);
    return true;
}

bool SecurityManager::Verify(const unsigned char* bytes, std::size_t length, const char* signature,
                             bool& matches) const {
    matches = false;
    if (!userPublic_) return false;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, userPublic_.get()) <= 0 ||
        EVP_DigestVerifyUpdate(ctx.get(), bytes, length) <= 0) {
        ERR_clear_error();
        return false;
    }
    const std::string raw = Base64Decode(signature);
    const int result = EVP_DigestVerifyFinal(
        ctx.get(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    ERR_clear_error();
    matches = result == 1;
    // EVP_DigestVerifyFinal returns 1 for a match and 0 for a mismatch; any other value means the
    // check did not run, so this returns false with matches false.
    return result == 0 || result == 1;
}

int SecurityManager::UserRsaEncrypt(const unsigned char* bytes, std::size_t length,
                                    unsigned char* out) const {
    return RsaEncrypt(userPublic_.get(), bytes, length, out);
}

int SecurityManager::LsRsaEncrypt(const unsigned char* bytes, std::size_t length,
                                  unsigned char* out) const {
    return RsaEncrypt(lsPublic_.get(), bytes, length, out);
}

int SecurityManager::UserRsaDecrypt(const unsigned char* bytes, std::size_t length,
                                    unsigned char* out, std::size_t outCapacity) const {
    try {
        return RsaDecrypt(userPrivate_.get(), bytes, length, out, outCapacity);
    } catch (const std::exception&) {
        LOG_F(ERROR, "Failed to execute RSA_private_decrypt.");
        return -1;
    }
}

int SecurityManager::LsRsaDecrypt(const unsigned char* bytes, std::size_t length,
                                  unsigned char* out, std::size_t outCapacity) const {
    return RsaDecrypt(lsPrivate_.get(), bytes, length, out, outCapacity);
}

void InitSecurityManager() {
    // The old instance is destroyed before the new one is made, so its keys are wiped first and
    // the two never exist together.
    g_instance.reset();
    g_instance = std::make_unique<SecurityManager>();
    const std::string home = platform::HomeFolder();
    if (home.empty()) {
        // Nowhere to keep keys: none are made, so nothing verifies and nothing is signed.
        LOG_F(ERROR, "No home folder: HOME is unset and the user database names none.");
        g_instance->SetKeyFolderFault("There is no home folder for the key folder: HOME is unset "
                                      "and the user database names none.");
        return;
    }
    QDir folder(QString::fromStdString(home));
    const std::string wanted = folder.filePath(kKeyFolderName).toStdString();
    if (!folder.exists(kKeyFolderName) && !secmgr::MakeKeyFolder(wanted))
        LOG_F(ERROR, "Could not create the key folder in %s.",
              folder.absolutePath().toStdString().c_str());
    // Without the folder the key files live in the home directory itself.
    folder.cd(kKeyFolderName);
    // wanted becomes the shown path, so messages name the intended folder even when the files fall
    // back to the home folder.
    g_instance->SetKeyFolder(folder, wanted);
    // Order matters: userRsaInit needs lsSymmKeyReady_ to read prv.bin and lsSymmKeySaved_ to
    // write it.
    g_instance->lsRsaInit();
    g_instance->userRsaInit();
}

SecurityManager* GetSecurityManager() {
    return g_instance.get();
}

SecurityManager& OpenSecurityManager() {
    // Only the first call creates the instance; later calls return the same one even when its key
    // folder has a fault.
    if (!g_instance) InitSecurityManager();
    return *g_instance;
}
