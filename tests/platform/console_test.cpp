/*
 * Checks where ConsoleWrite sends text: while standard output is the DAP channel, which is the
 * default, the text goes to the log and nothing reaches stdout; after SetStdoutIsDap(false) it
 * goes to stdout byte for byte.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { nexlog::Reset(); }
    // Puts DAP mode back and clears the log sinks so that a test that switches modes or adds a log
    // file does not change later tests.
    void TearDown() override {
        platform::SetStdoutIsDap(true);
        nexlog::Reset();
    }
};

TEST_F(ConsoleTest, StdoutIsTheDapChannelUntilSaidOtherwise) {
    EXPECT_TRUE(platform::StdoutIsDap());
}

TEST_F(ConsoleTest, InAdapterModeTextGoesToTheLogNotStdout) {
    testsupport::TempDir dir;
    const std::string log = dir.File("adapter.log");
    ASSERT_TRUE(nexlog::AddFile(log.c_str(), true, nexlog::Verbosity_9));
    nexlog::StderrOff();

    testsupport::StdoutCapture out;
    const char text[] = "*** Stack Trace \n";
    platform::ConsoleWrite(text, sizeof text - 1);

    EXPECT_EQ(out.Text(), "");
    const std::string logged = testsupport::ReadFile(log);
    // The log entry carries a "| " prefix before the text.
    EXPECT_NE(logged.find("| *** Stack Trace \n"), std::string::npos) << logged;
}

TEST_F(ConsoleTest, InConsoleModeTextGoesToStdoutUnchanged) {
    platform::SetStdoutIsDap(false);
    testsupport::StdoutCapture out;
    const char text[] = "Importing...\n";
    platform::ConsoleWrite(text, sizeof text - 1);
    EXPECT_EQ(out.Text(), "Importing...\n");
}

} // namespace
