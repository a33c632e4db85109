/*
 * Tests assorted helpers: IPv4 text, device and local path checks, Windows path conversion,
 * optional upper-casing, bounded random numbers, broken-down time, text scrambling, the timers and
 * the std::regex wrapper tRegex.
 */
#include "console_capture.h"
#include "lib_base/regex.h"
#include "lib_base/stringz.h"
#include "lib_base/timer.h"
#include "lib_base/utils.h"
#include "platform/threads.h"
#include "scoped_tz.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(UtilsTest, AddressTextAndDevicePaths) {
    tString out;
    // The int's lowest byte becomes the first part of the address: 0x0100007F gives 127.0.0.1.
    EXPECT_EQ(IPToStr(0x0100007F, out), "127.0.0.1");
    EXPECT_EQ(IPToStr(static_cast<int>(0xFFFFFFFFu), out), "255.255.255.255");
    EXPECT_EQ(IPToStr(0x0A01A8C0, out), "192.168.1.10");

    // Both predicates must agree on every path. Drive letters count, as do LPT1, COM4 and "com2:"
    // in any case, with or without a colon. LPT5, COM0, bare LPT, the SERVER-prefixed names, UNC
    // and POSIX paths and the empty string do not.
    const struct {
        const char* path;
        bool local;
    } cases[] = {
        {"c:\\dir", true},
        {"Z:", true},
        {"SERVERLPT1", false},
        {"serverlpt1", false},
        {"SERVERCOM4", false},
        {"SERVERLPT5", false},
        {"LPT1", true},
        {"COM4", true},
        {"com2:", true},
        {"LPT5", false},
        {"COM0", false},
        {"LPT", false},
        {"\\\\host\\share", false},
        {"/home/user", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.local, IsServerDevicePath(c.path)) << c.path;
        EXPECT_EQ(c.local, IsLocalPath(c.path)) << c.path;
    }
    EXPECT_FALSE(IsServerDevicePath(nullptr));
}

TEST(UtilsTest, WindowsPathsAndCase) {
    char path[] = "dir/Sub/File.TXT";
    EXPECT_STREQ("dir\\Sub\\File.TXT", ToWinPathChars(path, true)); // never folded here
    tString text("a/B/c");
    tString shared = text;
    // ToWinPath converts its own copy, so a tString sharing the old text keeps the forward
    // slashes.
    EXPECT_EQ(ToWinPath(text, true), "a\\B\\c");
    EXPECT_EQ(shared, "a/B/c"); // copy on write

    char name[] = "abc\xE9z";
    // With false the text is unchanged. With true only ASCII letters are upper-cased, so byte 0xE9
    // stays as it is.
    EXPECT_STREQ("abc\xE9z", UpperIfChars(name, false));
    EXPECT_STREQ("ABC\xE9Z", UpperIfChars(name, true));
    tString t("mixed Case");
    EXPECT_EQ(UpperIf(t, false), "mixed Case");
    EXPECT_EQ(UpperIf(t, true), "MIXED CASE");
}

TEST(UtilsTest, RandomRange) {
    // The low bound must be below the high one, or a failure is raised. Results lie in [low,
    // high), so 0 to 1 always gives 0, and -3 to 4 reaches all seven values in 2000 draws.
    const auto failure = testsupport::CatchFailure([] { RandomRange(5, 5, 0); });
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ("Invalid random range", failure.message);
    EXPECT_TRUE(testsupport::CatchFailure([] { RandomRange(6, 5, 0); }).thrown);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(0, RandomRange(0, 1, 0));
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int v = RandomRange(-3, 4, 0);
        ASSERT_GE(v, -3);
        ASSERT_LT(v, 4);
        seen.insert(v);
    }
    EXPECT_EQ(7u, seen.size());
    const int a = RandomRange(0, 1000000, 77);
    const int b = RandomRange(0, 1000000, 77);
    EXPECT_EQ(a, b); // the same seed, the same draw
    // The full int range must not overflow, and the result stays below INT_MAX.
    const int wide = RandomRange(INT_MIN, INT_MAX, 0);
    EXPECT_LT(wide, INT_MAX);
}

TEST(UtilsTest, BrokenDownTimeCopies) {
    testsupport::ScopedTz tz(testsupport::kTzMinus3);
    const std::time_t t = 1709298000; // 2024-03-01 13:00:00 UTC
    std::tm out{};
    // Under the zone set above, 13:00 UTC reads as 10:00 local. In the UTC breakdown, tm_year
    // counts from 1900, so 2024 is 124.
    LocalTimeOf(&t, &out);
    EXPECT_EQ(10, out.tm_hour);
    GmTimeOf(&t, &out);
    EXPECT_EQ(13, out.tm_hour);
    EXPECT_EQ(124, out.tm_year);
    std::tm kept{};
    kept.tm_sec = 5;
    kept.tm_min = 6;
    kept.tm_hour = 7;
    const std::time_t huge = LLONG_MAX;
    // For a time gmtime cannot convert, seconds and minutes come back 0 while tm_hour keeps its
    // earlier value.
    GmTimeOf(&huge, &kept);
    EXPECT_EQ(0, kept.tm_sec);
    EXPECT_EQ(0, kept.tm_min);
    EXPECT_EQ(7, kept.tm_hour);
    const double s = TimeOfDaySeconds();
    EXPECT_GE(s, 0.0);
    EXPECT_LT(s, 86400.0);
}

TEST(UtilsTest, ScrambleText) {
    const struct {
        const char* in;
        int mode;
        const char* out;
    } cases[] = {
        {"abc", 0, "bca"}, {"abc", 1, "cab"}, {"a", 0, "a"},           {"a", 1, "a"},
        {"ab", 0, "ab"},   {"abc", 7, "abc"}, {"abcdef", 0, "bdface"}, {"abcdef", 1, "daebfc"},
    };
    // ScrambleText permutes the text in place. A length of 0 means the whole string, modes 0 and 1
    // produce different orders, any other mode leaves the text as it was, and one or two
    // characters in mode 0 do not move.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " mode " + std::to_string(c.mode));
        char buffer[16];
        std::strcpy(buffer, c.in);
        ScrambleText(buffer, 0, c.mode);
        EXPECT_STREQ(c.out, buffer);
    }
    char part[] = "abcXYZ";
    // A length of 3 scrambles only "abc", giving the same result as the whole-string case, and
    // leaves "XYZ" in place.
    ScrambleText(part, 3, 0);
    EXPECT_STREQ("bcaXYZ", part);
}

TEST(TimerTest, ElapsedAndReset) {
    tYBTimer timer;
    timer.Start();
    platform::SleepMs(30);
    // Elapsed(true) returns the seconds since Start and restarts the timer, so the later
    // Elapsed(false) measures only from that restart and is smaller.
    const double first = timer.Elapsed(true);
    EXPECT_GE(first, 0.029);
    EXPECT_LT(first, 5.0);
    const double second = timer.Elapsed(false);
    EXPECT_LT(second, first);
}

TEST(TimerTest, TimerWithoutAStartReadingWarns) {
    testsupport::LogCapture log;
    tYBTimer timer;
    // A timer read without Start returns -1 and logs one warning at level 4.
    EXPECT_EQ(-1.0, timer.Elapsed(false));
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(4, log.Lines()[0].level);
    EXPECT_EQ("\n[WARN ][SERVER] Error getting LogProfiler time", log.Lines()[0].text);
}

TEST(TimerTest, CallTimerLinesGoToTheConsoleSink) {
    const auto out = testsupport::CaptureConsole([] {
        // Construction prints BEGIN with its own location, Mark prints RUN with the elapsed
        // seconds and the mark's location, and destruction prints END with the total and the
        // construction location. All three lines go to the console sink, not to DAP stdout.
        tCallTimer timer("Work", "file.cpp", 12);
        timer.Mark(0, "other.cpp", 34);
    });
    EXPECT_EQ("", out.dapStdout);
    const std::string id = std::to_string(platform::CurrentThreadId());
    tRegex lines("^\\[Thread " + id +
                     "\\]\\[\\d+\\.\\d{3}\\] BEGIN \\(Work\\)             "
                     "\\(file\\.cpp:12\\)\n"
                     "\\[Thread " +
                     id +
                     "\\]\\[\\d+\\.\\d{3}\\] RUN   \\(Work\\)    "
                     " *\\d\\.\\d{3} \\(other\\.cpp:34\\)\n"
                     "\\[Thread " +
                     id +
                     "\\]\\[\\d+\\.\\d{3}\\] END   \\(Work\\) in "
                     " *\\d\\.\\d{3} \\(file\\.cpp:12\\)\n$",
                 false);
    EXPECT_TRUE(lines.SearchText(out.console.c_str())) << out.console;
}

TEST(RegexTest, SearchesGroupsAndSuffix) {
    // SearchText finds the first match anywhere in the text. GroupPosition is the offset of group
    // 1, so 3 for "42" in "id 42-abc rest".
    tRegex re("(\\d+)-(\\w+)", false);
    EXPECT_TRUE(re.SearchText("id 42-abc rest"));
    EXPECT_EQ("42-abc", re.WholeMatch());
    EXPECT_EQ("42", re.FirstGroup());
    EXPECT_EQ(3, re.GroupPosition());
    std::string suffix;
    re.Suffix(suffix); // valid after SearchText: the object keeps its copy
    EXPECT_EQ(" rest", suffix);
    // A failed search clears the previous match, so the match text is empty and the position is
    // -1.
    EXPECT_FALSE(re.SearchText("nothing here"));
    EXPECT_EQ("", re.WholeMatch());
    EXPECT_EQ("", re.FirstGroup());
    EXPECT_EQ(-1, re.GroupPosition());

    tRegex plain("b+", false);
    const std::string text = "abbbc";
    // Search takes a std::string. The pattern has no group, so GroupPosition is -1.
    EXPECT_TRUE(plain.Search(text));
    EXPECT_EQ("bbb", plain.WholeMatch());
    EXPECT_EQ(-1, plain.GroupPosition()); // no group 1
    plain.Suffix(suffix);
    EXPECT_EQ("c", suffix);
}

TEST(RegexTest, CaseAndPatternErrors) {
    // The true flag makes the constructor's expression ignore case, so "ABC" matches "abc".
    tRegex re("abc", true);
    EXPECT_TRUE(re.SearchText("xABCx"));
    re.SetPattern("abc");
    EXPECT_EQ(0, re.ErrorCode());
    EXPECT_EQ(re.ErrorText(), "");
    EXPECT_FALSE(re.SearchText("xABCx")); // SetPattern is case-sensitive

    std::string expected;
    int expectedCode = 0;
    // The expected text is taken from std::regex itself, because the what() wording depends on the
    // library implementation.
    try {
        std::regex bad("(a");
    } catch (const std::regex_error& e) {
        expected = e.what();
        expectedCode = static_cast<int>(e.code());
    }
    ASSERT_FALSE(expected.empty());
    // A bad pattern stores the regex_error code and text but keeps the previous expression and the
    // stored pattern. A later good pattern clears the error.
    re.SetPattern("(a");
    EXPECT_EQ(static_cast<int>(std::regex_constants::error_paren), re.ErrorCode());
    EXPECT_EQ(expectedCode, re.ErrorCode());
    EXPECT_EQ(re.ErrorText(), expected.c_str());
    EXPECT_TRUE(re.SearchText("abc")); // the old expression stays
    EXPECT_EQ("abc", re.Pattern());    // the stored pattern is the constructor's
    re.SetPattern("[z");
    EXPECT_EQ(static_cast<int>(std::regex_constants::error_brack), re.ErrorCode());
    re.SetPattern("z");
    EXPECT_EQ(0, re.ErrorCode());
    EXPECT_EQ(re.ErrorText(), "");
    // Unlike SetPattern, the constructor lets the regex_error escape.
    EXPECT_THROW(tRegex("(x", false), std::regex_error);
}

} // namespace
