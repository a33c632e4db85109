/*
 * Converts between calendar fields, text layouts and several day-count forms. The main serial is a
 * double whose whole part counts days, with 30 December 1899 as 0 (or 31 December 1899 when
 * oneBased), and whose fraction is the time of day. tryEncodeDate builds it, dateTimeToTimeStamp
 * splits it into a day number from year 1 plus milliseconds, and decodeDate walks that day number
 * back through 400-, 100-, 4- and 1-year cycles. Julian day numbers, packed durations and time_t
 * conversions are handled separately. Local-time work depends on the C library's zone settings
 * (TZ, tzset, localtime_r, mktime).
 */
#include "lib_base/datetime.h"

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/numfmt.h"
#include "lib_base/stringz.h"
#include "lib_base/tr.h"
#include "platform/clock.h"
#include "platform/threads.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The row is chosen by isLeapYear, so February has 29 days in row 1.
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr double kMsPerDay = 86400000.0;
constexpr int kDaysTo1899 = 693594; // days from 1 January of year 1 to 30 December 1899

int DaysIn(int year, int month) {
    // month is 1-based and is not checked here, so callers must pass 1 to 12.
    return kMonthDays[isLeapYear(year) ? 1 : 0][month - 1];
}

// Division rounding down, also for negative numerators.
long long FloorDiv(long long a, long long b) {
    long long q = a / b;
    // C++ division truncates toward zero, so this corrects it. For example, -7 / 2 gives -3 with
    // remainder -1; the signs differ, so the result is -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Up to length characters of text from start (fewer when the text is shorter).
std::string Field(const char* text, int textLength, int start, int length) {
    // A start past the end gives an empty string. With a 10-character text, start 8 and length 4
    // give 2 characters.
    if (start >= textLength) return std::string();
    const int n = start + length > textLength ? textLength - start : length;
    return std::string(text + start, static_cast<std::size_t>(n));
}

int FieldInt(const tString& text, int start, int length) {
    // atoi stops at the first non-digit, so an empty or non-numeric field reads as 0.
    return std::atoi(Field(text.c_str(), text.Length(), start, length).c_str());
}

// A whole field of the given width: leading blanks, then at least one digit and only digits.
bool ReadNumber(const char* text, int start, int length, int& value) {
    int i = start;
    const int end = start + length;
    while (i < end && text[i] == ' ')
        ++i;
    // An all-blank field fails. A blank after a digit also fails, while " 7" in a width-2 field
    // reads 7.
    if (i == end) return false;
    value = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int MonthIndex(const char* name) {
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(name, kMonthNames[i], 3) == 0) return i;
    return -1;
}

// The time of day of a serial's fraction, in milliseconds already rounded as the caller wants.
void SplitDay(long long t, int& hour, int& minute, int& second, int& millisecond) {
    // t is milliseconds since midnight; for example, 45296789 splits into 12:34:56.789. A fraction
    // that rounds to a full 86400000 gives hour 24 with the other fields 0.
    hour = static_cast<int>(t / 3600000);
    long long rest = t % 3600000;
    minute = static_cast<int>(rest / 60000);
    rest %= 60000;
    second = static_cast<int>(rest / 1000);
    millisecond = static_cast<int>(rest % 1000);
    if (minute > 59)
        AssertThrowTr("lib_base/datetime", __LINE__, "Datetime decoding round failure.");
}

double Fraction(double serial) {
    // floor is used, so a negative serial such as -0.25 yields the fraction 0.75, counted forward
    // from the start of its day.
    return serial - std::floor(serial);
}

void DecodeRoundedTime(double serial, int& hour, int& minute, int& second, int& millisecond) {
    const double t = RoundTo(Fraction(serial) * kMsPerDay, 0);
    SplitDay(static_cast<long long>(t), hour, minute, second, millisecond);
}

// The day moves when the local hour plus the offset leaves 0..24 (24 itself stays).
int DayShift(int hour, int hourOffset) {
    const int h = hour + hourOffset;
    // For example, hour 22 with offset 3 gives 25 and +1 day, hour 21 with offset 3 gives 24 and
    // no shift, and hour 1 with offset -2 gives -1 and -1 day.
    return h > 24 ? 1 : (h < 0 ? -1 : 0);
}

// a minus b of the first field in which they differ, most significant first; 0 when none does.
int FirstDifference(const int* a, const int* b, int n) {
    // The sign gives the order and the size is that field's difference, so years 2023 and 2024
    // return -1.
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] - b[i];
    return 0;
}

bool LocalFields(std::time_t t, std::tm& out) {
    return localtime_r(&t, &out) != nullptr;
}

std::time_t MakeLocal(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The text is local wall time: let the zone's rules say whether summer time applied then.
    fields.tm_isdst = -1;
    // mktime rolls out-of-range fields into the next unit, for example month 13 into January of
    // the next year. It returns -1 when the time cannot be represented, which callers check.
    return std::mktime(&fields);
}

// sizeText and formatText open the error message; the text and ")" close it.
bool Convert(const tString& text, tString& result, tString& error, bool daylight, bool toUtc,
             const char* sizeText, const char* formatText) {
    // On any failure the result becomes 17 blanks, the width of a valid stamp. The error is the
    // translated opening followed by the input and ")".
    auto fail = [&](const char* opening) {
        error.AssignChars(TrLocal(opening).constData());
        error += text;
        error.AppendChars(")");
        result.AssignChars("                 ");
        return false;
    };
    // The input must be "YYYYMMDD HH:MM:SS". Only the length and the character set are checked;
    // the fields are then read at offsets 0, 4, 6, 9, 12 and 15 wherever the separators are.
    if (text.Length() != 17) return fail(sizeText);
    for (int i = 0; i < 17; ++i) {
        const char c = text.c_str()[i];
        if (!((c >= '0' && c <= '9') || c == ' ' || c == ':')) return fail(formatText);
    }
    const int year = FieldInt(text, 0, 4);
    const int month = FieldInt(text, 4, 2);
    const int day = FieldInt(text, 6, 2);
    const int hour = FieldInt(text, 9, 2);
    const int minute = FieldInt(text, 12, 2);
    const int second = FieldInt(text, 15, 2);
    // tzset reloads the zone from TZ. timezone is seconds west of UTC (UTC+2 gives -7200), and the
    // summer-time hour comes only from the caller's daylight flag.
    tzset();
    const long west = timezone;
    double serial = encodeDate(static_cast<unsigned>(year), static_cast<unsigned>(month),
                               static_cast<unsigned>(day), 1900, false);
    // Seconds since midnight, shifted by the zone. For example, 23:30:00 in UTC-5 (west 18000)
    // going to UTC gives 84600 + 18000 = 102600, which is more than 86400, so the result is the
    // next day at 04:30:00.
    long s = hour * 3600L + minute * 60L + second;
    if (toUtc) {
        s += west;
        if (daylight) s -= 3600;
    } else {
        s -= west;
        if (daylight) s += 3600;
    }
    // Exactly 86400 is not moved here, but that full day of fraction still decodes as the next
    // date at 00:00:00.
    if (s > 86400) {
        serial += 1;
        s -= 86400;
    }
    // A single correction each way is enough because the shift is always under one day.
    if (s < 0) {
        serial -= 1;
        s += 86400;
    }
    int y, mo, d, h, mi, se, ms;
    // Going back through a serial lets decodeDateTime handle month and year rollovers, for example
    // 31 December plus one day becoming 1 January.
    decodeDateTime(serial + static_cast<double>(s) * 1000.0 / kMsPerDay, y, mo, d, h, mi, se, ms);
    result.sprintf("%.4d%.2d%.2d %.2d:%.2d:%.2d", y, mo, d, h, mi, se);
    return true;
}

} // namespace

bool isLeapYear(int year) {
    // The Gregorian rule: 1900 is not a leap year and 2000 is.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// --- the current time

tString clockText() {
    const platform::LocalTime now = platform::NowLocal();
    tString text;
    text.sprintf("%02d:%02d:%02d", now.hour, now.minute, now.second);
    return text;
}

void clockTextWithOffset(char* out, int size, int hourOffset) {
    if (out == nullptr || size <= 0) return;
    const platform::LocalTime now = platform::NowLocal();
    int hour = now.hour + hourOffset;
    // The hour is wrapped once into 0..24 and 24 is kept; for example, 23 + 2 gives 1.
    if (hour > 24) hour -= 24;
    if (hour < 0) hour += 24;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, now.minute, now.second);
    std::strncpy(out, text, static_cast<std::size_t>(size));
}

double todaySerial() {
    const platform::LocalTime now = platform::NowLocal();
    // A full year makes the pivot irrelevant. The serial has no time fraction.
    return encodeDate(static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                      static_cast<unsigned>(now.day), 1940, false);
}

double todaySerialWithOffset(int, int hourOffset, bool oneBased) {
    const platform::LocalTime now = platform::NowLocal();
    return encodeDate(static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                      static_cast<unsigned>(now.day), 1940, oneBased) +
           DayShift(now.hour, hourOffset);
}

double nowSerial(int pivot, int hourOffset, bool utc) {
    const std::time_t now = std::time(nullptr);
    std::tm f{};
    if (utc)
        gmtime_r(&now, &f);
    else
        localtime_r(&now, &f);
    // Seconds are kept and anything below a second is dropped. A pivot of 0 becomes 1940 inside
    // encodeDate.
    return encodeDateTime(static_cast<unsigned>(f.tm_year + 1900),
                          static_cast<unsigned>(f.tm_mon + 1), static_cast<unsigned>(f.tm_mday),
                          static_cast<unsigned>(f.tm_hour), static_cast<unsigned>(f.tm_min),
                          static_cast<unsigned>(f.tm_sec), 0, static_cast<unsigned>(pivot), false) +
           DayShift(f.tm_hour, hourOffset);
}

// --- serials

bool tryEncodeDate(unsigned year, unsigned month, unsigned day, double* out, unsigned pivot,
                   bool oneBased) {
    // Only the all-zero date is accepted with a zero month or day, and it encodes to 0.0.
    if (month == 0 || day == 0) {
        if (year == 0 && month == 0 && day == 0) {
            if (out != nullptr) *out = 0.0;
            return true;
        }
        return false;
    }
    // Pivots below 1900 are raised to 1900.
    if (pivot < 1900) pivot = 1900;
    if (year < 100) {
        // A two-digit year becomes the first year at or after the pivot with those last digits.
        // With pivot 1940, 40 gives 1940, while 39 gives 1939, which is below 1940, so it becomes
        // 2039.
        const unsigned century = pivot / 100 * 100;
        year = century + year >= pivot ? century + year : century + 100 + year;
    }
    // The range check runs after expansion, so February 29 is judged against the final year.
    if (year > 9999 || month > 12 ||
        day > static_cast<unsigned>(DaysIn(static_cast<int>(year), static_cast<int>(month))))
        return false;
    // day becomes the day of the year; for example, 1 March 2024 gives 31 + 29 + 1 = 61.
    for (unsigned m = 1; m < month; ++m)
        day += static_cast<unsigned>(DaysIn(static_cast<int>(year), static_cast<int>(m)));
    const unsigned y = year - 1;
    // 365 days per earlier year plus their leap days gives the day count from 1 January of year 1.
    // Subtracting kDaysTo1899 makes 30 December 1899 serial 0 and 1 January 1900 serial 2.
    // oneBased makes every serial one smaller.
    const long long days = static_cast<long long>(y) * 365 + y / 4 - y / 100 + y / 400 + day -
                           (oneBased ? kDaysTo1899 + 1 : kDaysTo1899);
    if (out != nullptr) *out = static_cast<double>(days);
    return true;
}

double encodeDate(unsigned year, unsigned month, unsigned day, unsigned pivot, bool oneBased) {
    double serial = 0.0;
    // An invalid date gives 0.0, the same value as the all-zero date.
    if (!tryEncodeDate(year, month, day, &serial, pivot == 0 ? 1940 : pivot, oneBased)) return 0.0;
    return serial;
}

double encodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second, unsigned millisecond, unsigned pivot, bool oneBased) {
    return encodeDate(year, month, day, pivot, oneBased) +
           (millisecond + hour * 3600000.0 + minute * 60000.0 + second * 1000.0) / kMsPerDay;
}

std::uint64_t dateTimeToTimeStamp(double serial, bool oneBased) {
    // The empty serial (0, or -1 when oneBased) gives timestamp 0, and decodeDate then returns
    // 0/0/0 instead of 30 December 1899.
    if (serial == (oneBased ? -1.0 : 0.0)) return 0;
    const double whole = std::floor(serial);
    // The high 32 bits hold the day number counted from 1 January of year 1 and the low 32 bits
    // hold truncated milliseconds. Serial 2.5 gives day 693596 and 43200000 ms.
    const auto day = static_cast<std::int64_t>(whole + kDaysTo1899);
    const auto ms = static_cast<std::int64_t>((serial - whole) * kMsPerDay);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(day)) << 32) |
           static_cast<std::uint32_t>(ms);
}

void decodeDate(double serial, int& year, int& month, int& day, bool oneBased) {
    const auto dayNumber = static_cast<std::int32_t>(dateTimeToTimeStamp(serial, oneBased) >> 32);
    if (dayNumber == 0) {
        year = month = day = 0;
        return;
    }
    // n becomes the 0-based day index from 1 January of year 1 in both numbering modes.
    long long n = oneBased ? dayNumber : dayNumber - 1;
    long long y = 1;
    // A 400-year Gregorian cycle has 146097 days.
    while (n >= 146097) {
        n -= 146097;
        y += 400;
    }
    long long c = n / 36524;
    n %= 36524;
    // 36524 days per century; c reaches 4 only on the last day of a 400-year cycle, which belongs
    // to its fourth century.
    if (c == 4) {
        c = 3;
        n += 36524;
    }
    y += c * 100;
    // Every 4-year group has 1461 days.
    c = n / 1461;
    n %= 1461;
    y += c * 4;
    c = n / 365;
    n %= 365;
    // c reaches 4 only on 31 December of a leap year, which is day index 365.
    if (c == 4) {
        c = 3;
        n = 365;
    }
    y += c;
    int m = 1;
    // n is now the 0-based day of the year. In a leap year, n = 59 gives 59 - 31 = 28, which is
    // below 29, so the date is February 29.
    while (m < 12 && n >= DaysIn(static_cast<int>(y), m)) {
        n -= DaysIn(static_cast<int>(y), m);
        ++m;
    }
    year = static_cast<int>(y);
    month = m;
    day = static_cast<int>(n + 1);
}

void decodeDateTime(double serial, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond, bool oneBased) {
    decodeDate(serial, year, month, day, oneBased);
    // The date comes from the truncated timestamp and the time from the rounded fraction.
    DecodeRoundedTime(serial, hour, minute, second, millisecond);
}

void decodeTime(double serial, int& hour, int& minute, int& second, int& millisecond) {
    // Milliseconds are truncated here, not rounded, and the empty serial gives 00:00:00.000.
    const auto t = static_cast<long long>(dateTimeToTimeStamp(serial) & 0xFFFFFFFFu);
    const long long minutes = t / 60000;
    const long long rest = t % 60000;
    hour = static_cast<int>(minutes / 60);
    minute = static_cast<int>(minutes % 60);
    second = static_cast<int>(rest / 1000);
    millisecond = static_cast<int>(rest % 1000);
}

int compareDate(double a, double b) {
    int x[3], y[3];
    decodeDate(a, x[0], x[1], x[2]);
    decodeDate(b, y[0], y[1], y[2]);
    // Only the whole-day part matters, compared as year, then month, then day.
    return FirstDifference(x, y, 3);
}

int compareDateTime(double a, double b) {
    const int dates = compareDate(a, b);
    if (dates != 0) return dates;
    int x[4], y[4];
    decodeTime(a, x[0], x[1], x[2], x[3]);
    decodeTime(b, y[0], y[1], y[2], y[3]);
    // Reached only when the dates match. It compares the truncated time fields, hour first.
    return FirstDifference(x, y, 4);
}

// --- Julian serials

double julianDay(int year, int month, int day) {
    // Year 0 gives 0.0. A negative year counts before year 1, so -1 is treated as year 0 in the
    // arithmetic.
    if (year == 0) return 0.0;
    int jy = year < 0 ? year + 1 : year;
    int jm;
    // January and February are counted as months 14 and 13 of the previous year.
    if (month > 2) {
        jm = month + 1;
    } else {
        jy -= 1;
        jm = month + 13;
    }
    long long jul = static_cast<long long>(std::floor(365.25 * jy)) +
                    static_cast<long long>(std::floor(30.6001 * jm)) + day + 1720995;
    // 15 + 31 × (10 + 12 × 1582) = 588829, so the leap-day correction applies from 15 October 1582
    // onward.
    if (day + 31LL * (month + 12LL * year) >= 588829) {
        const auto ja = static_cast<long long>(0.01 * jy);
        jul += 2 - ja + static_cast<long long>(0.25 * static_cast<double>(ja));
    }
    return static_cast<double>(jul + 1);
}

double julianDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
    return julianDay(year, month, day) +
           (millisecond + hour * 3600000.0 + minute * 60000.0 + second * 1000.0) / kMsPerDay;
}

void julianToDate(double serial, int& year, int& month, int& day) {
    // Removes the 1 that julianDay added.
    long long a = static_cast<long long>(serial) - 1;
    if (a <= 2299160) a -= 10;
    if (a <= 2298170) {
        const long long j = a + 10;
        const long long b = j + 1524;
        const auto c = static_cast<long long>(6680 + ((b - 2439870) - 122.1) / 365.25);
        const auto d = static_cast<long long>(365 * c + 0.25 * static_cast<double>(c));
        const auto e = static_cast<long long>(static_cast<double>(b - d) / 30.6001);
        day = static_cast<int>(b - d - static_cast<long long>(30.6001 * static_cast<double>(e)));
        month = static_cast<int>(e - 1);
        if (month > 12) month -= 12;
        year = static_cast<int>(c - 4715);
        if (month > 2) year -= 1;
        // There is no year 0: it becomes -1.
        if (year == 0) year = -1;
        return;
    }
    long long l = a + 68569;
    // FloorDiv keeps every step rounding down even when an intermediate value is negative.
    const long long n = FloorDiv(4 * l, 146097);
    l -= FloorDiv(146097 * n + 3, 4);
    const long long i = FloorDiv(4000 * (l + 1), 1461001);
    l = l - FloorDiv(1461 * i, 4) + 31;
    const long long j = FloorDiv(80 * l, 2447);
    day = static_cast<int>(l - FloorDiv(2447 * j, 80));
    l = FloorDiv(j, 11);
    month = static_cast<int>(j + 2 - 12 * l);
    year = static_cast<int>(100 * (n - 49) + i + l);
}

void decodeJulianDateTime(double serial, int& year, int& month, int& day, int& hour, int& minute,
                          int& second, int& millisecond) {
    julianToDate(serial, year, month, day);
    // The time rounding here uses RoundTo15, not the RoundTo of DecodeRoundedTime.
    const double t = RoundTo15(Fraction(serial) * kMsPerDay);
    SplitDay(static_cast<long long>(t), hour, minute, second, millisecond);
}

int compareJulianDate(double a, double b) {
    int x[3], y[3];
    julianToDate(a, x[0], x[1], x[2]);
    julianToDate(b, y[0], y[1], y[2]);
    return FirstDifference(x, y, 3);
}

int compareJulianDateTime(double a, double b) {
    int x[7], y[7];
    decodeJulianDateTime(a, x[0], x[1], x[2], x[3], x[4], x[5], x[6]);
    decodeJulianDateTime(b, y[0], y[1], y[2], y[3], y[4], y[5], y[6]);
    // Compares all seven fields, from year down to millisecond.
    return FirstDifference(x, y, 7);
}

// --- durations

double encodeDuration(int years, int months, int days, int hour, int minute, int second,
                      int millisecond, int blocks) {
    // Years count as 365 days, months as 12 days and blocks as 3649635 days. For example, 1 year,
    // 2 months and 3 days give 392.
    return (millisecond + hour * 3600000.0 + minute * 60000.0 + second * 1000.0) / kMsPerDay +
           (days + blocks * 3649635.0 + years * 365.0 + months * 12.0);
}

void decodeDuration(double serial, int& years, int& months, int& days, int& hour, int& minute,
                    int& second, int& millisecond, int& blocks) {
    const auto n = static_cast<long long>(std::floor(serial));
    blocks = static_cast<int>(n / 3649635);
    // Reverses encodeDuration: 392 gives years 1, then remainder 27 gives months 2 and days 3.
    // This holds only while months × 12 + days stays under 365.
    long long r = n % 3649635;
    years = static_cast<int>(r / 365);
    r %= 365;
    months = static_cast<int>(r / 12);
    days = static_cast<int>(r - months * 12LL);
    DecodeRoundedTime(serial, hour, minute, second, millisecond);
}

// --- texts and other time types

void serialToDateText(double serial, const char* suffix, tString& out) {
    int year, month, day;
    decodeDate(serial, year, month, day);
    // "DD/MM/YYYY suffix", with the blank written even when the suffix is empty.
    out.sprintf("%02d/%02d/%04d %s", day, month, year, suffix != nullptr ? suffix : "");
}

double dateTextToSerial(const tString& text, tString& rest) {
    // rest gets everything after the first blank, or an empty string when there is none.
    const int blank = text.FindChar(' ');
    if (blank >= 0)
        rest.AssignChars(text.c_str() + blank + 1);
    else
        rest.AssignChars("");
    // Reads the day at 0, the month at 3 and the year at 6. An invalid date gives 0.0.
    return encodeDate(static_cast<unsigned>(FieldInt(text, 6, 4)),
                      static_cast<unsigned>(FieldInt(text, 3, 2)),
                      static_cast<unsigned>(FieldInt(text, 0, 2)), 1940, false);
}

void timeTextToParts(const tString& text, int& year, int& first, int& second, int& hour,
                     int& minute, int& seconds, int& millisecond) {
    // The first two-digit field (offset 0) and the second (offset 3) are returned as they are,
    // without deciding which is the day.
    year = FieldInt(text, 6, 4);
    first = FieldInt(text, 0, 2);
    second = FieldInt(text, 3, 2);
    hour = FieldInt(text, 11, 2);
    minute = FieldInt(text, 14, 2);
    seconds = FieldInt(text, 17, 2);
    millisecond = FieldInt(text, 20, 3);
}

void dateTextToParts(const tString& text, int& year, int& month, int& day) {
    std::string t(text.c_str(), static_cast<std::size_t>(text.Length()));
    const bool slash = t.find('/') != std::string::npos;
    auto blanksToZeros = [&] {
        for (char& c : t)
            if (c == ' ') c = '0';
    };
    auto read = [&](int start, int length) {
        return std::atoi(Field(t.c_str(), static_cast<int>(t.size()), start, length).c_str());
    };
    // Ten characters are read as year, month and day at 0, 5 and 8 whatever the separators, so
    // "2024/03/05" lands here before the slash case. Blanks become zeros first.
    if (t.size() == 10) {
        blanksToZeros();
        day = read(8, 2);
        month = read(5, 2);
        year = read(0, 4);
        return;
    }
    // Eight characters without a slash: "YYYYMMDD".
    if (t.size() == 8 && !slash) {
        blanksToZeros();
        day = read(6, 2);
        month = read(4, 2);
        year = read(0, 4);
        return;
    }
    year = month = day = 0;
    if (!slash) {
        // Other slash-less texts shorter than 9 are padded with '0' on the right. "202403" becomes
        // "202403000", giving month 3 and day 0.
        if (t.size() < 9) t.append(9 - t.size(), '0');
        day = read(6, 2);
        month = read(4, 2);
        year = read(0, 4);
        return;
    }
    // Year, month and day between the slashes, as in 2024/3/5.
    const std::size_t a = t.find('/');
    // With only one slash, b is npos, the month runs to the end and day stays 0.
    const std::size_t b = t.find('/', a + 1);
    year = std::atoi(t.substr(0, a).c_str());
    month =
        std::atoi(t.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1).c_str());
    if (b != std::string::npos) day = std::atoi(t.substr(b + 1).c_str());
}

std::time_t FileTimeToLocal(const platform::FileTime* fileTime, std::int64_t* out) {
    // A null fileTime returns -1 and leaves out alone.
    if (fileTime == nullptr) return -1;
    const std::int64_t seconds = platform::UnixFromFileTime(*fileTime);
    if (out != nullptr) *out = seconds;
    return static_cast<std::time_t>(seconds);
}

bool timeToFileTime(const std::time_t* value, platform::FileTime* out) {
    std::tm f{};
    if (value == nullptr || out == nullptr || !LocalFields(*value, f)) return false;
    platform::SystemTime st{};
    st.year = static_cast<std::uint16_t>(f.tm_year + 1900);
    st.month = static_cast<std::uint16_t>(f.tm_mon + 1);
    st.dayOfWeek = static_cast<std::uint16_t>(f.tm_wday);
    st.day = static_cast<std::uint16_t>(f.tm_mday);
    st.hour = static_cast<std::uint16_t>(f.tm_hour);
    st.minute = static_cast<std::uint16_t>(f.tm_min);
    // A leap second (tm_sec 60) is stored as 59.
    st.second = static_cast<std::uint16_t>(f.tm_sec > 59 ? 59 : f.tm_sec);
    return platform::SystemTimeToFileTime(st, *out);
}

bool timeToStamp(const std::time_t* value, tString& out) {
    std::tm f{};
    if (value == nullptr || !LocalFields(*value, f)) return false;
    // The same 17-character local-time layout that stampToTime and Convert read.
    out.sprintf("%.4d%.2d%.2d %.2d:%.2d:%.2d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                f.tm_min, f.tm_sec);
    return true;
}

bool timeToListingText(const std::time_t* value, tString& out) {
    std::tm f{};
    if (value == nullptr || !LocalFields(*value, f)) return false;
    // Local time without a year, for example "Mar 05 14:07".
    out.sprintf("%3s %.2d %.2d:%.2d", kMonthNames[f.tm_mon], f.tm_mday, f.tm_hour, f.tm_min);
    return true;
}

bool fileTimeToGMT(const std::time_t* value, tString& out) {
    std::tm f{};
    if (value != nullptr && gmtime_r(value, &f) != nullptr) {
        // The HTTP date layout, for example "Tue, 05 Mar 2024 14:07:09 GMT".
        out.sprintf("%s, %2.2d %s %d %2.2d:%2.2d:%2.2d GMT", kDayNames[f.tm_wday], f.tm_mday,
                    kMonthNames[f.tm_mon], f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec);
        return true;
    }
    // Reached for a null value or a failed gmtime_r. It logs the thread id and the raw value, or 0
    // when the pointer is null.
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
           "\n[ERROR][SERVER] %s%u%s%ld\n", TrLocal("[Thread ").constData(),
           platform::CurrentThreadId(),
           TrLocal("][fileTimeToGMT] Failed to convert YBFILETIME ").constData(),
           value != nullptr ? static_cast<long>(*value) : 0L);
    return false;
}

int stampToTime(const char* text, std::time_t* out) {
    if (text == nullptr || std::strlen(text) < 17) return 0;
    int year, month, day, hour, minute, second;
    // The fields are at the timeToStamp offsets and the separators are not checked. The result is
    // local time, with summer time taken from the zone.
    if (!ReadNumber(text, 0, 4, year) || !ReadNumber(text, 4, 2, month) ||
        !ReadNumber(text, 6, 2, day) || !ReadNumber(text, 9, 2, hour) ||
        !ReadNumber(text, 12, 2, minute) || !ReadNumber(text, 15, 2, second))
        return 0;
    const std::time_t t = MakeLocal(year, month, day, hour, minute, second);
    if (t == static_cast<std::time_t>(-1)) return 0;
    if (out != nullptr) *out = t;
    return 1;
}

int listingTextToTime(const char* text, std::time_t* out) {
    if (text == nullptr || std::strlen(text) < 17) return 0;
    const int month = MonthIndex(text);
    int day, year, hour, minute;
    // Expects "Mar 05 2024 14:07": day at 4, year at 7, hour at 12 and minute at 15. Seconds are
    // set to 0.
    if (month < 0 || !ReadNumber(text, 4, 2, day) || !ReadNumber(text, 7, 4, year) ||
        !ReadNumber(text, 12, 2, hour) || !ReadNumber(text, 15, 2, minute))
        return 0;
    const std::time_t t = MakeLocal(year, month + 1, day, hour, minute, 0);
    if (t == static_cast<std::time_t>(-1)) return 0;
    if (out != nullptr) *out = t;
    return 1;
}

int gmtTextToTime(const char* text, std::time_t* out) {
    if (text == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    // A digit at offset 14 (the third digit of a four-digit year) shifts the time fields two
    // places right. The minimum lengths, 25 or 23, end at the seconds, so no "GMT" suffix is
    // needed.
    const bool fourDigits = length >= 25 && text[14] >= '0' && text[14] <= '9';
    if (length < (fourDigits ? 25u : 23u)) return 0;
    const int shift = fourDigits ? 2 : 0;
    const int month = MonthIndex(text + 8);
    int day, year, hour, minute, second;
    if (month < 0 || !ReadNumber(text, 5, 2, day) ||
        !ReadNumber(text, 12, fourDigits ? 4 : 2, year) || !ReadNumber(text, 15 + shift, 2, hour) ||
        !ReadNumber(text, 18 + shift, 2, minute) || !ReadNumber(text, 21 + shift, 2, second))
        return 0;
    std::tm fields{};
    // A two-digit year is taken as years since 1900, so 24 means 1924.
    fields.tm_year = fourDigits ? year - 1900 : year; // two digits: the year minus 1900
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The text is UTC: read it as such, not as local time.
    const std::time_t t = timegm(&fields);
    if (t == static_cast<std::time_t>(-1)) return 0;
    if (out != nullptr) *out = t;
    return 1;
}

bool localToUTC(const tString& text, tString& result, tString& error, bool daylight) {
    // When daylight is set, one more hour is subtracted on the way to UTC.
    return Convert(text, result, error, daylight, true, "Invalid date size on localToUTC. (",
                   "Invalid date format on localToUTC. Verify (");
}

bool utcToLocal(const tString& text, tString& result, tString& error, bool daylight) {
    // When daylight is set, one more hour is added on the way to local time.
    return Convert(text, result, error, daylight, false, "Invalid date size on utcToLocal. (",
                   "Invalid date format on utcToLocal. Verify (");
}
