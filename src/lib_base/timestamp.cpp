// The two local-time stamps of failure and log lines.
#include "lib_base/stringz.h"
#include "platform/clock.h"

#include <ctime>

// tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900; there are no milliseconds
// here.
tString& tString::FormatNow() {
    std::tm fields{};
    platform::ToLocal(std::time(nullptr), fields);
    return sprintf("%02d/%02d/%04d %02d:%02d:%02d", fields.tm_mday, fields.tm_mon + 1,
                   fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

// The returned pointer is this string's own buffer and is valid only until the string changes.
const char* tString::GetCurrentTimeText() {
    const platform::LocalTime now = platform::NowLocal();
    sprintf("%02d/%02d/%04d %02d:%02d:%02d.%03d", now.day, now.month, now.year, now.hour,
            now.minute, now.second, now.millisecond);
    return c_str();
}
