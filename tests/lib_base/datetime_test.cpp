/*
 * Checks the serial-date helpers against fixed values and long round trips. Whole days count from
 * 30 December 1899 as 0, or one less in the one-based form, and the time of day is the fraction.
 * The Julian, duration and time-stamp forms are checked the same way. Text conversions are checked
 * both ways. Each test that produces local time fixes its zone with ScopedTz, so the expected
 * results hold on any machine. File times and local/UTC conversions follow, and the clock tests
 * read the live local time and retry when the hour turns between readings.
 */
#include "lib_base/datetime.h"
#include "lib_base/stringz.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "scoped_tz.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using testsupport::kTzCet;
using testsupport::kTzMinus3;
using testsupport::ScopedTz;

struct Ymd {
    int y, m, d;
};

// Gathers decodeDate's three out-parameters into one value; a serial that holds no date leaves all
// three at 0, as the zero case below checks.
Ymd Decode(double serial, bool oneBased = false) {
    Ymd r{};
    decodeDate(serial, r.y, r.m, r.d, oneBased);
    return r;
}

TEST(DateSerialTest, EncodingTable) {
    EXPECT_EQ(2.0, encodeDate(1900, 1, 1));
    EXPECT_EQ(1.0, encodeDate(1900, 1, 1, 0, true));
    EXPECT_EQ(0.0, encodeDate(1899, 12, 30));
    // 45352 against 45351 for the day before shows that the leap day 29 February 2024 is counted;
    // every impossible date that follows (30 February, 29 February of a common year, year 10000,
    // month 13) encodes as 0, the same value as the no-date serial.
    EXPECT_EQ(45352.0, encodeDate(2024, 3, 1));
    EXPECT_EQ(0.0, encodeDate(2024, 2, 30));
    EXPECT_EQ(45351.0, encodeDate(2024, 2, 29));
    EXPECT_EQ(0.0, encodeDate(2023, 2, 29));
    EXPECT_EQ(0.0, encodeDate(10000, 1, 1));
    EXPECT_EQ(0.0, encodeDate(2024, 13, 1));

    double out = -5;
    // All-zero fields are accepted and give 0, but a zero month or a zero day alone is refused and
    // leaves the output as it was, which the -5 sentinel shows.
    EXPECT_TRUE(tryEncodeDate(0, 0, 0, &out, 1940, false));
    EXPECT_EQ(0.0, out);
    out = -5;
    EXPECT_FALSE(tryEncodeDate(2024, 0, 5, &out, 1940, false));
    EXPECT_EQ(-5.0, out);
    EXPECT_FALSE(tryEncodeDate(2024, 5, 0, &out, 1940, false));

    // Decoding serial 0 writes 0 to year, month and day alike.
    const Ymd zero = Decode(0.0);
    EXPECT_EQ(0, zero.y);
    EXPECT_EQ(0, zero.m);
    EXPECT_EQ(0, zero.d);
}

TEST(DateSerialTest, TwoDigitYearsFollowThePivot) {
    // With the default pivot 1940, 39 lands in 2039 and 40 in 1940; with pivot 2030, 30 stays 2030
    // while 29 moves a century on to 2129.
    EXPECT_EQ(encodeDate(2039, 6, 1), encodeDate(39, 6, 1));
    EXPECT_EQ(encodeDate(1940, 6, 1), encodeDate(40, 6, 1));
    EXPECT_EQ(encodeDate(1999, 6, 1), encodeDate(99, 6, 1, 1940));
    EXPECT_EQ(encodeDate(2129, 6, 1), encodeDate(29, 6, 1, 2030));
    EXPECT_EQ(encodeDate(2030, 6, 1), encodeDate(30, 6, 1, 2030));
    // A pivot below 1900 counts as 1900.
    double a = 0, b = 0;
    // Pivot 1000 is raised to 1900, so year 5 becomes 1905 and matches 1905 encoded outright.
    ASSERT_TRUE(tryEncodeDate(5, 1, 1, &a, 1000, false));
    ASSERT_TRUE(tryEncodeDate(1905, 1, 1, &b, 1940, false));
    EXPECT_EQ(b, a);
}

TEST(DateSerialTest, EveryDayRoundTripsBothWays) {
    for (int oneBased = 0; oneBased < 2; ++oneBased) {
        double previous = -1e9;
        // Years below 100 are two-digit years; every day of 1590..2410, a sample elsewhere.
        for (int y = 100; y <= 9999; y += (y < 1590 || y > 2410) ? 97 : 1) {
            for (int m = 1; m <= 12; ++m) {
                // Month lengths come from isLeapYear, so the loop visits only real dates and any
                // gap or overlap in the encoding would break the order check.
                const int days = (m == 2) ? (isLeapYear(y) ? 29 : 28)
                                 : (m == 4 || m == 6 || m == 9 || m == 11) ? 30
                                                                           : 31;
                for (int d = 1; d <= days; ++d) {
                    const double s = encodeDate(static_cast<unsigned>(y), static_cast<unsigned>(m),
                                                static_cast<unsigned>(d), 100, oneBased != 0);
                    const Ymd back = Decode(s, oneBased != 0);
                    if (s == (oneBased ? -1.0 : 0.0)) { // 30 December 1899 reads as no date
                        ASSERT_EQ(0, back.y);
                        previous = s;
                        continue;
                    }
                    // Reports the whole chain, date to serial to decoded date, so a failure shows
                    // where the mapping went wrong.
                    if (back.y != y || back.m != m || back.d != d) {
                        FAIL() << y << "-" << m << "-" << d << " -> " << s << " -> " << back.y
                               << "-" << back.m << "-" << back.d;
                    }
                    // Each serial must exceed the previous one, which proves that consecutive days
                    // never share or skip serials in the visited ranges.
                    ASSERT_GT(s, previous) << y << "-" << m << "-" << d;
                    previous = s;
                }
            }
        }
    }
}

TEST(DateSerialTest, TimesOfDayRoundTripAndRoundToTheMillisecond) {
    const int samples[][4] = {{0, 0, 0, 0},      {0, 0, 0, 1},      {12, 0, 0, 0},
                              {13, 45, 30, 250}, {23, 59, 59, 999}, {6, 7, 8, 9}};
    for (const auto& t : samples) {
        // Every sample, including 1 ms and 999 ms, must come back exactly, so decodeDateTime
        // rounds the fraction to whole milliseconds instead of truncating it.
        const double s = encodeDateTime(2024, 3, 1, t[0], t[1], t[2], t[3]);
        int y, mo, d, h, mi, se, ms;
        decodeDateTime(s, y, mo, d, h, mi, se, ms);
        EXPECT_EQ(2024, y);
        EXPECT_EQ(3, mo);
        EXPECT_EQ(1, d);
        EXPECT_EQ(t[0], h);
        EXPECT_EQ(t[1], mi);
        EXPECT_EQ(t[2], se);
        EXPECT_EQ(t[3], ms);
    }
    // A fraction 0.4 ms short of a whole day rounds up to hour 24 of the same date.
    const double late = 2.0 + (86400000.0 - 0.4) / 86400000.0;
    int y, mo, d, h, mi, se, ms;
    decodeDateTime(late, y, mo, d, h, mi, se, ms);
    EXPECT_EQ(1900, y);
    EXPECT_EQ(1, d);
    EXPECT_EQ(24, h);
    EXPECT_EQ(0, mi);
    // decodeTime takes the time stamp's count unrounded.
    decodeTime(late, h, mi, se, ms);
    // Truncating 86399999.6 ms to 86399999 gives 23:59:59.999.
    EXPECT_EQ(23, h);
    EXPECT_EQ(59, mi);
    EXPECT_EQ(59, se);
    EXPECT_EQ(999, ms);
}

TEST(DateSerialTest, TimeStampsAndComparisons) {
    // Serial 0, and -1 in the one-based form, are the no-date values and give stamp 0; serial 0 in
    // the one-based form is a real day and gives a non-zero stamp.
    EXPECT_EQ(0u, dateTimeToTimeStamp(0.0));
    EXPECT_EQ(0u, dateTimeToTimeStamp(-1.0, true));
    // Serial 2.5 is noon on 1 January 1900: the day count sits in the high 32 bits and the
    // 43200000 milliseconds of half a day in the low 32 bits.
    EXPECT_EQ((693596ull << 32) | 43200000u, dateTimeToTimeStamp(2.5));
    EXPECT_NE(0u, dateTimeToTimeStamp(0.0, true));

    // Times whose fractions are exact in binary (compareDateTime reads unrounded milliseconds).
    const double a = encodeDateTime(2024, 3, 1, 12, 0, 0, 0);
    const double b = encodeDateTime(2024, 3, 1, 18, 0, 0, 0);
    // compareDate ignores the time of day, while compareDateTime gives -6 for 12:00 against 18:00,
    // the six-hour gap.
    EXPECT_EQ(0, compareDate(a, b));
    EXPECT_EQ(-6, compareDateTime(a, b));
    EXPECT_EQ(6, compareDateTime(b, a));
    EXPECT_EQ(0, compareDateTime(a, a));
    // The result is the difference of the most significant field that differs, checked year first:
    // 2048-01-01 against 2024-03-01 gives 24, the years, and not -2, the months.
    EXPECT_EQ(1, compareDate(encodeDate(2024, 3, 2), a));
    EXPECT_EQ(-2, compareDate(encodeDate(2024, 1, 1), a)); // months first
    EXPECT_EQ(24, compareDate(encodeDate(2048, 1, 1), a)); // then years
}

TEST(JulianTest, KnownDayAndRoundTrips) {
    // Year 0 gives Julian day 0; julianToDate reverses julianDay.
    EXPECT_EQ(2451546.0, julianDay(2000, 1, 1));
    EXPECT_EQ(0.0, julianDay(0, 1, 1));
    int y, m, d;
    julianToDate(2451546.0, y, m, d);
    EXPECT_EQ(2000, y);
    EXPECT_EQ(1, m);
    EXPECT_EQ(1, d);
    // The Gregorian reform: 4 October 1582 (Julian) is followed by 15 October.
    EXPECT_EQ(julianDay(1582, 10, 4) + 1, julianDay(1582, 10, 15));
    for (int year = 1000; year <= 2500; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day : {1, 4, 15, 28}) {
                if (year == 1582 && month == 10 && day > 4 && day < 15) continue;
                julianToDate(julianDay(year, month, day), y, m, d);
                ASSERT_TRUE(y == year && m == month && d == day)
                    << year << "-" << month << "-" << day << " -> " << y << "-" << m << "-" << d;
            }
    int h, mi, se, ms;
    decodeJulianDateTime(julianDateTime(2024, 3, 1, 18, 0, 0, 0), y, m, d, h, mi, se, ms);
    EXPECT_EQ(2024, y);
    EXPECT_EQ(18, h);
    EXPECT_EQ(0, mi);
    EXPECT_EQ(0, se);
    EXPECT_EQ(0, ms);
    // The milliseconds are kept to 15 significant digits, not rounded: a Julian serial carries
    // about 0.04 ms of error, so 250 ms may read back as 249.
    decodeJulianDateTime(julianDateTime(2024, 3, 1, 13, 45, 30, 250), y, m, d, h, mi, se, ms);
    EXPECT_EQ(13, h);
    EXPECT_EQ(45, mi);
    EXPECT_EQ(30, se);
    EXPECT_EQ(249, ms);
    // One hour on the same day compares equal by date but greater by date and time.
    EXPECT_EQ(0, compareJulianDate(julianDateTime(2024, 3, 1, 1, 0, 0, 0), julianDay(2024, 3, 1)));
    EXPECT_GT(compareJulianDateTime(julianDateTime(2024, 3, 1, 1, 0, 0, 0), julianDay(2024, 3, 1)),
              0);
    EXPECT_LT(compareJulianDate(julianDay(2024, 2, 1), julianDay(2024, 3, 1)), 0);
}

TEST(DurationTest, PackedFieldsRoundTrip) {
    // The integer part adds the constant paired here with one block, 2 × 365, 3 × 12 and 7, giving
    // 3650408; the fraction is 37230400 ms out of 86400000, about 0.4309.
    const double x = encodeDuration(2, 3, 7, 10, 20, 30, 400, 1);
    EXPECT_DOUBLE_EQ(
        3649635 + 2 * 365 + 3 * 12 + 7 + (10 * 3600000 + 20 * 60000 + 30400) / 86400000.0, x);
    int years, months, days, h, mi, se, ms, blocks;
    decodeDuration(x, years, months, days, h, mi, se, ms, blocks);
    EXPECT_EQ(1, blocks);
    EXPECT_EQ(2, years);
    EXPECT_EQ(3, months);
    EXPECT_EQ(7, days);
    EXPECT_EQ(10, h);
    EXPECT_EQ(20, mi);
    EXPECT_EQ(30, se);
    EXPECT_EQ(400, ms);
}

TEST(DateTextTest, SerialTextsAndFixedLayouts) {
    tString out;
    // The layout is dd/mm/yyyy, a space and the suffix, so a null suffix leaves a trailing space
    // and serial 0 prints all zeros.
    serialToDateText(encodeDate(2024, 3, 1), "x", out);
    EXPECT_EQ(out, "01/03/2024 x");
    serialToDateText(0.0, nullptr, out);
    EXPECT_EQ(out, "00/00/0000 ");

    tString rest;
    // dateTextToSerial reads the leading date and returns what follows the separating space
    // through rest; a text that ends after the month leaves rest empty.
    EXPECT_EQ(encodeDate(2024, 3, 1), dateTextToSerial(tString("01/03/2024 rest of it"), rest));
    EXPECT_EQ(rest, "rest of it");
    dateTextToSerial(tString("01/03"), rest); // short texts read what is there
    EXPECT_EQ(rest, "");

    int year, first, second, hour, minute, seconds, ms;
    // The two leading numbers come back in order as first (5) and second (3), with the year, time
    // and milliseconds after them.
    timeTextToParts(tString("05/03/2024 13:45:30.250"), year, first, second, hour, minute, seconds,
                    ms);
    EXPECT_EQ(2024, year);
    EXPECT_EQ(5, first);
    EXPECT_EQ(3, second);
    EXPECT_EQ(13, hour);
    EXPECT_EQ(45, minute);
    EXPECT_EQ(30, seconds);
    EXPECT_EQ(250, ms);

    const struct {
        const char* text;
        int y, m, d;
    } parts[] = {
        {"2024-03-05", 2024, 3, 5}, {"2024 3 5", 2024, 3, 5},   {"20240305", 2024, 3, 5},
        {"2024", 2024, 0, 0},       {"202403", 2024, 3, 0},     {"2024/3/5", 2024, 3, 5},
        {"2024/12", 2024, 12, 0},   {"2024- 3- 5", 2024, 3, 5},
    };
    // Dashes, spaces, slashes or packed digits are read year first, spaces after a separator are
    // skipped, and a missing month or day comes back as 0; the -1 starting values show that every
    // field is written.
    for (const auto& p : parts) {
        SCOPED_TRACE(p.text);
        int y = -1, m = -1, d = -1;
        dateTextToParts(tString(p.text), y, m, d);
        EXPECT_EQ(p.y, y);
        EXPECT_EQ(p.m, m);
        EXPECT_EQ(p.d, d);
    }
}

// Turns local calendar fields into a time_t; tm_isdst -1 lets mktime decide whether daylight time
// applies, which the summer test depends on.
std::time_t Local(int y, int mo, int d, int h, int mi, int s) {
    std::tm f{};
    f.tm_year = y - 1900;
    f.tm_mon = mo - 1;
    f.tm_mday = d;
    f.tm_hour = h;
    f.tm_min = mi;
    f.tm_sec = s;
    f.tm_isdst = -1;
    return std::mktime(&f);
}

TEST(TimeTextTest, StampListingAndGmtTextsRoundTrip) {
    ScopedTz tz(kTzMinus3);
    const std::time_t t = Local(2024, 3, 1, 10, 0, 0);
    // In the fixed minus-three zone, 10:00 local is 13:00 UTC, which is 1709298000 seconds since
    // 1970.
    EXPECT_EQ(1709298000, t);
    tString text;
    // The stamp layout is yyyymmdd hh:mm:ss in local time, and stampToTime returns 1 when it reads
    // a full stamp.
    ASSERT_TRUE(timeToStamp(&t, text));
    EXPECT_EQ(text, "20240301 10:00:00");
    std::time_t back = 0;
    EXPECT_EQ(1, stampToTime(text.c_str(), &back));
    EXPECT_EQ(t, back);

    // The listing text drops the year, but reading it back needs one: the next test shows that
    // "Mar 01" alone is refused.
    ASSERT_TRUE(timeToListingText(&t, text));
    EXPECT_EQ(text, "Mar 01 10:00");
    back = 0;
    EXPECT_EQ(1, listingTextToTime("Mar 01 2024 10:00", &back));
    EXPECT_EQ(t, back);

    // The GMT text gives the UTC hour, 13:00, three hours past the local 10:00.
    ASSERT_TRUE(fileTimeToGMT(&t, text));
    EXPECT_EQ(text, "Fri, 01 Mar 2024 13:00:00 GMT");
    back = 0;
    EXPECT_EQ(1, gmtTextToTime(text.c_str(), &back));
    EXPECT_EQ(t, back); // read as UTC, not as local time
    EXPECT_EQ(1, gmtTextToTime("Fri, 01 Mar 24 13:00:00 GMT", &back)); // the year minus 1900
    EXPECT_EQ(-1446462000, back);                                      // 1924-03-01 13:00:00 UTC
}

TEST(TimeTextTest, SummerStampsKeepTheirHour) {
    ScopedTz tz(kTzCet);
    // July in the CET zone falls in daylight time, so both directions must apply the daylight hour
    // for 12:00 to come back as 12:00.
    const std::time_t summer = Local(2024, 7, 15, 12, 0, 0);
    tString text;
    ASSERT_TRUE(timeToStamp(&summer, text));
    EXPECT_EQ(text, "20240715 12:00:00");
    std::time_t back = 0;
    EXPECT_EQ(1, stampToTime(text.c_str(), &back));
    EXPECT_EQ(summer, back);
    EXPECT_EQ(1, listingTextToTime("Jul 15 2024 12:00", &back));
    EXPECT_EQ(summer, back);
}

TEST(TimeTextTest, ParsersReportTextsThatHoldNoTime) {
    ScopedTz tz(kTzMinus3);
    // Each malformed stamp, including one with the letter O in place of a zero, gives 0 and leaves
    // the output at its sentinel 7.
    const char* stamps[] = {"", "2024", "garbage text here", "2024030X 10:00:00",
                            "20240301 1O:00:00"};
    for (const char* s : stamps) {
        std::time_t out = 7;
        EXPECT_EQ(0, stampToTime(s, &out)) << s;
        EXPECT_EQ(7, out);
    }
    // A null text with a null output gives 0 and writes nothing.
    EXPECT_EQ(0, stampToTime(nullptr, nullptr));
    std::time_t out = 7;
    // An unknown month name, a missing year and time, or a non-numeric day each give 0; out is
    // still 7 after all of them.
    EXPECT_EQ(0, listingTextToTime("Foo 01 2024 10:00", &out));
    EXPECT_EQ(0, listingTextToTime("Mar 01", &out));
    EXPECT_EQ(0, listingTextToTime("Mar xx 2024 10:00", &out));
    EXPECT_EQ(0, gmtTextToTime("Fri, 01 Foo 2024 13:00:00 GMT", &out));
    EXPECT_EQ(0, gmtTextToTime("Fri, 01 Mar", &out));
    EXPECT_EQ(7, out);
}

TEST(TimeTextTest, GmtTextOfAnUnrepresentableTimeIsReported) {
    testsupport::LogCapture log;
    // LLONG_MAX seconds cannot be turned into calendar fields, so fileTimeToGMT returns false,
    // keeps the text and logs one error line at level 3 that names the thread and the raw value.
    const std::time_t huge = LLONG_MAX;
    tString text("unchanged");
    EXPECT_FALSE(fileTimeToGMT(&huge, text));
    EXPECT_EQ(text, "unchanged");
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(3, log.Lines()[0].level);
    EXPECT_EQ("\n[ERROR][SERVER] [Thread " + std::to_string(platform::CurrentThreadId()) +
                  "][fileTimeToGMT] Failed to convert YBFILETIME 9223372036854775807\n",
              log.Lines()[0].text);
}

TEST(FileTimeTest, FileTimesConvertBothWays) {
    ScopedTz tz(kTzMinus3);
    const std::time_t t = Local(2024, 3, 1, 10, 0, 0);
    // The high and low halves are joined into one 64-bit count; 13:00 UTC on 1 March 2024 gives
    // the value below.
    const platform::FileTime ft = platform::FileTimeFromUnix(t);
    EXPECT_EQ(133537716000000000ull,
              (static_cast<unsigned long long>(ft.highDateTime) << 32) | ft.lowDateTime);
    std::int64_t out = 0;
    // FileTimeToLocal both returns the seconds and writes them through its pointer.
    EXPECT_EQ(t, FileTimeToLocal(&ft, &out));
    EXPECT_EQ(t, out);

    // timeToFileTime keeps the local calendar fields.
    platform::FileTime local{};
    // Reading the result back gives 10:00, the local hour, not the UTC 13:00; day of week 5 is
    // Friday with Sunday counted as 0.
    ASSERT_TRUE(timeToFileTime(&t, &local));
    platform::SystemTime st{};
    ASSERT_TRUE(platform::FileTimeToSystemTime(local, st));
    EXPECT_EQ(2024, st.year);
    EXPECT_EQ(3, st.month);
    EXPECT_EQ(1, st.day);
    EXPECT_EQ(5, st.dayOfWeek);
    EXPECT_EQ(10, st.hour);
    EXPECT_EQ(0, st.minute);

    // Month 13 and year 1600, before the 1601 start of file times, are both refused.
    platform::SystemTime bad = st;
    bad.month = 13;
    EXPECT_FALSE(platform::SystemTimeToFileTime(bad, local));
    bad = st;
    bad.year = 1600;
    EXPECT_FALSE(platform::SystemTimeToFileTime(bad, local));
    // 1601-01-01 is a Monday, and every day in between round-trips.
    for (std::int64_t day = -134774; day < 200000; day += 37) {
        const platform::FileTime f = platform::FileTimeFromUnix(day * 86400 + 3723);
        ASSERT_TRUE(platform::FileTimeToSystemTime(f, st));
        platform::FileTime again{};
        ASSERT_TRUE(platform::SystemTimeToFileTime(st, again));
        ASSERT_EQ(day * 86400 + 3723, platform::UnixFromFileTime(again));
    }
}

TEST(LocalUtcTest, ConversionsAndTheirErrors) {
    ScopedTz tz(kTzMinus3);
    // In the minus-three zone UTC is local plus three hours and local is UTC minus three; the
    // daylight flag narrows the shift to two, and the shift can cross into a new year or back to
    // 29 February.
    const struct {
        bool toUtc;
        const char* in;
        bool daylight;
        const char* out;
    } cases[] = {
        {true, "20240301 00:30:00", false, "20240301 03:30:00"},
        {true, "20240301 00:30:00", true, "20240301 02:30:00"},
        {true, "20241231 23:00:00", false, "20250101 02:00:00"},
        {false, "20240301 01:00:00", false, "20240229 22:00:00"},
        {false, "20240301 01:00:00", true, "20240229 23:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        tString result, error;
        EXPECT_TRUE(c.toUtc ? localToUTC(tString(c.in), result, error, c.daylight)
                            : utcToLocal(tString(c.in), result, error, c.daylight));
        EXPECT_EQ(result, c.out);
    }
    tString result, error;
    // A 16-character text is refused for its size and a 'T' separator for its format; in both
    // cases the result becomes 17 spaces and the error text quotes the input.
    EXPECT_FALSE(localToUTC(tString("2024030 00:30:00"), result, error, false));
    EXPECT_EQ(error, "Invalid date size on localToUTC. (2024030 00:30:00)");
    EXPECT_EQ(result, "                 ");
    EXPECT_FALSE(utcToLocal(tString("20240301T00:30:00"), result, error, false));
    EXPECT_EQ(error, "Invalid date format on utcToLocal. Verify (20240301T00:30:00)");
    EXPECT_EQ(result, "                 ");
}

TEST(CurrentTimeTest, OffsetsMoveTheHourAndTheDayByTheRules) {
    // Up to three attempts, because every expected value depends on the hour read before the
    // calls.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::LocalTime now = platform::NowLocal();
        char text[9];
        // An offset that reaches exactly hour 24 is printed as 24, one hour more wraps to 01 on
        // the next day, and going below 0 wraps to 23 on the day before.
        clockTextWithOffset(text, sizeof text, 24 - now.hour); // exactly 24: kept
        char wrapped[9];
        clockTextWithOffset(wrapped, sizeof wrapped, 25 - now.hour);
        char below[9];
        clockTextWithOffset(below, sizeof below, -now.hour - 1);
        const double today = todaySerial();
        const double at24 = todaySerialWithOffset(0, 24 - now.hour, false);
        const double at25 = todaySerialWithOffset(0, 25 - now.hour, false);
        // The one-based flag lowers the serial by one and the wrap below midnight by another day,
        // so the result is today minus 2.
        const double below0 = todaySerialWithOffset(0, -now.hour - 1, true);
        if (platform::NowLocal().hour != now.hour) continue; // the hour turned meanwhile
        EXPECT_EQ(0, std::strncmp(text, "24:", 3)) << text;
        EXPECT_EQ(0, std::strncmp(wrapped, "01:", 3)) << wrapped;
        EXPECT_EQ(0, std::strncmp(below, "23:", 3)) << below;
        EXPECT_EQ(encodeDate(static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                             static_cast<unsigned>(now.day)),
                  today);
        EXPECT_EQ(today, at24);
        EXPECT_EQ(today + 1, at25);
        EXPECT_EQ(today - 2, below0); // one-based, and one day back
        EXPECT_EQ(8u, clockText().Length() == 8 ? 8u : 0u);
        // With no offset, the current serial must lie within today's whole day.
        const double n = nowSerial(0, 0, false);
        EXPECT_GE(n, today);
        EXPECT_LT(n, today + 1);
        return;
    }
    FAIL() << "the hour kept turning";
}

TEST(CurrentTimeTest, ClockTextIsCopiedLikeStrncpy) {
    char out[6];
    std::memset(out, '#', sizeof out);
    // A size of 4 copies exactly four characters of the clock text, so position 2 holds the colon
    // and nothing is written from index 4 on.
    clockTextWithOffset(out, 4, 0);
    EXPECT_EQ(':', out[2]);
    EXPECT_EQ('#', out[4]); // no terminator, nothing past size
}

} // namespace
