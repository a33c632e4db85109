// File times and calendar records in the layout the library's time routines were written for:
// a file time counts 100-nanosecond intervals since 1 January 1601, a system time holds the
// calendar fields. Conversions between the two take the fields as they are (no time zone).
#pragma once

#include <cstdint>

namespace platform {

struct FileTime {
    std::uint32_t lowDateTime;
    std::uint32_t highDateTime;
};

struct SystemTime {
    std::uint16_t year;      // 1601..30827
    std::uint16_t month;     // 1..12
    std::uint16_t dayOfWeek; // 0 = Sunday; ignored on input
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
};

// False for fields out of range.
bool SystemTimeToFileTime(const SystemTime& in, FileTime& out);
// False for a file time of 2^63 or more.
bool FileTimeToSystemTime(const FileTime& in, SystemTime& out);

// A time_t (seconds since 1970, UTC) and the file time of the same instant.
FileTime FileTimeFromUnix(std::int64_t seconds);
std::int64_t UnixFromFileTime(const FileTime& in);

} // namespace platform
