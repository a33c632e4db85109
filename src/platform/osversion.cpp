/*
 * Keeps one process-wide version record behind a mutex, starting as a fixed default that tests can
 * replace or make unreadable. ReadOsVersion copies the record out, and OsVersionAtLeast compares
 * against a separate checked record when one is set, else against the same record.
 * RestoreOsVersion returns both to the default.
 */
#include "platform/osversion.h"

#include <mutex>

namespace platform {

namespace {

struct Source {
    std::mutex mutex;
    bool readable = true;
    OsVersionRecord record = DefaultOsVersion();
    bool separateCheck = false;
    OsVersionRecord checked = DefaultOsVersion();
};

Source& TheSource() {
    static Source source;
    return source;
}

} // namespace

OsVersionRecord DefaultOsVersion() {
    // Value-initialised, so the service-pack string is empty and its numbers, suite mask and
    // reserved byte are zero.
    OsVersionRecord record{};
    record.majorVersion = 10;
    record.minorVersion = 0;
    record.buildNumber = 19045;
    record.platformId = 2;
    record.productType = 1;
    return record;
}

bool ReadOsVersion(OsVersionRecord& out) {
    Source& source = TheSource();
    std::lock_guard<std::mutex> hold(source.mutex);
    if (!source.readable) return false;
    out = source.record;
    return true;
}

bool OsVersionAtLeast(std::uint32_t major, std::uint32_t minor, std::uint16_t servicePackMajor) {
    OsVersionRecord r{};
    {
        Source& source = TheSource();
        std::lock_guard<std::mutex> hold(source.mutex);
        // A separate checked record still answers when the main record is unreadable.
        if (!source.readable && !source.separateCheck) return false;
        r = source.separateCheck ? source.checked : source.record;
    }
    // Compares major, then minor, then service pack; for the default 10.0, a question of 6.1 with
    // service pack 1 is true at the major step.
    if (r.majorVersion != major) return r.majorVersion > major;
    if (r.minorVersion != minor) return r.minorVersion > minor;
    return r.servicePackMajor >= servicePackMajor;
}

void OverrideOsVersion(const OsVersionRecord* record, const OsVersionRecord* checked) {
    Source& source = TheSource();
    std::lock_guard<std::mutex> hold(source.mutex);
    source.readable = record != nullptr;
    if (record != nullptr) source.record = *record;
    source.separateCheck = checked != nullptr;
    if (checked != nullptr) source.checked = *checked;
}

void RestoreOsVersion() {
    Source& source = TheSource();
    std::lock_guard<std::mutex> hold(source.mutex);
    source.readable = true;
    source.record = DefaultOsVersion();
    // The checked record is left as it was, but it is unused until an override sets it again.
    source.separateCheck = false;
}

} // namespace platform
