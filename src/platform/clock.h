// The local wall-clock time, split into its fields, with milliseconds.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

struct LocalTime {
    int year;        // four digits
    int month;       // 1..12
    int day;         // 1..31
    int dayOfWeek;   // 0 = Sunday
    int hour;        // 0..23
    int minute;      // 0..59
    int second;      // 0..60
    int millisecond; // 0..999
};

LocalTime NowLocal();

// The fields of a time_t in the local zone (thread-safe; false when the value has no local time).
bool ToLocal(std::time_t t, std::tm& out);

} // namespace platform
