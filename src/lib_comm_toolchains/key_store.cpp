// Loading, creating and repairing the four files of the key folder.
#include "lib_comm_toolchains/crypto.h"
#include "lib_comm_toolchains/key_files.h"
#include "lib_comm_toolchains/security_manager.h"
#include "lib_comm_toolchains/system_key.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/x509.h>

using secmgr::EvpPkeyPtr;

namespace {

// Bit size of a newly generated user pair; 2048 bits gives the 256-byte block that kRsaBytes and
// RsaEncrypt's out buffer are sized for.
constexpr int kUserKeyBits = 2048;

void LogDamaged(const std::string& path) {
    LOG_F(ERROR, "Key file %s is damaged; making a new one.", path.c_str());
}

} // namespace

// A symmetric key file counts only when it decrypts to exactly a key's length; anything else is a
// damaged (or forged) file.
bool SecurityManager::LoadSymmKey(const std::string& path, bool system, unsigned char* key) {
    std::string sealed;
    if (!secmgr::ReadKeyFile(path, sealed)) return false;
    if (!system) LOG_F(INFO, "Loading user symm key.");
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    // A whole RSA block as capacity means any decrypted length fits, so the length check below is
    // what rejects a plain text that is not 32 bytes, such as a forged 31-byte one.
    unsigned char plain[kRsaBytes];
    const int length = system ? LsRsaDecrypt(bytes, sealed.size(), plain, sizeof plain)
                              : UserRsaDecrypt(bytes, sealed.size(), plain, sizeof plain);
    const bool loaded = length == int(kSymmKeyBytes);
    if (loaded) std::memcpy(key, plain, kSymmKeyBytes);
    // Wiped on both paths so key bytes do not stay on the stack after return.
    OPENSSL_cleanse(plain, sizeof plain);
    return loaded;
}

void SecurityManager::lsRsaInit() {
    LOG_F(INFO, "lsRsaInit");
    // Both flags start false, so every early return below leaves no usable system symmetric key
    // for LoadUserKeyPair or GenerateUserKeyPair.
    lsSymmKeyReady_ = false;
    lsSymmKeySaved_ = false;
    if (!secmgr::LoadSystemKeyPair(lsPrivate_, lsPublic_)) {
        // The user's private key then neither opens nor can be saved: nothing signed now would
        // verify at the next start.
        keyFolderFault_ = "The system key pair that opens the key folder at " + keyFolderShown_ +
                          " could not be loaded (see " + platform::kSystemKeyFileSetting + ").";
        return;
    }
    const std::string path = KeyFilePath("lsKey.bin");
    if (secmgr::KeyFileExists(path)) {
        if (LoadSymmKey(path, true, lsSymmKey_)) {
            lsSymmKeyReady_ = lsSymmKeySaved_ = true;
            return;
        }
        LogDamaged(path);
    }
    // On failure lsSymmKeyReady_ stays false, so prv.bin can be neither read nor written during
    // this run.
    if (!RandomBytes(lsSymmKey_, kSymmKeyBytes)) {
        LOG_F(ERROR, "Could not generate the system symmetric key.");
        return;
    }
    // The key serves in memory from here even if saving fails; lsSymmKeySaved_ then stays false
    // and GenerateUserKeyPair will not write a prv.bin that nothing could open at the next start.
    lsSymmKeyReady_ = true;
    unsigned char sealed[kRsaBytes];
    const int length = LsRsaEncrypt(lsSymmKey_, kSymmKeyBytes, sealed);
    // LsRsaEncrypt returns -1 on failure, so a non-positive length skips the write; a failed write
    // records the folder fault through SaveKeyFile.
    lsSymmKeySaved_ = length > 0 && SaveKeyFile(path, sealed, std::size_t(length));
}

void SecurityManager::LoadUserKeyPair(const std::string& prvPath, const std::string& pubPath) {
    bool prvLoaded = false;
    bool pubLoaded = false;
    std::string bytes;
    if (secmgr::ReadKeyFile(prvPath, bytes)) {
        LOG_F(INFO, "Loading user prv key.");
        try {
            // Without the system symmetric key prv.bin cannot be opened, so the private half stays
            // null while the public half may still load.
            if (lsSymmKeyReady_) {
                // The decrypted DER is never longer than the sealed bytes, so a buffer the size of
                // the file is enough.
                std::vector<unsigned char> der(bytes.size());
                const int length = SymmDecrypt(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size(), lsSymmKey_, kSymmKeyBytes, der.data());
                if (length > 0)
                    userPrivate_ = secmgr::ParseRsaPrivateKeyDer(der.data(), std::size_t(length));
                OPENSSL_cleanse(der.data(), der.size());
                prvLoaded = userPrivate_ != nullptr;
            }
        } catch (const std::exception&) {
            LOG_F(ERROR, "Failed to load user private key.");
        }
    }
    if (secmgr::ReadKeyFile(pubPath, bytes)) {
        LOG_F(INFO, "Loading user pub key.");
        try {
            userPublic_ = secmgr::ParseRsaPublicKeyDer(
                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            pubLoaded = userPublic_ != nullptr;
        } catch (const std::exception&) {
            LOG_F(ERROR, "Failed to load user public key.");
        }
    }
    // Missing halves are only logged; a null key then makes Sign or Verify return false.
    if (!prvLoaded || !pubLoaded)
        LOG_F(ERROR, "Failed to load user keys (%d/%d).", prvLoaded ? 1 : 0, pubLoaded ? 1 : 0);
}

// The new pair goes to disk whole or not at all, and only when lsKey.bin holds the key that
// protects prv.bin: a half-written pair, or a prv.bin nobody can decrypt at the next start, would
// leave the store unusable for good instead of being made again.
bool SecurityManager::GenerateUserKeyPair(const std::string& prvPath, const std::string& pubPath,
                                          bool& saved) {
    saved = false;
    EvpPkeyPtr key(EVP_RSA_gen(kUserKeyBits));
    if (!key) {
        LOG_F(ERROR, "Failed to generate user keys.");
        return false;
    }
    unsigned char* pubDer = nullptr;
    unsigned char* prvDer = nullptr;
    // Passed a pointer to null, i2d_* allocate the DER buffer themselves; both buffers are freed
    // further down.
    const int pubLength = i2d_PublicKey(key.get(), &pubDer);
    const int prvLength = i2d_PrivateKey(key.get(), &prvDer);
    if (pubLength > 0 && prvLength > 0) {
        userPublic_ = secmgr::ParseRsaPublicKeyDer(pubDer, std::size_t(pubLength));
        // The pair is kept in memory even when it cannot be saved, so signing still works for this
        // run.
        userPrivate_ = std::move(key);
        if (lsSymmKeySaved_) {
            // The header gives prv.bin as 16 + 16k bytes; with the DER rounded up to whole 16-byte
            // blocks, prvLength + 32 is enough: a 1191-byte DER pads to 1200, plus 16 makes 1216,
            // within 1223.
            std::vector<unsigned char> sealed(std::size_t(prvLength) + 32);
            const int length = SymmEncrypt(prvDer, std::size_t(prvLength), lsSymmKey_,
                                           kSymmKeyBytes, sealed.data());
            // The && chain stops at the first failure, and pub.bin is written only after prv.bin
            // has been written.
            saved = length > 0 && SaveKeyFile(prvPath, sealed.data(), std::size_t(length)) &&
                    SaveKeyFile(pubPath, pubDer, std::size_t(pubLength));
        }
    }
    if (prvDer != nullptr) OPENSSL_clear_free(prvDer, std::size_t(prvLength));
    OPENSSL_free(pubDer);
    if (!userPrivate_) return false;
    // Neither file of this pair is left on its own: both are removed, so the next start finds a
    // half missing and generates a whole new pair.
    if (!saved) {
        secmgr::RemoveKeyFile(prvPath);
        secmgr::RemoveKeyFile(pubPath);
        LOG_F(ERROR, "User keys were not saved.");
    }
    return true;
}

// A userKey.bin that the user pair in force cannot read is worse than none: it is removed whenever
// the new key cannot be saved in its place.
void SecurityManager::MakeUserSymmKey(const std::string& path, bool save) {
    if (!RandomBytes(userSymmKey_, kSymmKeyBytes)) {
        LOG_F(ERROR, "Could not generate the user symmetric key.");
        secmgr::RemoveKeyFile(path);
        return;
    }
    userSymmKeyReady_ = true;
    if (save) {
        unsigned char sealed[kRsaBytes];
        const int length = UserRsaEncrypt(userSymmKey_, kSymmKeyBytes, sealed);
        if (length > 0 && SaveKeyFile(path, sealed, std::size_t(length))) return;
        // A failed SaveKeyFile has already logged inside WriteKeyFile; only an encrypt failure
        // needs its own message.
        if (length <= 0) LOG_F(ERROR, "Failed to write key file %s.", path.c_str());
    }
    secmgr::RemoveKeyFile(path);
}

void SecurityManager::userRsaInit() {
    LOG_F(INFO, "userRsaInit");
    // Cleared first so keys from an earlier call cannot survive a failed load or generate.
    userPrivate_.reset();
    userPublic_.reset();
    userSymmKeyReady_ = false;
    const std::string prvPath = KeyFilePath("prv.bin");
    const std::string pubPath = KeyFilePath("pub.bin");
    const std::string symmPath = KeyFilePath("userKey.bin");

    if (!secmgr::KeyFileExists(pubPath) || !secmgr::KeyFileExists(prvPath)) {
        bool saved = false;
        if (!GenerateUserKeyPair(prvPath, pubPath, saved)) return;
        // Whatever userKey.bin holds belongs to the pair just replaced.
        MakeUserSymmKey(symmPath, saved);
        return;
    }

    // With both files present the pair is only loaded, never regenerated, even if parsing fails;
    // what happens to userKey.bin below depends on whether the private half loaded.
    LoadUserKeyPair(prvPath, pubPath);
    if (secmgr::KeyFileExists(symmPath)) {
        if (LoadSymmKey(symmPath, false, userSymmKey_)) {
            userSymmKeyReady_ = true;
            return;
        }
        if (!userPrivate_) {
            // Without the private half a good file cannot be told from a damaged one: keep it.
            LOG_F(ERROR, "Failed to load user symm key.");
            return;
        }
        LogDamaged(symmPath);
    }
    MakeUserSymmKey(symmPath, true);
}

void SecurityManager::checkRsaInit() {
    static const char kMessage[] = "dGhlIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==";
    // sizeof counts the terminating null, hence the minus one.
    const std::size_t length = sizeof kMessage - 1;
    std::vector<unsigned char> sealed(length + 32);
    std::vector<unsigned char> plain(length + 32);
    const int sealedLength = SymmEncrypt(reinterpret_cast<const unsigned char*>(kMessage), length,
                                         userSymmKey_, kSymmKeyBytes, sealed.data());
    LOG_F(INFO, "done %s symmEncrypt (%d)", "b64msg", sealedLength);
    // A failed encrypt skips the decrypt, and a negative length becomes an empty text, so the
    // final log line is reached on every path.
    const int plainLength = sealedLength < 0
                                ? -1
                                : SymmDecrypt(sealed.data(), std::size_t(sealedLength),
                                              userSymmKey_, kSymmKeyBytes, plain.data());
    LOG_F(INFO, "done %s symmDecrypt (%d)", "b64msg", plainLength);
    const std::string text(reinterpret_cast<const char*>(plain.data()),
                           std::size_t(plainLength < 0 ? 0 : plainLength));
    // The round trip yields the Base64 constant again, so it is decoded before logging; a broken
    // key shows as a different or empty line.
    LOG_F(INFO, "checkRsaInit: %s", Base64Decode(text.c_str()).c_str());
}
