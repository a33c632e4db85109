// The assertion routine, its exception, the error texts, the stack trace and the terminate
// handler.
#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "platform/threads.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// A frame (exported, so that the trace can name it) the trace must show by name.
[[gnu::noinline]] tString TraceFromHere() {
    // The trace is taken here, so its first frame is this function.
    tString text = StackTraceText();
    asm volatile("" ::: "memory"); // keeps this frame from becoming a tail call
    return text;
}

namespace {

// Regular expression for a day-first time stamp, dd/mm/yyyy hh:mm:ss, shared by the log-line test
// and the time-stamp test.
const char* const kStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)";

// A non-silent AssertThrow writes exactly one line, at level 0, to the log hook. It then throws a
// failure carrying the file, line and message it was given.
TEST(AssertThrow, HandsTheFailureLineToTheLogHookAndThrows) {
    testsupport::LogCapture log;
    const testsupport::Failure failure =
        testsupport::CatchFailure([] { AssertThrow("lib_base/list", 571, "bad index", false); });
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ(failure.file, "lib_base/list");
    EXPECT_EQ(failure.line, 571);
    EXPECT_EQ(failure.message, "bad index");
    EXPECT_FALSE(failure.silent);

    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 0);
    // The expected line is itself a regular expression, so its literal brackets are escaped. In
    // order it holds a leading newline, the FATAL and SERVER tags, a time stamp, the calling
    // thread's id, the THROW tag, then the message, file and line.
    const std::string expected = std::string("\n\\[FATAL\\]\\[SERVER\\] ") + kStamp + "\\[Thread " +
                                 std::to_string(platform::CurrentThreadId()) +
                                 "\\] \\[THROW\\] bad index at file lib_base/list line 571\n";
    // regex_match must cover the whole text, so nothing may come before the leading newline or
    // after the trailing one.
    EXPECT_TRUE(std::regex_match(log.Texts()[0], std::regex(expected))) << log.Texts()[0];
}

TEST(AssertThrow, NullTextsShowAsAssertAndNull) {
    testsupport::LogCapture log;
    // The exception is thrown as a pointer; the catcher takes it and deletes it through the
    // unique_ptr below.
    tAssertException* thrown = nullptr;
    try {
        AssertThrow(nullptr, 7, nullptr, false);
    } catch (tAssertException* e) {
        thrown = e;
    }
    ASSERT_NE(thrown, nullptr);
    std::unique_ptr<tAssertException> owned(thrown);
    // The null texts stay null in the exception itself; only the logged line puts words in their
    // place.
    EXPECT_EQ(thrown->file, nullptr);
    EXPECT_EQ(thrown->message, nullptr);
    EXPECT_EQ(thrown->line, 7);
    ASSERT_EQ(log.Texts().size(), 1u);
    // The null message shows as "Assert" and the null file as "NULL".
    EXPECT_NE(log.Texts()[0].find("] [THROW] Assert at file NULL line 7\n"), std::string::npos)
        << log.Texts()[0];
}

// silent set to true suppresses the log line but not the throw, and the failure reports itself as
// silent.
TEST(AssertThrow, SilentFailuresWriteNothingAndStillThrow) {
    testsupport::LogCapture log;
    const testsupport::Failure failure =
        testsupport::CatchFailure([] { AssertThrow("f", 1, "quiet", true); });
    EXPECT_TRUE(failure.thrown);
    EXPECT_TRUE(failure.silent);
    EXPECT_EQ(failure.message, "quiet");
    EXPECT_TRUE(log.Lines().empty());
}

// The constructor copies both texts. The sources are changed afterwards, so an exception that kept
// the caller's pointers would no longer read the original strings.
TEST(AssertThrow, TheExceptionKeepsItsOwnCopies) {
    std::string file = "some/file";
    std::string message = "some message";
    std::unique_ptr<tAssertException> e(
        new tAssertException(file.c_str(), 3, message.c_str(), false));
    // Twenty characters replace the contents and may move the storage that c_str() returned at
    // construction.
    file.assign(20, 'x');
    message.assign(20, 'y');
    file.shrink_to_fit();
    EXPECT_STREQ(e->file, "some/file");
    EXPECT_STREQ(e->message, "some message");
}

// The message spells the byte count between spaced parentheses.
TEST(AssertThrow, AllocationFailuresNameTheByteCount) {
    EXPECT_FAILURE(AssertAllocFailure("lib_base/list", 807, 96), "lib_base/list", 807,
                   "Memory Allocation Failure ( 96 bytes )");
}

// Four threads each raise 50 failures at the same time. Every call must still throw, and the
// shared log must receive all 4 × 50 = 200 lines, none lost.
TEST(AssertThrow, WorksOnManyThreadsAtOnce) {
    testsupport::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                const testsupport::Failure f =
                    testsupport::CatchFailure([] { AssertThrow("f", 1, "m", false); });
                EXPECT_TRUE(f.thrown);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(log.Lines().size(), 200u);
}

// Sets a fixed time zone for the life of the object.
class FixedZone {
public:
    // Saves any current TZ before overwriting it, then calls tzset so local-time conversions pick
    // up the new zone at once.
    explicit FixedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        // Copied into a std::string because the pointer getenv returns may not stay valid once
        // setenv changes the environment.
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the saved TZ, or removes it if there was none, and calls tzset again so later tests
    // see the process's original zone.
    ~FixedZone() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// FormatNow gives local time to the second. GetCurrentTimeText gives the same stamp followed by
// milliseconds.
TEST(TimeStamps, LocalTimeDayFirstWithAndWithoutMilliseconds) {
    // A POSIX TZ string: a zone named -03, three hours west of UTC and without daylight saving.
    // Local time is therefore UTC minus 3 hours, the shift applied below.
    FixedZone zone("<-03>3");
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        tString now;
        now.FormatNow();
        tString precise;
        const std::string withMs = precise.GetCurrentTimeText();
        if (std::time(nullptr) != before)
            continue; // a second boundary passed: the texts may differ
        std::tm fields{};
        // The expected text is made by hand from UTC minus three hours. For example, before =
        // 10800 (03:00:00 UTC on 1 January 1970) becomes 0, giving "01/01/1970 00:00:00".
        const std::time_t shifted = before - 3 * 3600;
        gmtime_r(&shifted, &fields);
        char expected[80];
        // Day comes first, then month, padded to the widths the stamp uses.
        std::snprintf(expected, sizeof expected, "%02d/%02d/%04d %02d:%02d:%02d", fields.tm_mday,
                      fields.tm_mon + 1, fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                      fields.tm_sec);
        // time() reads a coarse clock that may still show the last second for a few
        // milliseconds after the precise one has moved on: look again then.
        if (withMs.compare(0, 19, expected) != 0 && attempt < 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Reached once the texts were taken within one second and the millisecond text agrees. On
        // the fifth attempt it is reached even when they disagree, so a real mismatch fails.
        EXPECT_STREQ(now.c_str(), expected);
        EXPECT_EQ(withMs.substr(0, 19), expected);
        // The precise text is the same 19-character stamp plus a dot and three digits.
        EXPECT_TRUE(std::regex_match(withMs, std::regex(std::string(kStamp) + R"(\.\d{3})")))
            << withMs;
        return;
    }
    // Reached only when the fifth attempt also sees time() change while the texts were being made.
    FAIL() << "the clock kept crossing second boundaries";
}

// ErrnoText uses its own table of texts, not strerror. Any number outside the table falls back to
// "UNKNOW ERROR (WIN)", including unsigned -1, 1000 and several real errno values.
TEST(ErrnoText, TranslatesThisPlatformsErrnoValues) {
    const struct {
        unsigned number;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {EPERM, "Operation not permitted"},
        {EINTR, "Interrupted function"},
        {EAGAIN, "No more processes or not enough memory or maximum nesting level reached"},
        {EBUSY, "Device or resource busy"},
        {ENOTTY, "Inappropriate I/O control operation"},
        {ERANGE, "Result too large"},
        {EDEADLK, "Resource deadlock would occur"},
        {ENAMETOOLONG, "Filename too long"},
        {ENOLCK, "No locks available"},
        {ENOSYS, "Function not supported"},
        {ENOTEMPTY, "Directory not empty"},
        {EILSEQ, "Illegal byte sequence"},
        {ENOTBLK, "UNKNOW ERROR (WIN)"},
        {ETXTBSY, "UNKNOW ERROR (WIN)"},
        {ECONNRESET, "UNKNOW ERROR (WIN)"},
        {static_cast<unsigned>(-1), "UNKNOW ERROR (WIN)"},
        {1000, "UNKNOW ERROR (WIN)"},
    };
    // The number is streamed so a failing row names itself.
    for (const auto& c : cases)
        EXPECT_STREQ(ErrnoText(c.number), c.text) << c.number;
}

// For a message of length L, n is L + 2. A buffer of L + 15 bytes yields an empty text rather than
// a cut one, while L + 16 yields the message followed by the code in hex.
TEST(LastErrorText, NeedsRoomForTheMessageItsCodeAndTheLineEnd) {
    const std::string message = std::strerror(ENOENT);
    const int n = static_cast<int>(message.size()) + 2; // as measured with its line end
    char buffer[256];

    // errno is set right before each call so the result never depends on what an earlier call left
    // in it.
    errno = ENOENT;
    EXPECT_STREQ(LastErrorText(buffer, n + 13), "");
    errno = ENOENT;
    // ENOENT is 2, shown as " (0x2)"; EACCES is 13, shown as " (0xd)".
    EXPECT_EQ(std::string(LastErrorText(buffer, n + 14)), message + " (0x2)");

    errno = EACCES;
    EXPECT_EQ(std::string(LastErrorText(buffer, sizeof buffer)),
              std::string(std::strerror(EACCES)) + " (0xd)");
}

// The trace numbers its frames from [1] and leaves out StackTraceText's own frame, so the first
// line names TraceFromHere.
TEST(StackTraceText, NumbersFramesFromOneAndLeavesItselfOut) {
    const tString trace = TraceFromHere();
    const std::string text = trace.c_str();
    ASSERT_FALSE(text.empty());
    // rfind from position 0 returns 0 only when the text starts with the given prefix.
    EXPECT_EQ(text.rfind("  [1] ", 0), 0u) << text;
    EXPECT_EQ(text.find("  [0] "), std::string::npos);
    EXPECT_EQ(text.find("StackTraceText"), std::string::npos) << text;
    const std::size_t first = text.find('\n');
    EXPECT_NE(text.substr(0, first).find("TraceFromHere"), std::string::npos) << text;
    // Each frame ends with one newline. There must be more than one frame, and never more than the
    // 1023-frame cap.
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_GT(lines, 1);
    EXPECT_LE(lines, 1023);
}

TEST(StackTraceText, HoldsAtMost1023Frames) {
    // Recursing through a std::function puts at least one frame on the stack per level. 1100
    // levels therefore give more frames than the trace may hold.
    std::function<tString(int)> deep = [&](int depth) -> tString {
        if (depth == 0) return StackTraceText();
        tString inner = deep(depth - 1);
        // Keeps the recursive call from becoming a tail call, so every level stays on the stack.
        asm volatile("" ::: "memory");
        return inner;
    };
    const tString trace = deep(1100);
    int lines = 0;
    for (const char* p = trace.c_str(); *p; ++p)
        lines += *p == '\n';
    // The trace stops at exactly 1023 lines, and the last one is numbered [1023].
    EXPECT_EQ(lines, 1023);
    EXPECT_NE(std::string(trace.c_str()).find("  [1023] "), std::string::npos);
}

// In the child of a death test: the log hook writes to standard error, where the test reads it.
void LogToStderr() {
    // The sink ignores the level and writes each line to standard error unchanged, for
    // EXPECT_DEATH to match.
    SetLogSink([](unsigned char, const char* line) { std::fputs(line, stderr); });
}

// std::terminate, called on a worker thread, must log the handler's banner and print the stack
// between its start and end markers. It must then announce the abort, and the process must die.
TEST(TerminateHandlerDeathTest, LogsPrintsTheStackOnTheConsoleSinkAndAborts) {
    // The threadsafe style runs the child as a fresh run of the test binary. The threads the child
    // starts then never live in a forked copy of a multithreaded parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LogToStderr();
            std::thread worker([] {
                // Installed before std::terminate, so that call goes through TerminateHandler.
                std::set_terminate(TerminateHandler);
                std::terminate();
            });
            worker.join();
        },
        "Terminate Handler Called(.|\n)*\\*\\*\\* Stack Trace (.|\n)*\\*\\*\\* End of Stack "
        "Trace(.|\n)*Calling Abort\\(\\)");
}

TEST(BreakIntoDebuggerDeathTest, StopsWithATrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no debugger attached, the trap must kill the process by SIGTRAP; nothing is expected on
    // standard error.
    EXPECT_EXIT(BreakIntoDebugger(), testing::KilledBySignal(SIGTRAP), "");
}

} // namespace
