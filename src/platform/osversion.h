// The operating-system version record that the library's version code is derived from.
//
// The server receives that code in the handshake and may refuse a client whose system it does
// not support. This host is not Windows, so the record is a fixed one, that of a Windows 10
// workstation, which yields the code the server already accepts from this program. A test can
// put another record in its place, or make the record unreadable.
#pragma once

#include <cstdint>

namespace platform {

struct OsVersionRecord {
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;  // 1 the Windows 9x family, 2 the NT family
    char16_t servicePack[128]; // UTF-16, zero-terminated
    std::uint16_t servicePackMajor;
    std::uint16_t servicePackMinor;
    std::uint16_t suiteMask;
    std::uint8_t productType; // 1 workstation, 2 domain controller, 3 server
    std::uint8_t reserved;
};

// The record fed to the version code: false when it cannot be read.
bool ReadOsVersion(OsVersionRecord& out);

// True when the record is at least major.minor with at least the given service-pack major.
bool OsVersionAtLeast(std::uint32_t major, std::uint32_t minor, std::uint16_t servicePackMajor);

// The Windows 10 workstation record used on this host.
OsVersionRecord DefaultOsVersion();

// Tests: a record to use instead (null makes the record unreadable), and optionally another one
// for OsVersionAtLeast (on Windows the two answers come from different calls and can differ).
// RestoreOsVersion undoes it.
void OverrideOsVersion(const OsVersionRecord* record, const OsVersionRecord* checked = nullptr);
void RestoreOsVersion();

} // namespace platform
