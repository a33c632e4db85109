/*
 * Finds one certificate in a platform certificate store by subject name, optionally narrowed by
 * issuer. It serves that certificate as an X509, as PEM text, with its exported private key, or
 * with the certificates of chains through its issuer. Configure sets the store name and location
 * once. Each getter then opens the store, lets an OpenedStore guard close it on every return, and
 * searches with FindCertificate, which insists on a single match that is valid now. StringTemp is
 * the scratch buffer that GetNameString uses for name text.
 */
#include "lib_ssl/certificate_access_winstore.h"

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace store = platform::certstore;

namespace {

constexpr const char* kSourceName = "lib_ssl/certificateaccesswinstore";

// The ERROR form with a line end of its own.
void StoreErrorLine(const char* text) {
    StoreLog(LOG_LEVEL_ERROR, "\n[ERROR][STORE] %s\n", text);
}

void StoreWarn(const char* text) {
    StoreLog(LOG_LEVEL_WARN, "\n[WARN ][STORE] %s", text);
}

struct Location {
    const char* read;
    const char* written;
    std::uint32_t flags;
};

// Each entry pairs the upper-case form matched on input, the form written back by
// GetConfiguration, and the store's location flag.
const Location kLocations[] = {
    {"CURRENTUSER", "CurrentUser", store::kLocationCurrentUser},
    {"LOCALMACHINE", "LocalMachine", store::kLocationLocalMachine},
    {"SERVICES", "Services", store::kLocationServices},
    {"USERS", "Users", store::kLocationUsers},
};

std::uint32_t LocationOf(tString name) {
    // The match ignores surrounding spaces and case: " localMachine " becomes "LOCALMACHINE" and
    // matches; an unknown name gives 0, which Configure rejects.
    name.Trim();
    name.Upper();
    for (const Location& location : kLocations) {
        if (name == location.read) return location.flags;
    }
    return 0;
}

const char* LocationName(std::uint32_t flags) {
    for (const Location& location : kLocations) {
        if (location.flags == flags) return location.written;
    }
    return "";
}

std::int64_t Ticks(const platform::FileTime& t) {
    // Joins the two 32-bit halves into one 64-bit count, so the validity ends compare as single
    // integers.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.highDateTime) << 32) |
                                     t.lowDateTime);
}

X509* DecodeCertificate(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    // d2i_X509 advances the pointer it is given, so it gets a local copy; a malformed encoding
    // gives null.
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// Closes the source's store when an operation that opened it returns.
class OpenedStore {
public:
    explicit OpenedStore(CertificateAccessWinStore& source) : source_(source) {}
    // Constructed before OpenStore is called, so the store also closes when opening failed or a
    // later step returns early.
    ~OpenedStore() { source_.CloseStore(); }
    OpenedStore(const OpenedStore&) = delete;
    OpenedStore& operator=(const OpenedStore&) = delete;

private:
    CertificateAccessWinStore& source_;
};

// The subject of a role map; a missing one is a broken configuration, raised as an assertion.
tString RequiredSubject(const CertificateParameters* parameters) {
    const std::string* subject = FindParameter(parameters, "subject");
    if (subject == nullptr) {
        AssertThrow(kSourceName, __LINE__,
                    "Parameter \"subject\" not found. Please refer to the documentation.", false);
    }
    return tString(subject->c_str());
}

tString Issuer(const CertificateParameters* parameters) {
    const std::string* issuer = FindParameter(parameters, "issuer");
    return tString(issuer != nullptr ? issuer->c_str() : "");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// StringTemp

StringTemp::~StringTemp() {
    Free();
}

char* StringTemp::GetBuffer(int size) {
    // A request below the capacity reuses the current buffer; a request of 255 is not below the
    // initial 255, so it already moves to the heap.
    if (size < capacity_) return Get();
    // An earlier heap buffer is released before the new one replaces it, and its contents are not
    // carried over.
    if (owned_) std::free(heap_);
    heap_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(size > 0 ? size : 1)));
    owned_ = heap_ != nullptr;
    capacity_ = heap_ != nullptr ? size : 255;
    return Get();
}

void StringTemp::Free() {
    if (owned_) std::free(heap_);
    heap_ = nullptr;
    owned_ = false;
    // Returns to the inline buffer and its capacity.
    capacity_ = 255;
}

// ---------------------------------------------------------------------------------------------
// The source

CertificateAccessWinStore::CertificateAccessWinStore() : cPath("MY") {}

CertificateAccessWinStore::~CertificateAccessWinStore() {
    CloseStore();
}

bool CertificateAccessWinStore::Configure(const CertificateParameters* parameters) {
    // Cleared before any check, so a failed Configure leaves no path and OpenStore then refuses to
    // connect.
    cPath.Clear();
    const std::string* path = parameters != nullptr ? FindParameter(parameters, "path") : nullptr;
    if (path == nullptr) {
        StoreError("Parameter cPath null.\n");
        return false;
    }
    // Without "system" the current location stays, which is LocalMachine unless set before.
    std::uint32_t location = dwStoreLocation;
    if (const std::string* system = FindParameter(parameters, "system"))
        location = LocationOf(tString(system->c_str()));
    if (location == 0) {
        StoreError("System store not identified.\n");
        return false;
    }
    // The location changes only when the map is accepted.
    dwStoreLocation = location;
    cPath.AssignChars(path->c_str());
    return true;
}

CertificateParameters* CertificateAccessWinStore::GetConfiguration() {
    // A newly allocated map that the caller frees, holding the path and the written location name.
    return new CertificateParameters{{"path", cPath.c_str()},
                                     {"system", LocationName(dwStoreLocation)}};
}

bool CertificateAccessWinStore::OpenStore() {
    if (cPath.Length() == 0) {
        StoreError("Attempt to connect without a store path configured.\n");
        return false;
    }
    std::uint32_t error = 0;
    // On failure hStore stays null and the platform's error code is logged in hexadecimal.
    hStore = store::OpenStore(dwStoreLocation, cPath.c_str(), error);
    if (hStore == nullptr) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][STORE] %s [0x%08x]\n", "Store opening error", error);
        return false;
    }
    return true;
}

void CertificateAccessWinStore::CloseStore() {
    hStore.reset();
}

bool CertificateAccessWinStore::GetNameString(const Certificate& certificate, int which,
                                              tString& text) {
    // Two calls: the first, with no buffer, returns the size needed, and the second fills a buffer
    // of that size; 0 from either means failure. which is 0 for the subject name and 1 for the
    // issuer name.
    const std::uint32_t size = store::NameToString(*certificate, which, nullptr, 0);
    if (size == 0) return false;
    StringTemp buffer;
    char* place = buffer.GetBuffer(static_cast<int>(size));
    if (place == nullptr || store::NameToString(*certificate, which, place, size) == 0)
        return false;
    // Copied out before the buffer's destructor frees any heap memory.
    text.AssignChars(place);
    return true;
}

bool CertificateAccessWinStore::GetSubjectName(const Certificate& certificate, tString& text) {
    return GetNameString(certificate, 0, text);
}

bool CertificateAccessWinStore::GetIssuerName(const Certificate& certificate, tString& text) {
    return GetNameString(certificate, 1, text);
}

bool CertificateAccessWinStore::IsTimeValid(const Certificate& certificate,
                                            const platform::FileTime& now) {
    const std::int64_t at = Ticks(now);
    return Ticks(certificate->notBefore) <= at && at <= Ticks(certificate->notAfter);
}

bool CertificateAccessWinStore::IsTimeValid(const Certificate& certificate) {
    // Converts the current Unix time to the store's time form before comparing.
    return IsTimeValid(certificate, platform::FileTimeFromUnix(std::time(nullptr)));
}

CertificateAccessWinStore::Certificate
CertificateAccessWinStore::FindCertificate(const tString& subject, const tString& issuer) {
    if (subject.Length() == 0) {
        StoreErrorLine("Parameter subjectName NULL when searching for certificate");
        return nullptr;
    }
    // Nothing is found while the store is closed.
    if (hStore == nullptr) return nullptr;
    Certificate kept;
    // Every certificate is checked, so that a second match can be detected. A certificate is
    // skipped when its subject cannot be read, differs, or is not valid now. The issuer filter
    // applies only when an issuer was given and the certificate's issuer name reads, so an
    // unreadable issuer does not exclude a certificate.
    for (const Certificate& certificate : hStore->Certificates()) {
        tString name;
        if (!GetSubjectName(certificate, name) || !(name == subject.c_str()) ||
            !IsTimeValid(certificate))
            continue;
        tString issuerName;
        if (issuer.Length() > 0 && GetIssuerName(certificate, issuerName) &&
            !(issuerName == issuer.c_str()))
            continue;
        // Example: two valid certificates with the same subject and no issuer given yield null;
        // naming the issuer of one of them selects it.
        if (kept != nullptr) {
            StoreError("Certificate selection criteria do not determine a single certificate.\n");
            return nullptr;
        }
        kept = certificate;
    }
    return kept;
}

X509* CertificateAccessWinStore::GetCertificate(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return nullptr;
    }
    const tString subject = RequiredSubject(parameters);
    OpenedStore opened(*this);
    if (!OpenStore()) {
        StoreError("Storage not connected.\n");
        return nullptr;
    }
    // The X509 is decoded from the certificate's DER bytes and belongs to the caller; a decode
    // failure only warns and returns null.
    const Certificate found = FindCertificate(subject, Issuer(parameters));
    if (found == nullptr) return nullptr;
    X509* certificate = DecodeCertificate(found->encoded);
    if (certificate == nullptr)
        StoreWarn(
            "X509 convertion error Check if the original certificate can be read like X509.\n");
    return certificate;
}

EVP_PKEY* CertificateAccessWinStore::GetPrivateKey(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Parameter \"pmapParam\" null.\n");
        return nullptr;
    }
    // Unlike the other getters, a missing subject here is reported through StoreError and returns
    // null, with no assertion raised.
    const std::string* subject = FindParameter(parameters, "subject");
    if (subject == nullptr) {
        StoreError("Parameter \"subject\" null.\n");
        return nullptr;
    }
    OpenedStore opened(*this);
    if (!OpenStore()) {
        StoreError("Storage not connected.\n");
        return nullptr;
    }
    const Certificate found = FindCertificate(tString(subject->c_str()), Issuer(parameters));
    if (found == nullptr) return nullptr;

    // Null when the store gives no usable private key for the certificate; once acquired, the
    // provider is released at the end on every path.
    store::KeyProvider* provider = store::AcquireCertificatePrivateKey(*found);
    if (provider == nullptr) {
        StoreError("Private key can not be exported.\n");
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    std::uint32_t size = 0;
    // Two calls: the first, with no buffer, sets size, and the second exports into a buffer of
    // that size and may update size, which then bounds the decode.
    if (!store::ExportPkcs8(provider, nullptr, &size)) {
        StoreError("Error in private key export for buffer size identification.\n");
    } else {
        std::vector<unsigned char> der(size);
        if (!store::ExportPkcs8(provider, der.data(), &size)) {
            StoreError("Error exporting private key to allocated buffer.\n");
        } else {
            const unsigned char* p = der.data();
            // d2i_AutoPrivateKey works out the key type from the PKCS#8 DER itself; the key
            // belongs to the caller.
            key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(size));
            if (key == nullptr) StoreError("Private key incompatible with API conversion.\n");
        }
        // The exported key is a secret: nothing of it stays behind in freed memory.
        OPENSSL_cleanse(der.data(), der.size());
    }
    store::ReleaseKeyProvider(provider);
    return key;
}

tString CertificateAccessWinStore::GetCertificateText(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return tString();
    }
    const tString subject = RequiredSubject(parameters);
    OpenedStore opened(*this);
    if (!OpenStore()) {
        StoreError("Storage not connected.\n");
        return tString();
    }
    const Certificate found = FindCertificate(subject, Issuer(parameters));
    if (found == nullptr) return tString();
    tString text;
    // A null certificate or BIO, or a failed write, leaves length at 0 and produces only a
    // warning.
    X509* certificate = DecodeCertificate(found->encoded);
    BIO* memory = BIO_new(BIO_s_mem());
    char* data = nullptr;
    long length = 0;
    if (certificate != nullptr && memory != nullptr && PEM_write_bio_X509(memory, certificate) == 1)
        length = BIO_get_mem_data(memory, &data);
    // data points into the BIO's own memory, so the text is copied before BIO_free releases it.
    if (length > 0)
        text = tString(data, static_cast<int>(length));
    else
        StoreWarn("Error converting certificate to string.\n");
    BIO_free(memory);
    X509_free(certificate);
    return text;
}

bool CertificateAccessWinStore::GetCACertificates(const CertificateParameters* parameters,
                                                  std::vector<X509*>& list) {
    if (parameters == nullptr) {
        StoreErrorLine("Configuration parameter null.");
        return false;
    }
    const tString subject = RequiredSubject(parameters);
    OpenedStore opened(*this);
    if (!OpenStore()) {
        StoreErrorLine("Storage not connected.");
        return false;
    }
    const Certificate found = FindCertificate(subject, Issuer(parameters));
    if (found == nullptr) return false;
    // Uses the store that opened still keeps open. Chains are looked up by the found certificate's
    // issuer name, and every element of every simple chain is decoded and appended. Elements that
    // fail to decode are warned about and skipped; the caller owns each X509 added.
    for (const store::ChainContext& context :
         store::FindChainsByIssuer(*hStore, found->issuerName)) {
        for (const store::SimpleChain& chain : context.chains) {
            for (const Certificate& element : chain) {
                if (X509* certificate = DecodeCertificate(element->encoded))
                    list.push_back(certificate);
                else
                    StoreWarn("X509 convertion error Check if the original certificate can be "
                              "read like X509.\n");
            }
        }
    }
    return true;
}

DH* CertificateAccessWinStore::GetDHParameters(const CertificateParameters*) {
    return nullptr;
}

tString CertificateAccessWinStore::Describe(const CertificateParameters* parameters) {
    return DescribeParameters(parameters, {{"type", "Type:["},
                                           {"path", "Path:["},
                                           {"system", "System:["},
                                           {"subject", "Subject:["},
                                           {"issuer", "Issuer:["}});
}
