/*
 * Holds the process-wide TLS record. It is created lazily with defaults from the environment and
 * settings, then changed in place by ConfigureSSL under SSLConfigurationLock. Copies made from it
 * are deep, the certificate record included. CleanupSSL removes the lock table, frees the record
 * and releases the connection list; the next GetSSLConfiguration then builds fresh defaults. The
 * file also keeps the recursive lock table that OpenSSL's locking callback indexes, and maps the
 * library's digest numbers to OpenSSL digests and object numbers.
 */
#include "lib_ssl/ssl.h"

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_ssl/certificate_access.h"
#include "lib_ssl/ssl_connections.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <strings.h>

namespace {

std::mutex g_creation;
std::atomic<SSLConfiguration*> g_configuration{nullptr};

// Bound at static initialisation to the function-local lock. That lock exists on first call,
// whatever order the translation units initialise in.
tCriticalSection& g_configurationLock = SSLConfigurationLock();

bool EnvironmentSwitchedOff(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    // Matched without regard to case, so "OFF" or "False" switch off. Any other value, the empty
    // one included, leaves the switch on.
    for (const char* off : {"0", "off", "no", "false"}) {
        if (strcasecmp(value, off) == 0) return true;
    }
    return false;
}

std::string EnvironmentText(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

SSLConfiguration* NewDefaults() {
    auto* configuration = new SSLConfiguration();
    configuration->protocols =
        SSL_PROTOCOL_SSL3 | SSL_PROTOCOL_TLS10 | SSL_PROTOCOL_TLS11 | SSL_PROTOCOL_TLS12;
    configuration->passPhrase = platform::TlsPassPhrase();
    // True only when the setting exists, so the built-in default phrase is never marked as given.
    configuration->passPhraseConfigured = platform::Setting(kEnvTlsPassPhrase).has_value();
    configuration->cipherList = "ALL";
    configuration->verifyPeer = !EnvironmentSwitchedOff(kEnvTlsVerify);
    configuration->caFile = EnvironmentText(kEnvTlsCaFile, "");
    return configuration;
}

void LogInfo(const char* format, const char* label, int value) {
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr, format,
           label, value);
}

void SetSwitch(unsigned char& bits, unsigned char bit, int value) {
    // Only the lowest bit counts: 2 clears the bit, while 3 and -1 set it.
    if (value & 1)
        bits |= bit;
    else
        bits &= static_cast<unsigned char>(~bit);
}

// A table of recursive locks: a thread that holds one may take it again, as with the mutexes
// OpenSSL was given on Windows.
std::vector<std::recursive_mutex>* g_locks = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// The record

SSLConfiguration::SSLConfiguration() = default;

SSLConfiguration::SSLConfiguration(const SSLConfiguration& other) {
    *this = other;
}

SSLConfiguration& SSLConfiguration::operator=(const SSLConfiguration& other) {
    // Every member is copied by hand here, and the copy constructor relies on this. A member added
    // to the struct but left out here is dropped from every copy.
    if (this == &other) return *this;
    protocols = other.protocols;
    options = other.options;
    // Copies the pointed-to record rather than sharing it, so each copy owns its own.
    SetCertificates(other.certificates.get());
    passPhrase = other.passPhrase;
    passPhraseConfigured = other.passPhraseConfigured;
    for (int i = 0; i < 4; ++i) {
        certificateFiles[i] = other.certificateFiles[i];
        keyFiles[i] = other.keyFiles[i];
    }
    dhParametersFile = other.dhParametersFile;
    cipherList = other.cipherList;
    modules = other.modules;
    modulePath = other.modulePath;
    closeDelay = other.closeDelay;
    verifyPeer = other.verifyPeer;
    caFile = other.caFile;
    return *this;
}

SSLConfiguration::~SSLConfiguration() = default;

void SSLConfiguration::SetCertificates(const CertificateAccessConfiguration* record) {
    if (record == nullptr)
        certificates.reset();
    else
        certificates = std::make_unique<CertificateAccessConfiguration>(*record);
}

tCriticalSection& SSLConfigurationLock() {
    static tCriticalSection lock;
    return lock;
}

SSLConfiguration* GetSSLConfiguration() {
    SSLConfiguration* current = g_configuration.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    // Double-checked creation. The second load under the mutex keeps two first callers from each
    // building a record, and the release store pairs with the acquire loads so a reader sees the
    // fields already filled in.
    std::lock_guard<std::mutex> hold(g_creation);
    current = g_configuration.load(std::memory_order_acquire);
    if (current == nullptr) {
        current = NewDefaults();
        g_configuration.store(current, std::memory_order_release);
    }
    return current;
}

SSLConfiguration* PeekSSLConfiguration() {
    return g_configuration.load(std::memory_order_acquire);
}

SSLConfiguration* ConfigureSSL(int ssl2, int ssl3, int tls10, int tls11, int tls12,
                               tString passPhrase, tString clientCertificate, tString clientKey,
                               int hsm, int verbose, int bugs, int debug, int state,
                               tString secondClientCertificate, int tryProtocols) {
    // The record is changed in place under the configuration lock. The returned pointer is the
    // shared record, not a copy.
    tWaiting hold(&g_configurationLock);
    SSLConfiguration* c = GetSSLConfiguration();
    const struct {
        int value;
        unsigned char bit;
    } protocols[] = {{ssl2, SSL_PROTOCOL_SSL2},
                     {ssl3, SSL_PROTOCOL_SSL3},
                     {tls10, SSL_PROTOCOL_TLS10},
                     {tls11, SSL_PROTOCOL_TLS11},
                     {tls12, SSL_PROTOCOL_TLS12}};
    for (const auto& p : protocols) {
        // Only the protocol switches skip -1. The module and option switches below always take the
        // lowest bit, so -1 turns them on.
        if (p.value != -1) SetSwitch(c->protocols, p.bit, p.value);
    }
    SetSwitch(c->modules, SSL_MODULE_HSM, hsm);
    SetSwitch(c->modules, SSL_MODULE_VERBOSE, verbose);
    SetSwitch(c->options, SSL_OPTION_BUGS, bugs);
    SetSwitch(c->options, SSL_OPTION_DEBUG, debug);
    SetSwitch(c->options, SSL_OPTION_STATE, state);
    SetSwitch(c->options, SSL_OPTION_TRY_PROTOCOLS, tryProtocols);

    // Verbose has already been set from this call's argument, so verbose=1 logs this very call.
    if (c->Verbose()) {
        const char* kFormat = "\n[INFO ][SSL] %s%d";
        LogInfo(kFormat, "SSL2:    ", ssl2);
        LogInfo(kFormat, "SSL3:    ", ssl3);
        LogInfo(kFormat, "TLS1.0:    ", tls10);
        LogInfo(kFormat, "TLS1.1:    ", tls11);
        LogInfo(kFormat, "TLS1.2:    ", tls12);
        LogInfo(kFormat, "HSM:     ", hsm);
        LogInfo(kFormat, "Verbose: ", verbose);
        LogInfo(kFormat, "Bugs:    ", bugs);
        LogInfo(kFormat, "Debug:   ", debug);
        LogInfo(kFormat, "State:   ", state);
        LogInfo(kFormat, "Try Protocols:   ", tryProtocols & 0xFF);
    }

    if (passPhrase.Length() > 0) {
        c->passPhrase = passPhrase.c_str();
        c->passPhraseConfigured = true;
    }
    // File names are stored unconditionally, so an empty one clears the stored name. The client
    // side uses entries 2 and 3 of certificateFiles but only entry 2 of keyFiles.
    c->certificateFiles[2] = clientCertificate.c_str();
    if (c->Verbose()) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr,
               "\n[INFO ][SSL] %s%s", "Cert client:  ", clientCertificate.c_str());
    }
    c->keyFiles[2] = clientKey.c_str();
    if (c->Verbose()) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr,
               "\n[INFO ][SSL] %s%s", "Key client:  ", clientKey.c_str());
    }
    c->certificateFiles[3] = secondClientCertificate.c_str();
    if (secondClientCertificate.Length() > 0 && c->Verbose()) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr,
               "\n[INFO ][SSL] %s%s", "Second Cert client:  ", secondClientCertificate.c_str());
    }
    return c;
}

void FreeSSLConfiguration(SSLConfiguration* configuration) {
    delete configuration;
}

void CleanupSSL() {
    CleanupSSLLocks();
    {
        std::lock_guard<std::mutex> hold(g_creation);
        // The record is taken out under the creation mutex, so GetSSLConfiguration cannot build
        // one in between. Any pointer obtained earlier refers to freed memory after this.
        FreeSSLConfiguration(g_configuration.exchange(nullptr, std::memory_order_acq_rel));
    }
    ReleaseSSLConnections();
}

// ---------------------------------------------------------------------------------------------
// OpenSSL's lock table

void InitSSLLocks() {
    // The table is built once. A repeated call keeps the existing table and only sets the callback
    // again.
    if (g_locks == nullptr)
        g_locks =
            new std::vector<std::recursive_mutex>(static_cast<std::size_t>(CRYPTO_num_locks()));
    CRYPTO_set_locking_callback(SSLLockingCallback);
}

void CleanupSSLLocks() {
    // The callback is removed before the table is freed. The pointer is then nulled, so the
    // callback and SSLLockCount see no table.
    CRYPTO_set_locking_callback(nullptr);
    delete g_locks;
    g_locks = nullptr;
}

void SSLLockingCallback(int mode, int lockNumber, const char*, int) {
    if (g_locks == nullptr || lockNumber < 0 ||
        static_cast<std::size_t>(lockNumber) >= g_locks->size())
        return;
    // Bit 0 of mode (OpenSSL's CRYPTO_LOCK) means lock, and anything else unlocks. Lock numbers
    // outside the table were already ignored above.
    if (mode & 1)
        (*g_locks)[static_cast<std::size_t>(lockNumber)].lock();
    else
        (*g_locks)[static_cast<std::size_t>(lockNumber)].unlock();
}

int SSLLockCount() {
    return g_locks == nullptr ? 0 : static_cast<int>(g_locks->size());
}

// ---------------------------------------------------------------------------------------------
// Digest numbering

const EVP_MD* GetEvpMd(unsigned type) {
    switch (type) {
    case 1:
        return EVP_md5();
    case 2:
        return EVP_ripemd160();
    case 3:
        return EVP_sha1();
    case 4:
        return EVP_sha224();
    case 5:
        return EVP_sha256();
    case 6:
        return EVP_sha384();
    case 7:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

int GetHashNid(int type) {
    // This numbering differs from GetEvpMd's. Here 3 is RIPEMD-160 but it is SHA-1 there, 2 and 4
    // both give SHA-1, and 5 gives the RSA-with-SHA-256 signature object rather than the digest.
    switch (type) {
    case 1:
        return NID_md5;
    case 2:
    case 4:
        return NID_sha1;
    case 3:
        return NID_ripemd160;
    case 5:
        return NID_sha256WithRSAEncryption;
    case 6:
        return NID_sha256;
    default:
        AssertThrow("lib_ssl/ssl", 192, "Invalid hash algorithm", false);
    }
}
