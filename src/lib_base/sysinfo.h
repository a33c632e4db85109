// The operating system's version as the code and name the server protocol uses, and the server
// product's identity (its INI file name and product tags).
//
// The code travels in the handshake, and a server may refuse a client whose code it does not
// support. This host reads a fixed Windows 10 workstation record (code 26, "Windows 10"); the
// environment variable NEXAL_OS_CODE, a decimal number from 0 to 255, names another code.
#pragma once

#include <cstdint>

struct tOSVersionInfoEx {
    std::uint32_t osVersionInfoSize; // 156
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;
    char csdVersion[128]; // the service-pack text, narrowed to 8 bits
    std::uint16_t servicePackMajor;
    std::uint16_t servicePackMinor;
    std::uint16_t suiteMask;
    std::uint8_t productType;
    std::uint8_t reserved;
};

// 1 with the version record, 0 when it cannot be read (a later call tries again).
int GetOSVersionInfo(tOSVersionInfoEx* out);
// The operating-system code; 0 when the version cannot be read.
std::uint8_t GetOSVersion();
// The name of GetOSVersion's code.
const char* GetOSName();
// The name of any code ("Undefined" for codes without one).
const char* OSCodeName(std::uint8_t code);
bool IsOSVersionAtLeast63();
bool IsOSVersionAtLeast100();

constexpr const char* kOSCodeVariable = "NEXAL_OS_CODE";

const char* ServerProductName();
// Once: the kind (upper-cased) picks the INI name and the product tags.
void InitServerIniName(char kind);
const char* ServerIniName();
void SetServerIniName(const char* name);
char ServerKindChar();
const char* ProductTag();
const char* ProductTag2();
void TranslateProductTag2();

namespace sysinfo_detail {
// Tests: forget the cached version record and the server identity.
void ResetForTests();
} // namespace sysinfo_detail
