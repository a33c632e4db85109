// The process-wide keeper of the per-user key store and of the operations built on it: signing
// and verifying with the user key pair, RSA-OAEP with either pair, and the connection token.
//
// The key folder ".durizev" in the user's home directory holds four files, each read and written
// whole with no header:
//   lsKey.bin    the system symmetric key, RSA-OAEP under the system key pair      256 bytes
//   pub.bin      the user key pair's public half, PKCS#1 DER                      270 bytes
//   prv.bin      its private half, PKCS#1 DER under SymmEncrypt with the system
//                symmetric key                                                    16 + 16k bytes
//   userKey.bin  the user symmetric key, RSA-OAEP under the user key pair         256 bytes
// The user symmetric key protects passwords inside tokens; tokens are signed with the user pair.
#pragma once

#include "lib_comm_toolchains/openssl_ptr.h"

#include <QDir>
#include <cstddef>
#include <cstdint>
#include <string>

class SecurityManager {
public:
    static constexpr std::size_t kSymmKeyBytes = 32;
    static constexpr std::size_t kRsaBytes = 256;
    // RSA-OAEP with SHA-1 leaves 256 - 2 * 20 - 2 bytes of a 2048-bit block for data.
    static constexpr std::size_t kRsaMaxPlainBytes = 214;

    SecurityManager();
    ~SecurityManager();
    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

    // The key set-up. It never throws: it logs what it finds, repairs what it can and goes on.
    // shownPath is the key folder as a user is told about it (the wanted one, also when it could
    // not be made and the files went to the home folder itself).
    void SetKeyFolder(const QDir& folder, const std::string& shownPath = std::string()) {
        keyFolder_ = folder;
        keyFolderShown_ = shownPath.empty() ? folder.absolutePath().toStdString() : shownPath;
    }
    const std::string& KeyFolderPath() const { return keyFolderShown_; }
    // Why the key folder cannot serve, as a sentence for the user: a key file that had to be
    // written and could not be (the keys then live in memory only, so no token made elsewhere
    // verifies and none made now would verify later), or no home folder at all. Empty when it
    // can serve.
    const std::string& KeyFolderFault() const { return keyFolderFault_; }
    void SetKeyFolderFault(const std::string& fault) { keyFolderFault_ = fault; }
    // Whether a public half is there to verify tokens with.
    bool CanVerify() const { return userPublic_ != nullptr; }
    void lsRsaInit();
    void userRsaInit();
    // Logs "checkRsaInit: ..." with a known sentence put through the user symmetric key.
    void checkRsaInit();

    // The Base64 RSA-SHA256 signature of the bytes with the user pair's private half.
    bool Sign(const unsigned char* bytes, std::size_t length, std::string& signature) const;
    // True when the check ran; matches tells whether the signature fits the bytes.
    bool Verify(const unsigned char* bytes, std::size_t length, const char* signature,
                bool& matches) const;

    // out holds kRsaBytes. Returns the cipher text's length or -1; more than kRsaMaxPlainBytes of
    // input throws std::runtime_error.
    int UserRsaEncrypt(const unsigned char* bytes, std::size_t length, unsigned char* out) const;
    int LsRsaEncrypt(const unsigned char* bytes, std::size_t length, unsigned char* out) const;
    // Returns the plain text's length, or -1 when it does not decrypt or does not fit in out.
    int UserRsaDecrypt(const unsigned char* bytes, std::size_t length, unsigned char* out,
                       std::size_t outCapacity) const;
    int LsRsaDecrypt(const unsigned char* bytes, std::size_t length, unsigned char* out,
                     std::size_t outCapacity) const;

    // The connection token: serverInfo ":" loginInfo "|" extraInfo "." signature, each part the
    // Base64 of a ":"-separated text. Failures throw std::runtime_error with fixed texts.
    void IsAuthentic(const std::string& token, bool& authentic) const;
    void ParseConnectionToken(const std::string& token, std::string& serverInfo,
                              std::string& loginInfo, std::string& extraInfo) const;
    void DecodeServerInfo(bool& currentForm, const std::string& encoded, std::string& name,
                          int& type, std::string& address, int& port, bool& secure,
                          std::string& build) const;
    void EncodeServerInfo(const std::string& name, int type, const std::string& address, int port,
                          bool secure, const std::string& build, std::string& encoded) const;
    void EncodeLoginInfo(const std::string& first, const std::string& second,
                         const std::string& password, std::string& encoded) const;
    void DecodeLoginInfo(bool& currentForm, const std::string& encoded, std::string& first,
                         std::string& second, std::string& password) const;
    void EncodeExtraInfo(std::int64_t seconds, int number, bool flag, std::string& encoded) const;
    void DecodeExtraInfo(bool& currentForm, const std::string& encoded, std::int64_t& seconds,
                         int& number, bool& flag) const;
    void MakeConnectionToken(const std::string& serverInfo, const std::string& loginInfo,
                             int number, bool flag, std::string& token) const;

private:
    std::string KeyFilePath(const char* name) const;
    // secmgr::WriteKeyFile, noting the key folder's fault when it fails.
    bool SaveKeyFile(const std::string& path, const unsigned char* bytes, std::size_t length);
    bool LoadSymmKey(const std::string& path, bool system, unsigned char* key);
    void LoadUserKeyPair(const std::string& prvPath, const std::string& pubPath);
    bool GenerateUserKeyPair(const std::string& prvPath, const std::string& pubPath, bool& saved);
    void MakeUserSymmKey(const std::string& path, bool save);

    QDir keyFolder_;
    std::string keyFolderShown_;
    std::string keyFolderFault_;
    secmgr::EvpPkeyPtr lsPrivate_;
    secmgr::EvpPkeyPtr lsPublic_;
    secmgr::EvpPkeyPtr userPrivate_;
    secmgr::EvpPkeyPtr userPublic_;
    unsigned char lsSymmKey_[kSymmKeyBytes] = {};
    unsigned char userSymmKey_[kSymmKeyBytes] = {};
    bool lsSymmKeyReady_ = false;
    // The system symmetric key is in lsKey.bin: whatever it encrypts can be read at the next start.
    bool lsSymmKeySaved_ = false;
    bool userSymmKeyReady_ = false;
};

// Creates the process-wide instance (replacing any earlier one), finds or creates the key folder
// in the home folder (platform::HomeFolder) and sets up the keys.
void InitSecurityManager();

// The process-wide instance; null before InitSecurityManager.
SecurityManager* GetSecurityManager();

// The process-wide instance, made by InitSecurityManager on first use: the key folder is created
// only once something needs it, never by a start that only asks for help or is refused. Main
// thread only.
SecurityManager& OpenSecurityManager();
