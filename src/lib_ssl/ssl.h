// The process-wide TLS settings, OpenSSL's lock table and the digest numbering.
//
// One SSLConfiguration exists per process, created with fixed defaults the first time anything
// asks for it; every TLS socket copies it when constructed. Copies are deep: a copy owns its own
// texts and its own certificate record.
#pragma once

#include "lib_base/locks.h"
#include "lib_base/stringz.h"
#include "platform/settings.h"

#include <memory>
#include <string>

#include <openssl/evp.h>

struct CertificateAccessConfiguration;

// Bits of SSLConfiguration::protocols.
enum : unsigned char {
    SSL_PROTOCOL_SSL2 = 0x01,
    SSL_PROTOCOL_SSL3 = 0x02,
    SSL_PROTOCOL_TLS10 = 0x04,
    SSL_PROTOCOL_TLS11 = 0x08,
    SSL_PROTOCOL_TLS12 = 0x10,
    SSL_STATUS_TEMP_DH = 0x20,
    SSL_STATUS_DEFAULT_DH = 0x40,
    SSL_STATUS_CA_INVALID = 0x80,
};

// Bits of SSLConfiguration::options; bits 3 and 4 hold the server's session cache size.
enum : unsigned char {
    SSL_OPTION_BUGS = 0x01,
    SSL_OPTION_DEBUG = 0x02,
    SSL_OPTION_STATE = 0x04,
    SSL_OPTION_SESSION_CACHE = 0x18,
    SSL_OPTION_TRY_PROTOCOLS = 0x20,
};

// Bits of SSLConfiguration::modules.
enum : unsigned char {
    SSL_MODULE_HSM = 0x01,
    SSL_MODULE_VERBOSE = 0x02,
};

struct SSLConfiguration {
    SSLConfiguration();
    SSLConfiguration(const SSLConfiguration& other);
    SSLConfiguration& operator=(const SSLConfiguration& other);
    ~SSLConfiguration();

    bool Has(unsigned char protocolBit) const { return (protocols & protocolBit) != 0; }
    bool Option(unsigned char optionBit) const { return (options & optionBit) != 0; }
    bool Verbose() const { return (modules & SSL_MODULE_VERBOSE) != 0; }
    bool Hsm() const { return (modules & SSL_MODULE_HSM) != 0; }
    int SessionCache() const { return (options & SSL_OPTION_SESSION_CACHE) >> 3; }
    // Replaces the certificate record with a copy of the given one (null leaves none).
    void SetCertificates(const CertificateAccessConfiguration* record);

    unsigned char protocols = 0;
    unsigned char options = 0;
    std::unique_ptr<CertificateAccessConfiguration> certificates;
    // Texts: an empty text is an absent one.
    std::string passPhrase;
    // Whether the pass phrase was given (by the setting or ConfigureSSL) rather than being the
    // built-in default; only a given one is ever tried as a token's PIN.
    bool passPhraseConfigured = false;
    std::string certificateFiles[4]; // pairs: 0 server, 1 second server, 2 client, 3 second client
    std::string keyFiles[4];
    std::string dhParametersFile;
    std::string cipherList;
    unsigned char modules = 0;
    std::string modulePath;
    int closeDelay = 0; // milliseconds; read from the process-wide record only

    // The check of the server's certificate by the TLS client: the chain against the trust store
    // and the name against the host text. On unless switched off; a CA file, when named,
    // replaces the system's trust store.
    bool verifyPeer = false;
    std::string caFile;
};

// The environment variables that set the defaults of a fresh record.
constexpr const char* kEnvTlsVerify = "NEXAL_TLS_VERIFY";  // "0", "off", "no", "false"
constexpr const char* kEnvTlsCaFile = "NEXAL_TLS_CA_FILE"; // a PEM file of trusted CAs
constexpr const char* kEnvTlsPassPhrase = platform::kTlsPassPhraseSetting; // default "lobu"

// The process-wide record, created with the defaults on first use.
SSLConfiguration* GetSSLConfiguration();
// The process-wide record if it exists, without creating it.
SSLConfiguration* PeekSSLConfiguration();
// The lock of the changing routines below.
tCriticalSection& SSLConfigurationLock();

// -1 keeps a protocol switch; any other value sets it to the value's lowest bit. An empty pass
// phrase keeps the stored one; empty file names clear the stored ones.
SSLConfiguration* ConfigureSSL(int ssl2, int ssl3, int tls10, int tls11, int tls12,
                               tString passPhrase, tString clientCertificate, tString clientKey,
                               int hsm, int verbose, int bugs, int debug, int state,
                               tString secondClientCertificate, int tryProtocols);
// Hands the PKCS#11 settings (module path, the pass phrase as PIN when one was given, Verbose) to
// the token front and starts it, when HSM is on. 1 when the front started, else 0.
int ConfigureSSLHsm();
// Stops the token front when HSM is on: Pkcs11EngineFinish's result, else 0.
int FinishSSLHsm();
void FreeSSLConfiguration(SSLConfiguration* configuration);
// The TLS teardown: the lock table, the process-wide record and the connection list.
void CleanupSSL();

// OpenSSL's static locks. OpenSSL 3 locks for itself and has one static lock number left; the
// table is kept for callers that install it.
void InitSSLLocks();
void CleanupSSLLocks();
void SSLLockingCallback(int mode, int lockNumber, const char* file, int line);
// The number of locks in the table (0 when there is none).
int SSLLockCount();

// Digest type 1 to 7 (MD5, RIPEMD-160, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512); null else.
const EVP_MD* GetEvpMd(unsigned type);
// Hash type 1 to 6 to OpenSSL's object number; any other raises the library's assertion.
int GetHashNid(int type);
