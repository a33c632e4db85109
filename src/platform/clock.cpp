/*
 * Reads the real-time clock and splits it into local calendar fields through the reentrant
 * localtime_r, keeping milliseconds from the nanoseconds.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

bool ToLocal(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

LocalTime NowLocal() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields{};
    ToLocal(now.tv_sec, fields);
    // std::tm counts years from 1900 and months from 0.
    return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_wday,
                     fields.tm_hour,        fields.tm_min,     fields.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000)};
}

} // namespace platform
