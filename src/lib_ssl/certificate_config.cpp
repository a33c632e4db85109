// The reader of the INI section "SSLConfigure" into a certificate configuration record.
#include "lib_base/inifile.h"
#include "lib_base/logmsg.h"
#include "lib_ssl/certificate_access.h"

#include <memory>

namespace {

constexpr const char* kSection = "SSLConfigure";

// The complete line of the file and token readers for a missing INI file (code page 1252).
void NullIniLine() {
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
           "\n[ERROR][STORE] Parametro de configura\xE7\xE3o nulo.\n");
}

// Reads one key of the SSLConfigure section into a fresh tString; defaultValue is what GetString
// is given for a missing key, so most callers get an empty string when the key is absent.
tString Read(tIniFile* ini, const char* key, const char* defaultValue = "") {
    tString value;
    ini->GetString(kSection, key, defaultValue, value);
    return value;
}

// One role: the gate key names the first entry; the others are read only when it has a value,
// and every entry is set only when its value is not empty.
struct RoleKeys {
    const char* gate;
    const char* second;
    const char* third;
};

// Fills one role's parameters from three INI keys. With no gate value the role is left untouched.
// For example, CertificateServer=a.pem, an empty KeyServer and PassPhrase=x give
// cert.filename=a.pem, cert.password=x and key.password=x, with no key.filename entry.
// thirdAlsoName lets one INI value feed two parameter names.
void ReadRole(tIniFile* ini, CertificateParameters& role, const RoleKeys& keys,
              const char* gateName, const char* secondName, const char* thirdName,
              const char* thirdAlsoName = nullptr) {
    const tString gate = Read(ini, keys.gate);
    if (gate.Length() == 0) return;
    role[gateName] = gate.c_str();
    const tString second = Read(ini, keys.second);
    if (second.Length() > 0) role[secondName] = second.c_str();
    const tString third = Read(ini, keys.third);
    if (third.Length() > 0) {
        role[thirdName] = third.c_str();
        if (thirdAlsoName != nullptr) role[thirdAlsoName] = third.c_str();
    }
}

} // namespace

// Returns null only for a null ini. Otherwise it returns a record allocated with new that the
// caller must delete, typed DEFAULT in both accessType and parameters, with each of the four roles
// read by ReadRole.
CertificateAccessConfiguration* LoadSSLConfigureDefault(tIniFile* ini) {
    if (ini == nullptr) {
        NullIniLine();
        return nullptr;
    }
    auto* record = new CertificateAccessConfiguration();
    record->accessType = "DEFAULT";
    record->parameters["type"] = "DEFAULT";
    // These parameter names are shared by every role. The pass phrase is written under both
    // password names, so cert and key always get the same one.
    const char* f[] = {"cert.filename", "key.filename", "cert.password", "key.password"};
    ReadRole(ini, record->server, {"CertificateServer", "KeyServer", "PassPhrase"}, f[0], f[1],
             f[2], f[3]);
    ReadRole(ini, record->secondServer,
             {"SecondCertificateServer", "SecondKeyServer", "SecondPassPhrase"}, f[0], f[1], f[2],
             f[3]);
    ReadRole(ini, record->client, {"CertificateClient", "KeyClient", "PassPhrase"}, f[0], f[1],
             f[2], f[3]);
    // Both client roles take their pass phrase from "PassPhrase".
    ReadRole(ini, record->secondClient,
             {"SecondCertificateClient", "SecondKeyClient", "PassPhrase"}, f[0], f[1], f[2], f[3]);
    return record;
}

// AccessPath and AccessSystem are both required. When either is empty the record still comes back
// non-null, with accessType WINSTORE but no parameters and no roles, after a StoreError line.
CertificateAccessConfiguration* LoadSSLConfigureWinStore(tIniFile* ini) {
    if (ini == nullptr) {
        StoreError("Configuration parameter null.\n");
        return nullptr;
    }
    auto* record = new CertificateAccessConfiguration();
    record->accessType = "WINSTORE";
    const tString path = Read(ini, "AccessPath");
    if (path.Length() == 0) {
        StoreError("Configuration parameter [SSLConfigure] AccessPath null.\n");
        return record;
    }
    const tString system = Read(ini, "AccessSystem");
    if (system.Length() == 0) {
        StoreError("Configuration parameter [SSLConfigure] AccessSystem null.\n");
        return record;
    }
    record->parameters["type"] = "WINSTORE";
    record->parameters["path"] = path.c_str();
    record->parameters["system"] = system.c_str();
    // Roles are read only once both access parameters are present, and each role is gated on its
    // subject key.
    ReadRole(ini, record->server, {"SubjectServer", "IssuerServer", "PasswordServer"}, "subject",
             "issuer", "password");
    ReadRole(ini, record->secondServer,
             {"SecondSubjectServer", "SecondIssuerServer", "SecondPasswordServer"}, "subject",
             "issuer", "password");
    ReadRole(ini, record->client, {"SubjectClient", "IssuerClient", "PasswordClient"}, "subject",
             "issuer", "password");
    ReadRole(ini, record->secondClient,
             {"SecondSubjectClient", "SecondIssuerClient", "SecondPasswordClient"}, "subject",
             "issuer", "password");
    return record;
}

// Only the two client roles are filled here: the gate entry becomes the slot, the key entry the
// key and the pass phrase the pin. Both roles read the same PassPhrase key.
CertificateAccessConfiguration* LoadSSLConfigureHsm(tIniFile* ini) {
    if (ini == nullptr) {
        NullIniLine();
        return nullptr;
    }
    auto* record = new CertificateAccessConfiguration();
    record->accessType = "HSM";
    record->parameters["type"] = "HSM";
    record->parameters["hsm"] = "1";
    ReadRole(ini, record->client, {"CertificateClient", "KeyClient", "PassPhrase"}, "slot", "key",
             "pin");
    ReadRole(ini, record->secondClient,
             {"SecondCertificateClient", "SecondKeyClient", "PassPhrase"}, "slot", "key", "pin");
    return record;
}

// Picks the loader by AccessType, compared after Upper so case does not matter, then overlays the
// HSM client roles when HSM is 1. A missing AccessType reads as Default. An empty or unknown type
// leaves record null, and the unknown one also gets a StoreError line.
CertificateAccessConfiguration* LoadSSLConfigure(tIniFile* ini) {
    if (ini == nullptr) {
        StoreError("Null configuration parameter in configuration load SSL.\n");
        return nullptr;
    }
    CertificateAccessConfiguration* record = nullptr;
    tString accessType = Read(ini, "AccessType", "Default");
    if (accessType.Length() > 0) {
        accessType.Upper();
        if (accessType == "DEFAULT") {
            record = LoadSSLConfigureDefault(ini);
        } else if (accessType == "WINSTORE") {
            record = LoadSSLConfigureWinStore(ini);
        } else {
            StoreError("Configuration parameter \"AccessType\" invalid.\n");
        }
    }
    // Trim lets a value such as " 1 " turn HSM on. Anything other than 1 after trimming leaves it
    // off.
    tString hsm = Read(ini, "HSM", "0");
    hsm.Trim();
    if (hsm == "1") {
        // The HSM record is only a source of client roles, and unique_ptr frees it when this block
        // ends, unless it becomes the result because no access-type record exists. For example,
        // AccessType=WinStore with HSM=1 gives the WINSTORE record with hsm=1, and its client and
        // second-client roles are replaced by slot, key and pin. Its server roles and type
        // parameter stay as they were.
        std::unique_ptr<CertificateAccessConfiguration> token(LoadSSLConfigureHsm(ini));
        if (record == nullptr) return token.release();
        record->parameters["hsm"] = "1";
        record->client = token->client;
        record->secondClient = token->secondClient;
    }
    return record;
}
