// Certificate sources: where a TLS socket gets the certificate, private key, chain certificates
// and DH parameters it installs. A parameter map names the material of one role (or, for the
// factory and Configure, the source's general settings).
#pragma once

#include "lib_base/stringz.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

class tIniFile;

using CertificateParameters = std::map<std::string, std::string>;

// A general map choosing the kind of source, and the maps of the four certificate roles.
struct CertificateAccessConfiguration {
    const char* accessType = nullptr; // "DEFAULT", "WINSTORE" or "HSM"
    CertificateParameters parameters;
    CertificateParameters server;
    CertificateParameters secondServer;
    CertificateParameters client;
    CertificateParameters secondClient;
};

class CertificateAccess {
public:
    CertificateAccess() = default;
    virtual ~CertificateAccess();
    CertificateAccess(const CertificateAccess&) = delete;
    CertificateAccess& operator=(const CertificateAccess&) = delete;

    virtual bool Check(const CertificateParameters* parameters);
    // Takes the source's own settings from the general map; false refuses them.
    virtual bool Configure(const CertificateParameters* parameters);
    // The source's settings as a new map the caller owns, or null.
    virtual CertificateParameters* GetConfiguration();
    virtual bool HasPrivateKey(const CertificateParameters* parameters);
    // A new certificate the caller frees, or null.
    virtual X509* GetCertificate(const CertificateParameters* parameters) = 0;
    // A new key the caller frees, or null.
    virtual EVP_PKEY* GetPrivateKey(const CertificateParameters* parameters) = 0;
    virtual tString GetCertificateText(const CertificateParameters* parameters) = 0;
    // Appends chain certificates (the caller owns them) to the list.
    virtual bool GetCACertificates(const CertificateParameters* parameters,
                                   std::vector<X509*>& list) = 0;
    virtual DH* GetDHParameters(const CertificateParameters* parameters) = 0;
    virtual tString Describe(const CertificateParameters* parameters) = 0;
};

// Helpers of the sources.
// The value of a key, or null when the map does not hold it.
const std::string* FindParameter(const CertificateParameters* parameters, const char* key);
// One line of the sources to the log hook: format applied to text, at the given level.
void StoreLog(unsigned char level, const char* format, const char* text);
// The ERROR line "\n[ERROR][STORE] <text>".
void StoreError(const char* text);
// "<label><value>] " for each key the map holds, in the order given.
struct DescribedKey {
    const char* key;
    const char* label;
};
tString DescribeParameters(const CertificateParameters* parameters,
                           std::initializer_list<DescribedKey> keys);

// The kind of source a general map asks for.
enum class CertificateAccessKind { None, Default, WinStore, Hsm };

// The factory's decision, with its log lines: the "type" word compared upper-cased, and with
// checkHsm an "hsm" of exactly "1" standing in for a type word that names no kind.
CertificateAccessKind ChooseCertificateAccess(const CertificateParameters* parameters,
                                              bool checkHsm);
// A new configured source of the chosen kind (the caller owns it), or null.
CertificateAccess* CreateCertificateAccess(const CertificateParameters* parameters, bool checkHsm);

// A role map for one certificate (null when all three texts are empty): file parameters, or
// token parameters when the TLS settings have HSM on.
CertificateParameters* MakeCertificateParameters(const tString& certificate, const tString& key,
                                                 const tString& passphrase);
CertificateParameters* MakeDefaultParameters(const tString& certificate, const tString& key,
                                             const tString& passphrase);
CertificateParameters* MakeHsmParameters(const tString& certificate, const tString& key,
                                         const tString& passphrase);

// Section "SSLConfigure" of an INI file already bound to its file into a new record (the caller
// owns it), or null.
CertificateAccessConfiguration* LoadSSLConfigure(tIniFile* ini);
CertificateAccessConfiguration* LoadSSLConfigureDefault(tIniFile* ini);
CertificateAccessConfiguration* LoadSSLConfigureWinStore(tIniFile* ini);
CertificateAccessConfiguration* LoadSSLConfigureHsm(tIniFile* ini);
