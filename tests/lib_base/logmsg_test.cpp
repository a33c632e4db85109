// The log hook's sink and the console printer.
#include "lib_base/console.h"
#include "lib_base/logmsg.h"
#include "platform/console.h"
#include "platform/log.h"
#include "support/log_capture.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The third argument becomes the level the sink receives. The sink gets the printf-formatted text
// with its leading and trailing newlines kept, and logmsg returns 0.
TEST(LogHook, TheSinkReceivesTheFormattedLineAndItsLevel) {
    testsupport::LogCapture log;
    EXPECT_EQ(logmsg("logmsg", 16, 4, -1, nullptr, nullptr, nullptr, "\n[WARN ][SERVER] %s\n",
                     "Double delete on tAutoArray - Ignored"),
              0);
    EXPECT_EQ(logmsg("logmsg", 16, 0, -1, nullptr, nullptr, nullptr,
                     "\n[FATAL][SERVER] [%s]%s%u%s%u\n", "01/02/2024 10:11:12",
                     "getSymTabRef Collision at ", 12u, " Owner ", 34u),
              0);
    const std::vector<testsupport::LogCapture::Line> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].text, "\n[WARN ][SERVER] Double delete on tAutoArray - Ignored\n");
    EXPECT_EQ(lines[1].level, 0);
    EXPECT_EQ(lines[1].text,
              "\n[FATAL][SERVER] [01/02/2024 10:11:12]getSymTabRef Collision at 12 Owner 34\n");
}

// A 5000-character argument checks that the formatted line reaches the sink in one piece, not cut
// to a fixed buffer size.
TEST(LogHook, LongLinesArriveWhole) {
    testsupport::LogCapture log;
    const std::string text(5000, 'x');
    logmsg("logmsg", 16, 6, -1, nullptr, nullptr, nullptr, "\n[INFO ][SERVER] %s", text.c_str());
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Texts()[0], "\n[INFO ][SERVER] " + text);
}

TEST(LogHook, WithoutASinkLinesAreDiscardedAndNothingReachesStdout) {
    // SetLogSink returns whatever sink was installed before; here none was. With no sink, logmsg
    // still returns 0, and standard output receives nothing.
    const tLogSink previous = SetLogSink(nullptr);
    EXPECT_FALSE(previous);
    testsupport::StdoutCapture out;
    EXPECT_EQ(logmsg("logmsg", 16, 0, -1, nullptr, nullptr, nullptr, "\n[FATAL][SERVER] %s", "x"),
              0);
    EXPECT_EQ(out.Text(), "");
}

// Installing the second sink returns the first. "a" then reaches only the second sink, and calling
// the returned sink directly counts one for the first. After removal, "b" reaches neither, which
// leaves one each.
TEST(LogHook, SetLogSinkHandsBackThePreviousSink) {
    int first = 0;
    int second = 0;
    SetLogSink([&](unsigned char, const char*) { ++first; });
    const tLogSink previous = SetLogSink([&](unsigned char, const char*) { ++second; });
    logmsg("logmsg", 16, 6, -1, nullptr, nullptr, nullptr, "%s", "a");
    ASSERT_TRUE(previous);
    previous(6, "direct");
    EXPECT_TRUE(LogSinkInstalled());
    SetLogSink(nullptr);
    EXPECT_FALSE(LogSinkInstalled());
    logmsg("logmsg", 16, 6, -1, nullptr, nullptr, nullptr, "%s", "b");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

class ConsolePrintfTest : public ::testing::Test {
protected:
    // Puts standard output back in adapter mode and resets the log, so each test starts from that
    // default.
    void TearDown() override {
        platform::SetStdoutIsDap(true);
        nexlog::Reset();
    }
};

// In adapter mode, ConsolePrintf returns the formatted length, 17 characters for "*** Stack Trace
// \n" plus 11 for "  [1] main\n" = 28. The text goes to the log file. StderrOff keeps the log from
// echoing to stderr.
TEST_F(ConsolePrintfTest, InAdapterModeTheTextGoesToTheLogNeverToStdout) {
    testsupport::TempDir dir;
    const std::string path = dir.File("adapter.log");
    ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9));
    nexlog::StderrOff();
    testsupport::StdoutCapture out;
    EXPECT_EQ(ConsolePrintf("*** Stack Trace \n%s", "  [1] main\n"), 28);
    EXPECT_EQ(out.Text(), "");
    EXPECT_NE(testsupport::ReadFile(path).find("*** Stack Trace \n  [1] main"), std::string::npos);
}

// With adapter mode off, the text is written to stdout as formatted. "progress 50%\n" is 13
// characters, and a 3000-byte argument returns 3000 and arrives whole after it.
TEST_F(ConsolePrintfTest, InConsoleModeTheTextGoesToStdoutAsFormatted) {
    platform::SetStdoutIsDap(false);
    testsupport::StdoutCapture out;
    EXPECT_EQ(ConsolePrintf("%s %d%%\n", "progress", 50), 13);
    const std::string big(3000, 'b');
    EXPECT_EQ(ConsolePrintf("%s", big.c_str()), 3000);
    EXPECT_EQ(out.Text(), "progress 50%\n" + big);
}

} // namespace
