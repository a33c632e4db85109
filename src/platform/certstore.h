// Certificate stores in place of the system's: a folder tree of our own under a root named by a
// setting, giving what the store certificate source expects of a store (open by location and
// name, enumerate, subject and issuer names, validity, private-key export, chains by issuer).
//
//   <root>/<location>/<store name>/<certificate files>
//
// Locations are the folders "CurrentUser", "LocalMachine", "Services" and "Users"; location and
// store names are matched without case. A store folder holds one certificate per file (PEM or
// DER, named *.pem, *.crt, *.cer or *.der; the first certificate of a PEM file counts), and the
// private key that goes with a certificate, when the store has it, in a file of the same name
// ending in .key (unencrypted PKCS#8 or PKCS#1, PEM or DER). Chains are built from the
// certificates of every store of the location, as the system builds them from its CA and root
// stores.
#pragma once

#include "platform/filetime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::certstore {

// The root folder of the stores.
inline constexpr char kRootSetting[] = "NEXAL_CERT_STORE";

// Store locations, with their system flag values.
enum : std::uint32_t {
    kLocationCurrentUser = 0x10000,
    kLocationLocalMachine = 0x20000,
    kLocationServices = 0x50000,
    kLocationUsers = 0x60000,
};

// Error codes of OpenStore, in the system's numbering.
enum : std::uint32_t {
    kErrorFileNotFound = 2,     // no store of that name
    kErrorPathNotFound = 3,     // no root folder configured, or no folder for the location
    kErrorInvalidParameter = 87 // a location that is none of the four
};

// One certificate of a store (a certificate context): its DER encoding and what goes with it.
struct CertificateContext {
    std::vector<unsigned char> encoded;
    std::vector<unsigned char> subjectName; // DER
    std::vector<unsigned char> issuerName;  // DER
    FileTime notBefore;
    FileTime notAfter;
    std::string file;    // where it was read from
    std::string keyFile; // its private key, or empty
};
// A reference to a store's certificate: copying it duplicates the context, dropping it frees it.
using Certificate = std::shared_ptr<const CertificateContext>;

// The certificates of one chain, from the end certificate up to its root (or as far as the
// issuers could be found).
using SimpleChain = std::vector<Certificate>;
// One chain found for an end certificate; a context may hold several simple chains.
struct ChainContext {
    std::vector<SimpleChain> chains;
};

class Store {
public:
    Store(std::uint32_t location, std::string folder, std::vector<Certificate> certificates);
    // In file-name order.
    const std::vector<Certificate>& Certificates() const { return certificates_; }
    std::uint32_t Location() const { return location_; }
    const std::string& Folder() const { return folder_; }

private:
    std::uint32_t location_;
    std::string folder_;
    std::vector<Certificate> certificates_;
};

// The name of a location's folder ("" for flags that name none).
const char* LocationFolder(std::uint32_t location);

// Opens a store read-only; null with the error code in `error`. The root comes from the setting
// unless one is given.
std::unique_ptr<Store> OpenStore(std::uint32_t location, const std::string& name,
                                 std::uint32_t& error, const std::string& root = std::string());

// The subject (which 0) or issuer (which 1) of a certificate as a simple name: the values of its
// attributes in their encoded order, joined by ", " (values of one multi-valued part by " + ").
// With a null buffer: the size the text needs, its terminating zero included. Otherwise writes
// at most `size` bytes, terminated, and returns the bytes written with the zero; 0 on failure.
std::uint32_t NameToString(const CertificateContext& certificate, int which, char* buffer,
                           std::uint32_t size);

// The private key of a certificate: a provider handle, or null when the store has no key for it.
struct KeyProvider;
KeyProvider* AcquireCertificatePrivateKey(const CertificateContext& certificate);
// The key as PKCS#8 DER. With a null buffer, *size receives the size; otherwise the bytes are
// written when *size is large enough. False on failure.
bool ExportPkcs8(KeyProvider* provider, unsigned char* buffer, std::uint32_t* size);
void ReleaseKeyProvider(KeyProvider* provider);

// Chains of the store's certificates that have a private key and whose chain holds a certificate
// issued by `issuerName` (DER), one context per end certificate, in the store's order.
std::vector<ChainContext> FindChainsByIssuer(const Store& store,
                                             const std::vector<unsigned char>& issuerName);

} // namespace platform::certstore
