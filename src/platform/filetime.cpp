/*
 * Converts between tick counts of 100 nanoseconds since 1601-01-01 and calendar fields, and
 * between ticks and Unix seconds, on the proleptic Gregorian calendar with no time zone. A
 * FileTime is one 64-bit count split into two 32-bit halves, which Ticks joins and FromTicks
 * splits. Calendar conversion counts whole days since 1601 through DaysFrom1601 or the reverse
 * cycle-and-year walk, and puts milliseconds of the day beside them.
 */
#include "platform/filetime.h"

namespace platform {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
// 86,400 seconds of 10,000,000 ticks each gives 864,000,000,000 ticks per day.
constexpr std::int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDays = 134774;

std::int64_t Ticks(const FileTime& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.highDateTime) << 32) |
                                     t.lowDateTime);
}

FileTime FromTicks(std::uint64_t ticks) {
    return FileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

bool Leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int MonthDays(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

// Days since 1601-01-01 of a proleptic Gregorian date.
std::int64_t DaysFrom1601(int y, int m, int d) {
    const std::int64_t p = y - 1601;
    // 1601 begins a 400-year cycle, so the leap days before year y are p/4 - p/100 + p/400. For
    // example, y = 2001 gives p = 400 and 146000 + 100 - 4 + 1 = 146097, one whole cycle.
    std::int64_t days = p * 365 + p / 4 - p / 100 + p / 400;
    for (int i = 1; i < m; ++i)
        days += MonthDays(y, i);
    return days + d - 1;
}

} // namespace

bool SystemTimeToFileTime(const SystemTime& in, FileTime& out) {
    if (in.year < 1601 || in.year > 30827 || in.month < 1 || in.month > 12 || in.day < 1 ||
        in.day > MonthDays(in.year, in.month) || in.hour > 23 || in.minute > 59 || in.second > 59 ||
        in.milliseconds > 999)
        return false;
    const std::int64_t days = DaysFrom1601(in.year, in.month, in.day);
    const std::int64_t ms =
        ((in.hour * 60 + in.minute) * 60 + in.second) * 1000LL + in.milliseconds;
    // For example, 1970-01-01 00:00:00.000 gives days = 134774, and 134774 * 864000000000 =
    // 116444736000000000 ticks.
    out = FromTicks(static_cast<std::uint64_t>(days * kTicksPerDay + ms * 10000));
    return true;
}

bool FileTimeToSystemTime(const FileTime& in, SystemTime& out) {
    const std::int64_t ticks = Ticks(in);
    if (ticks < 0) return false;
    std::int64_t days = ticks / kTicksPerDay;
    std::int64_t rest = (ticks % kTicksPerDay) / 10000;         // milliseconds of the day
    // Day 0 gives (0 + 1) % 7 = 1, which is Monday when 0 counts as Sunday.
    out.dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    int year = 1601;
    // 400-year cycles, then single years.
    year += static_cast<int>(days / 146097) * 400;
    days %= 146097;
    while (days >= (Leap(year) ? 366 : 365)) {
        days -= Leap(year) ? 366 : 365;
        ++year;
    }
    int month = 1;
    while (days >= MonthDays(year, month)) {
        days -= MonthDays(year, month);
        ++month;
    }
    out.year = static_cast<std::uint16_t>(year);
    out.month = static_cast<std::uint16_t>(month);
    out.day = static_cast<std::uint16_t>(days + 1);
    out.milliseconds = static_cast<std::uint16_t>(rest % 1000);
    rest /= 1000;
    out.second = static_cast<std::uint16_t>(rest % 60);
    rest /= 60;
    out.minute = static_cast<std::uint16_t>(rest % 60);
    out.hour = static_cast<std::uint16_t>(rest / 60);
    return true;
}

FileTime FileTimeFromUnix(std::int64_t seconds) {
    // For example, seconds = 0 gives (0 + 11644473600) * 10^7 = 116444736000000000, the same value
    // as the calendar path gives for 1970-01-01.
    return FromTicks(static_cast<std::uint64_t>((seconds + kEpochDays * 86400) * kTicksPerSecond));
}

std::int64_t UnixFromFileTime(const FileTime& in) {
    const std::int64_t ticks = Ticks(in) - kEpochDays * kTicksPerDay;
    // Whole seconds, rounded down also before 1970.
    return ticks >= 0 ? ticks / kTicksPerSecond
                      : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

} // namespace platform
