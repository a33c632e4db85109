/*
 * Shared helpers of the certificate sources, plus the factory: ChooseCertificateAccess turns a
 * general map's "type" word, or with checkHsm an "hsm" of "1", into a kind, and
 * CreateCertificateAccess makes that source and keeps it only if its Configure accepts the map.
 * The Make*Parameters functions build the role maps that sources read with FindParameter.
 */
#include "lib_ssl/certificate_access.h"

#include "lib_base/logmsg.h"
#include "lib_ssl/certificate_access_default.h"
#include "lib_ssl/certificate_access_hsm.h"
#include "lib_ssl/certificate_access_winstore.h"
#include "lib_ssl/ssl.h"

#include <cctype>

namespace {

// Each char is cast to unsigned char because std::toupper on a negative value other than EOF is
// undefined; working on a copy leaves the map's word untouched.
std::string UpperC(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// The map is dereferenced unchecked, so it must not be null; the returned pointer stays valid
// while the entry stays in the map.
const std::string* FindParameter(const CertificateParameters* parameters, const char* key) {
    const auto it = parameters->find(key);
    return it == parameters->end() ? nullptr : &it->second;
}

void StoreLog(unsigned char level, const char* format, const char* text) {
    logmsg("logmsg", LOG_FACILITY_LOCAL0, level, -1, nullptr, nullptr, nullptr, format, text);
}

void StoreError(const char* text) {
    StoreLog(LOG_LEVEL_ERROR, "\n[ERROR][STORE] %s", text);
}

// A null map, or one holding none of the keys, gives empty text; with label "[SLOT:" and slot "3"
// the piece is "[SLOT:3] ".
tString DescribeParameters(const CertificateParameters* parameters,
                           std::initializer_list<DescribedKey> keys) {
    tString text;
    if (parameters == nullptr) return text;
    for (const DescribedKey& key : keys) {
        if (const std::string* value = FindParameter(parameters, key.key)) {
            text.AppendChars(key.label);
            text.AppendChars(value->c_str());
            text.AppendChars("] ");
        }
    }
    return text;
}

CertificateAccess::~CertificateAccess() = default;

bool CertificateAccess::Check(const CertificateParameters*) {
    return false;
}

// Accepting every map here means CreateCertificateAccess keeps any source that does not override
// Configure.
bool CertificateAccess::Configure(const CertificateParameters*) {
    return true;
}

CertificateParameters* CertificateAccess::GetConfiguration() {
    return nullptr;
}

bool CertificateAccess::HasPrivateKey(const CertificateParameters*) {
    return true;
}

CertificateAccessKind ChooseCertificateAccess(const CertificateParameters* parameters,
                                              bool checkHsm) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return CertificateAccessKind::None;
    }
    const auto hsm = parameters->find("hsm");
    const bool tokenOverride = checkHsm && hsm != parameters->end() && hsm->second == "1";
    const auto type = parameters->find("type");
    // The type check comes before the override, so a map with hsm "1" but no type still gives
    // None.
    if (type == parameters->end()) {
        StoreError("Configuration parameter \"type\" null.\n");
        return CertificateAccessKind::None;
    }
    // Only the TLS client asks for the override, and the configuration reader gives its client
    // roles token parameters whenever it sets "hsm": the token source is the one that can read
    // them, whatever the type word says.
    if (tokenOverride) return CertificateAccessKind::Hsm;
    // Upper-casing makes "winstore" and "WinStore" both pick WinStore; any other word, an empty
    // one included, is logged and gives None.
    const std::string word = UpperC(type->second);
    if (word == "DEFAULT") return CertificateAccessKind::Default;
    if (word == "WINSTORE") return CertificateAccessKind::WinStore;
    if (word == "HSM") return CertificateAccessKind::Hsm;
    StoreError("Configuration parameter \"type\" invalid.\n");
    return CertificateAccessKind::None;
}

CertificateAccess* CreateCertificateAccess(const CertificateParameters* parameters, bool checkHsm) {
    CertificateAccess* access = nullptr;
    switch (ChooseCertificateAccess(parameters, checkHsm)) {
    case CertificateAccessKind::Default:
        access = new CertificateAccessDefault();
        break;
    case CertificateAccessKind::WinStore:
        access = new CertificateAccessWinStore();
        break;
    case CertificateAccessKind::Hsm:
        access = new CertificateAccessHsm();
        break;
    case CertificateAccessKind::None:
        return nullptr;
    }
    // A refused source is deleted here, so the caller gets either a configured source or null and
    // never frees a failed one.
    if (!access->Configure(parameters)) {
        delete access;
        return nullptr;
    }
    return access;
}

CertificateParameters* MakeDefaultParameters(const tString& certificate, const tString& key,
                                             const tString& passphrase) {
    // One non-empty text is enough for a map; empty ones are kept as empty values, and the single
    // passphrase goes to both the certificate and the key.
    if (certificate.Length() == 0 && key.Length() == 0 && passphrase.Length() == 0) return nullptr;
    auto* map = new CertificateParameters();
    (*map)["type"] = "DEFAULT";
    (*map)["cert.filename"] = certificate.c_str();
    (*map)["key.filename"] = key.c_str();
    (*map)["cert.password"] = passphrase.c_str();
    (*map)["key.password"] = passphrase.c_str();
    return map;
}

CertificateParameters* MakeHsmParameters(const tString& certificate, const tString& key,
                                         const tString& passphrase) {
    // The certificate, key and passphrase texts become the token's slot, key and pin.
    if (certificate.Length() == 0 && key.Length() == 0 && passphrase.Length() == 0) return nullptr;
    auto* map = new CertificateParameters();
    (*map)["type"] = "HSM";
    (*map)["slot"] = certificate.c_str();
    (*map)["key"] = key.c_str();
    (*map)["pin"] = passphrase.c_str();
    return map;
}

CertificateParameters* MakeCertificateParameters(const tString& certificate, const tString& key,
                                                 const tString& passphrase) {
    if (!GetSSLConfiguration()->Hsm()) return MakeDefaultParameters(certificate, key, passphrase);
    CertificateParameters* map = MakeHsmParameters(certificate, key, passphrase);
    // The "hsm" marker lets ChooseCertificateAccess with checkHsm pick the token source whatever
    // the type; a null map from all-empty texts gets no marker.
    if (map != nullptr) (*map)["hsm"] = "1";
    return map;
}
