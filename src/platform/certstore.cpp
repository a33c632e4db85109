/*
 * Reads certificate stores from a folder tree with OpenSSL and answers the store queries declared
 * in certstore.h. OpenStore finds the location and store folders without regard to case, and
 * LoadFolder decodes each certificate file into a shared CertificateContext: its DER, its DER
 * names, its validity and the path of a sibling .key file. NameToString, the key functions and
 * FindChainsByIssuer work only from those contexts, reparsing the stored DER when they need
 * OpenSSL objects. A KeyProvider from AcquireCertificatePrivateKey goes back through
 * ReleaseKeyProvider, and the key file itself is read only when ExportPkcs8 runs.
 */
#include "platform/certstore.h"

#include "platform/settings.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

namespace platform::certstore {

namespace fs = std::filesystem;

// Holds only the key file's path, so each export reads the file again and sees it as it is at that
// moment.
struct KeyProvider {
    std::string file;
};

namespace {

// A chain longer than this is taken for a loop.
constexpr std::size_t kMaxChainLength = 16;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Reads the whole file. Returns false when the file cannot be opened or a read error sets badbit.
// An empty file gives true with no bytes.
bool ReadBytes(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Input counts as PEM when the marker appears anywhere in it, not only at the start; all other
// input is treated as DER.
bool IsPem(const std::vector<unsigned char>& bytes) {
    static const char kBegin[] = "-----BEGIN ";
    const auto end = bytes.end();
    return std::search(bytes.begin(), end, kBegin, kBegin + sizeof kBegin - 1) != end;
}

// For PEM, only the first certificate block is read. For DER, decoding starts at the first byte.
// Either way the pointer is empty when decoding fails.
X509Ptr Decode(const std::vector<unsigned char>& bytes) {
    X509* certificate = nullptr;
    if (IsPem(bytes)) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (bio != nullptr) certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else {
        const unsigned char* p = bytes.data();
        certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    }
    return X509Ptr(certificate, &X509_free);
}

// Returns an empty vector when encoding fails. Names are later compared byte for byte, so two
// equal names with different encodings never match.
std::vector<unsigned char> NameDer(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    std::vector<unsigned char> bytes;
    if (length > 0) bytes.assign(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// A missing or unparsable time gives FileTime{0, 0}. timegm reads the broken-down fields as UTC.
FileTime ToFileTime(const ASN1_TIME* time) {
    std::tm fields{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return FileTime{0, 0};
    return FileTimeFromUnix(static_cast<std::int64_t>(timegm(&fields)));
}

// The extension is compared without case, so "A.PEM" counts. A file with no extension never does.
bool CertificateFile(const fs::path& path) {
    std::string extension = path.extension().string();
    for (const char* known : {".pem", ".crt", ".cer", ".der"}) {
        if (strcasecmp(extension.c_str(), known) == 0) return true;
    }
    return false;
}

// The entry of a folder whose name matches without case, or an empty path.
fs::path FindFolder(const fs::path& parent, const std::string& name) {
    // A directory error ends the scan and gives the same empty path as not finding the name. When
    // several folders differ only in case, the first in directory order wins.
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && strcasecmp(it->path().filename().c_str(), name.c_str()) == 0)
            return it->path();
    }
    return fs::path();
}

std::vector<Certificate> LoadFolder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && CertificateFile(it->path())) files.push_back(it->path());
    }
    // Sorting the full paths gives file-name order, since every file lives in the same folder.
    std::sort(files.begin(), files.end());
    std::vector<Certificate> certificates;
    for (const fs::path& file : files) {
        auto context = std::make_shared<CertificateContext>();
        std::vector<unsigned char> bytes;
        if (!ReadBytes(file.string(), bytes)) continue;
        X509Ptr certificate = Decode(bytes);
        // Files that cannot be read or decoded are skipped, and their context is dropped.
        if (!certificate) continue;
        unsigned char* der = nullptr;
        // Re-encoding makes `encoded` plain DER even for PEM input, and it holds only the
        // certificate's own bytes.
        const int length = i2d_X509(certificate.get(), &der);
        if (length <= 0) continue;
        context->encoded.assign(der, der + length);
        OPENSSL_free(der);
        context->subjectName = NameDer(X509_get_subject_name(certificate.get()));
        context->issuerName = NameDer(X509_get_issuer_name(certificate.get()));
        context->notBefore = ToFileTime(X509_get0_notBefore(certificate.get()));
        context->notAfter = ToFileTime(X509_get0_notAfter(certificate.get()));
        context->file = file.string();
        // For example, "server.pem" looks for "server.key". The files "a.pem" and "a.crt" would
        // share "a.key".
        fs::path key = file;
        key.replace_extension(".key");
        if (fs::is_regular_file(key, error)) context->keyFile = key.string();
        certificates.push_back(std::move(context));
    }
    return certificates;
}

X509Ptr Parse(const CertificateContext& context) {
    const unsigned char* p = context.encoded.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(context.encoded.size())), &X509_free);
}

// The chain of an end certificate through the issuers among the candidates.
SimpleChain BuildChain(const Certificate& end, const std::vector<Certificate>& candidates) {
    // The chain starts at the end certificate. Each step appends the candidate whose subject DER
    // equals the current issuer DER and which X509_check_issued accepts. A candidate already in
    // the chain is skipped, so a cycle A→B→A stops, and the length is capped at kMaxChainLength
    // entries.
    SimpleChain chain{end};
    while (chain.size() < kMaxChainLength) {
        const Certificate& current = chain.back();
        // Self-signed is decided by name equality alone, without checking the signature.
        if (current->issuerName == current->subjectName) break; // self-signed: the root
        X509Ptr subject = Parse(*current);
        Certificate issuer;
        for (const Certificate& candidate : candidates) {
            if (candidate->subjectName != current->issuerName) continue;
            if (std::find(chain.begin(), chain.end(), candidate) != chain.end()) continue;
            X509Ptr parsed = Parse(*candidate);
            if (subject && parsed && X509_check_issued(parsed.get(), subject.get()) == X509_V_OK) {
                issuer = candidate;
                break;
            }
        }
        if (!issuer) break;
        chain.push_back(issuer);
    }
    return chain;
}

} // namespace

Store::Store(std::uint32_t location, std::string folder, std::vector<Certificate> certificates)
    : location_(location), folder_(std::move(folder)), certificates_(std::move(certificates)) {}

const char* LocationFolder(std::uint32_t location) {
    switch (location) {
    case kLocationCurrentUser:
        return "CurrentUser";
    case kLocationLocalMachine:
        return "LocalMachine";
    case kLocationServices:
        return "Services";
    case kLocationUsers:
        return "Users";
    default:
        return "";
    }
}

std::unique_ptr<Store> OpenStore(std::uint32_t location, const std::string& name,
                                 std::uint32_t& error, const std::string& root) {
    // An explicit root wins over the setting. When both are empty, the result is
    // kErrorPathNotFound.
    const std::string base = !root.empty() ? root : Setting(kRootSetting).value_or("");
    const char* locationName = LocationFolder(location);
    // The location is checked before the root, so an unknown location gives 87 even when no root
    // is configured.
    if (*locationName == '\0') {
        error = kErrorInvalidParameter;
        return nullptr;
    }
    if (base.empty()) {
        error = kErrorPathNotFound;
        return nullptr;
    }
    const fs::path locationFolder = FindFolder(base, locationName);
    if (locationFolder.empty()) {
        error = kErrorPathNotFound;
        return nullptr;
    }
    // An empty store name gives kErrorFileNotFound without searching.
    const fs::path storeFolder = name.empty() ? fs::path() : FindFolder(locationFolder, name);
    if (storeFolder.empty()) {
        error = kErrorFileNotFound;
        return nullptr;
    }
    error = 0;
    // Certificates are loaded once, at open. Later changes to the folder are not seen by this
    // Store.
    return std::make_unique<Store>(location, storeFolder.string(), LoadFolder(storeFolder));
}

std::uint32_t NameToString(const CertificateContext& certificate, int which, char* buffer,
                           std::uint32_t size) {
    const std::vector<unsigned char>& der =
        which == 0 ? certificate.subjectName : certificate.issuerName;
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (name == nullptr) return 0;
    std::string text;
    // Entries that share an RDN set index are joined by " + ", others by ", ". Only the values are
    // written, never the attribute types. For example, CN=a then O=b gives "a, b".
    int previousSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        const int set = X509_NAME_ENTRY_set(entry);
        if (i > 0) text += set == previousSet ? " + " : ", ";
        previousSet = set;
        // When a value fails UTF-8 conversion, its separator is still written but no text follows
        // it.
        if (length > 0) text.append(reinterpret_cast<const char*>(utf8), length);
        OPENSSL_free(utf8);
    }
    X509_NAME_free(name);
    // The count includes the terminating zero. For example, "a, b" needs 5.
    const std::uint32_t needed = static_cast<std::uint32_t>(text.size() + 1);
    if (buffer == nullptr) return needed;
    // A size of 0 writes nothing and returns 0, the same result as a failure.
    if (size == 0) return 0;
    // The text is truncated to fit. For example, "a, b" with size 3 copies "a," and returns 3.
    const std::uint32_t copied = std::min(needed - 1, size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied + 1;
}

KeyProvider* AcquireCertificatePrivateKey(const CertificateContext& certificate) {
    if (certificate.keyFile.empty()) return nullptr;
    // The caller owns the returned provider and must pass it to ReleaseKeyProvider.
    return new KeyProvider{certificate.keyFile};
}

bool ExportPkcs8(KeyProvider* provider, unsigned char* buffer, std::uint32_t* size) {
    if (provider == nullptr || size == nullptr) return false;
    std::vector<unsigned char> bytes;
    // The key is a secret: no copy of it stays behind in freed memory.
    struct Wipe {
        std::vector<unsigned char>& bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    } wipe{bytes};
    // An unreadable or empty key file fails. The Wipe guard still clears whatever was read.
    if (!ReadBytes(provider->file, bytes) || bytes.empty()) return false;
    if (IsPem(bytes)) {
        // The DER inside the first PEM block, whatever it calls itself: the caller decodes it.
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        // PEM_read_bio takes the first PEM block of any type and gives its decoded body.
        const bool read = bio != nullptr && PEM_read_bio(bio, &name, &header, &data, &length) == 1;
        BIO_free(bio);
        // The PEM text is cleared before `bytes` is reassigned, so the old buffer holds no key
        // material.
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (read) bytes.assign(data, data + length);
        OPENSSL_free(name);
        OPENSSL_free(header);
        if (data != nullptr) OPENSSL_clear_free(data, static_cast<std::size_t>(length));
        if (!read) return false;
    }
    const std::uint32_t needed = static_cast<std::uint32_t>(bytes.size());
    if (buffer == nullptr) {
        *size = needed;
        return true;
    }
    // When the buffer is too small, nothing is written: *size receives the needed size and the
    // call returns false.
    if (*size < needed) {
        *size = needed;
        return false;
    }
    std::memcpy(buffer, bytes.data(), needed);
    *size = needed;
    return true;
}

void ReleaseKeyProvider(KeyProvider* provider) {
    delete provider;
}

std::vector<ChainContext> FindChainsByIssuer(const Store& store,
                                             const std::vector<unsigned char>& issuerName) {
    // Every certificate of the location's stores may be an issuer.
    std::vector<Certificate> candidates;
    // The store folder's parent is the location folder. Sibling store folders are loaded from disk
    // again, while this store reuses its already-loaded certificates.
    const fs::path locationFolder = fs::path(store.Folder()).parent_path();
    std::error_code error;
    for (fs::directory_iterator it(locationFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_directory(error)) continue;
        if (it->path() == fs::path(store.Folder())) {
            candidates.insert(candidates.end(), store.Certificates().begin(),
                              store.Certificates().end());
        } else {
            std::vector<Certificate> more = LoadFolder(it->path());
            candidates.insert(candidates.end(), more.begin(), more.end());
        }
    }
    std::vector<ChainContext> found;
    for (const Certificate& end : store.Certificates()) {
        // Only certificates with a key file are taken as end certificates.
        if (end->keyFile.empty()) continue;
        SimpleChain chain = BuildChain(end, candidates);
        // Any member of the chain may match, the end certificate included. For example, with
        // end→intermediate→self-signed root, the root's own name matches, because the root's
        // issuer is itself.
        const bool matches = std::any_of(chain.begin(), chain.end(), [&](const Certificate& c) {
            return c->issuerName == issuerName;
        });
        // Each context holds exactly one simple chain.
        if (matches) found.push_back(ChainContext{{std::move(chain)}});
    }
    return found;
}

} // namespace platform::certstore
