/*
 * Reports the operating system as a one-byte code and a name, and holds the server's INI file name
 * and two product tags. GetOSVersionInfo reads the platform's version record once into a shared
 * cache. GetOSVersion prefers a code from the environment and otherwise maps the cached record
 * through CodeFromRecord, and OSCodeName turns any code into text. The identity lives in
 * fixed-size globals. InitServerIniName or SetServerIniName fill them, and plain accessors read
 * them without any lock.
 */
#include "lib_base/sysinfo.h"

#include "lib_base/tr.h"
#include "platform/log.h"
#include "platform/osversion.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The version record is read once, by whichever thread asks first (the handshake of any
// connection thread, or a test): the flag publishes the record, the mutex keeps two first askers
// from filling it at once. A record that cannot be read is not cached, so a later call tries again.
std::mutex g_versionMutex;
// Stored with release only after g_version is written and loaded with acquire, so a thread that
// sees true also sees the whole record.
std::atomic<bool> g_versionCached{false};
platform::OsVersionRecord g_version{};

// The identity is filled once, early, by one thread, as the callers do.

char g_kind = 0;
// Empty until a name is chosen; holds up to 259 characters plus the terminator.
char g_iniName[260] = "";
// Both tags start from this default, are replaced by InitServerIniName and are restored by
// ResetForTests.
char g_tag[64] = "KQ7";
char g_tag2[64] = "KQ7";

// Copies at most size - 1 bytes and always terminates, so a longer text is cut off; a null source
// gives an empty string, and strncpy zero-fills the rest of the buffer.
void CopyBounded(char* to, std::size_t size, const char* from) {
    std::strncpy(to, from != nullptr ? from : "", size - 1);
    to[size - 1] = '\0';
}

// ASCII-only upper-casing that ignores the C locale; every other byte passes through unchanged.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The code a setting names instead of the table's, or -1.
int ConfiguredCode() {
    // An unset or empty variable means no override.
    const char* text = std::getenv(kOSCodeVariable);
    if (text == nullptr || text[0] == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long code = std::strtol(text, &end, 10);
    // Overflow, trailing characters or a value outside 0 to 255 reject the setting. Example: 12x
    // stops at x and is refused, 300 is out of range, while a leading space as in " 7" is skipped
    // by strtol and accepted.
    if (errno != 0 || *end != '\0' || code < 0 || code > 255) {
        LOG_F(WARNING, "%s=\"%s\" is not a code from 0 to 255; using the version record",
              kOSCodeVariable, text);
        return -1;
    }
    return static_cast<int>(code);
}

// Maps a version record to a code. platformId 1 yields 15, 1 or 2 by version, and platformId 2 is
// decided by major version, minor version and product type. Any other platform, or a combination
// not listed below, gives 0.
std::uint8_t CodeFromRecord(const tOSVersionInfoEx& v) {
    if (v.platformId == 1) return v.majorVersion >= 5 ? 15 : (v.minorVersion == 0 ? 1 : 2);
    if (v.platformId != 2) return 0;
    std::uint8_t code = 0;
    switch (v.majorVersion) {
    case 4:
        code = 3;
        break;
    case 5:
        code = v.minorVersion == 0 ? 13 : v.minorVersion == 1 ? 16 : v.minorVersion == 2 ? 17 : 0;
        break;
    case 6: {
        // Indexed by minor version 0 to 3: product type 1 picks the first table and 3 the second,
        // and any other type leaves the code at 0. Example: major 6, minor 1, type 1 gives 20.
        static const std::uint8_t kWorkstation[4] = {18, 20, 22, 24};
        static const std::uint8_t kServer[4] = {19, 21, 23, 25};
        if (v.minorVersion <= 3 && v.productType == 1)
            code = kWorkstation[v.minorVersion];
        else if (v.minorVersion <= 3 && v.productType == 3)
            code = kServer[v.minorVersion];
        break;
    }
    case 10:
        // Example: major 10 with product type 1 gives 26; any other type gives 28.
        code = v.productType == 1 ? 26 : 28;
        break;
    default:
        break;
    }
    // 6.2 is also what later systems report to programs that do not declare them.
    if (code == 22)
        code = IsOSVersionAtLeast63() ? 24 : (IsOSVersionAtLeast100() ? 26 : 22);
    else if (code == 23 && IsOSVersionAtLeast63())
        code = 25;
    // Example: a 6.2 workstation record first gives 22, then 24 when the 6.3 check passes, 26 only
    // when that check fails and the 10.0 one passes, and otherwise stays 22.
    return code;
}

} // namespace

int GetOSVersionInfo(tOSVersionInfoEx* out) {
    // Double-checked: once cached, the unlocked acquire load skips the mutex; the second load
    // under the mutex keeps a second first asker from reading the record again.
    if (!g_versionCached.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(g_versionMutex);
        if (!g_versionCached.load(std::memory_order_relaxed)) {
            platform::OsVersionRecord record{};
            // A failed read returns 0 without setting the flag, so the next call retries; the lock
            // guard releases the mutex on the way out.
            if (!platform::ReadOsVersion(record)) return 0;
            g_version = record;
            g_versionCached.store(true, std::memory_order_release);
        }
    }
    // A null out only fills the cache and reports success.
    if (out == nullptr) return 1;
    // The size field is always set to 156, whatever the record held.
    out->osVersionInfoSize = 156;
    out->majorVersion = g_version.majorVersion;
    out->minorVersion = g_version.minorVersion;
    out->buildNumber = g_version.buildNumber;
    out->platformId = g_version.platformId;
    // Copies at most 127 service-pack units, keeping only the low 8 bits of each, and stops at the
    // first zero unit; the terminator is always written.
    std::size_t i = 0;
    for (; i + 1 < sizeof out->csdVersion && g_version.servicePack[i] != 0; ++i)
        out->csdVersion[i] = static_cast<char>(g_version.servicePack[i] & 0xFF);
    out->csdVersion[i] = '\0';
    out->servicePackMajor = g_version.servicePackMajor;
    out->servicePackMinor = g_version.servicePackMinor;
    out->suiteMask = g_version.suiteMask;
    out->productType = g_version.productType;
    out->reserved = g_version.reserved;
    return 1;
}

std::uint8_t GetOSVersion() {
    // A valid NEXAL_OS_CODE wins even when the version record can be read; an invalid one is
    // logged and ignored.
    const int configured = ConfiguredCode();
    if (configured >= 0) return static_cast<std::uint8_t>(configured);
    tOSVersionInfoEx info{};
    // 0 stands for an unreadable record as well as for a record CodeFromRecord cannot map.
    if (GetOSVersionInfo(&info) == 0) return 0;
    return CodeFromRecord(info);
}

const char* OSCodeName(std::uint8_t code) {
    static const char* const kNames[29] = {"Unknow",
                                           "Windows 95",
                                           "Windows 98",
                                           "Windows NT 4",
                                           "Windows NT 5",
                                           "Linux",
                                           "Solaris",
                                           "HP-UX",
                                           "ALPHA",
                                           "AIX",
                                           "HP-IA64",
                                           "AS400",
                                           "S390",
                                           "Windows 2000",
                                           "PPC",
                                           "Windows ME",
                                           "Windows XP",
                                           "Windows Server 2003",
                                           "Windows Vista",
                                           "Windows Server 2008",
                                           "Windows 7",
                                           "Windows Server 2008 R2",
                                           "Windows 8",
                                           "Windows Server 2012",
                                           "Windows 8.1",
                                           "Windows Server 2012 R2",
                                           "Windows 10",
                                           "Windows Runtime",
                                           "Windows Server 2016"};
    // Codes from 29 to 255, which the environment setting can give, get the fallback text.
    return code < 29 ? kNames[code] : "Undefined";
}

const char* GetOSName() {
    return OSCodeName(GetOSVersion());
}

bool IsOSVersionAtLeast63() {
    return platform::OsVersionAtLeast(6, 3, 0);
}

bool IsOSVersionAtLeast100() {
    return platform::OsVersionAtLeast(10, 0, 0);
}

const char* ServerProductName() {
    return "Valdane Server";
}

void InitServerIniName(char kind) {
    // Only the first call with a nonzero kind sets the identity; later calls return here. A kind
    // of 0 stays 0 after upper-casing, so such a call does not block later ones.
    if (g_kind != 0) return;
    g_kind = UpperAscii(kind);
    switch (g_kind) {
    case '5':
        CopyBounded(g_iniName, sizeof g_iniName, "kq5srv.ini");
        break;
    case '6':
        CopyBounded(g_iniName, sizeof g_iniName, "kq6srv.ini");
        break;
    case '7':
        CopyBounded(g_iniName, sizeof g_iniName, "kq7srv.ini");
        break;
    case '8':
        CopyBounded(g_iniName, sizeof g_iniName, "kv8srv.ini");
        break;
    case 'P':
        // Kind P keeps a name already set through SetServerIniName and fills in its default only
        // when the name is empty.
        if (g_iniName[0] == '\0') CopyBounded(g_iniName, sizeof g_iniName, "valdane.ini");
        break;
    default:
        // Every kind not listed, T included, gets this default name.
        CopyBounded(g_iniName, sizeof g_iniName, "kelbovaldane.ini");
        break;
    }
    // P and T get fixed tags, and the second tag goes through TrLocal.
    if (g_kind == 'P' || g_kind == 'T') {
        CopyBounded(g_tag, sizeof g_tag, g_kind == 'P' ? "Dresk" : "KELBO");
        CopyBounded(g_tag2, sizeof g_tag2, TrLocal("KELBO").constData());
        return;
    }
    // Other kinds use the first three characters of the INI name, upper-cased, as both tags.
    // Example: a name of abc.ini gives ABC.
    char tag[4] = {UpperAscii(g_iniName[0]), UpperAscii(g_iniName[1]), UpperAscii(g_iniName[2]),
                   '\0'};
    CopyBounded(g_tag, sizeof g_tag, tag);
    CopyBounded(g_tag2, sizeof g_tag2, tag);
}

const char* ServerIniName() {
    return g_iniName;
}

void SetServerIniName(const char* name) {
    // Changes only the name: the kind and the tags derived earlier keep the old name's letters.
    CopyBounded(g_iniName, sizeof g_iniName, name);
}

char ServerKindChar() {
    return g_kind;
}

const char* ProductTag() {
    return g_tag;
}

const char* ProductTag2() {
    return g_tag2;
}

void TranslateProductTag2() {
    // The translation goes into a temporary first because source and destination are the same
    // buffer; a second call translates the already translated text again.
    const QByteArray translated = TrLocal(g_tag2);
    CopyBounded(g_tag2, sizeof g_tag2, translated.constData());
}

namespace sysinfo_detail {

// The flag is cleared under the mutex so that it cannot interleave with a first read in progress.
// g_version keeps its old bytes until the next successful read overwrites them. Clearing g_kind
// lets InitServerIniName run again.
void ResetForTests() {
    {
        std::lock_guard<std::mutex> hold(g_versionMutex);
        g_versionCached.store(false, std::memory_order_release);
    }
    g_kind = 0;
    g_iniName[0] = '\0';
    CopyBounded(g_tag, sizeof g_tag, "KQ7");
    CopyBounded(g_tag2, sizeof g_tag2, "KQ7");
}

} // namespace sysinfo_detail
