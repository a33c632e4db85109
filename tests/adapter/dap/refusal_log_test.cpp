// The log of refusals stays small through a day of flooding: the first ones one by one, then a
// line a minute at most, each with the count since the line before; the rest told at the end.
#include "adapter/dap/refusal_log.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

TEST(RefusalLogTest, AfterTheFirstOnesALineAMinuteWithTheCountSinceTheLast) {
    std::vector<std::string> lines;
    Clock::time_point now{};
    {
        DAP::RefusalLog log([&](const std::string& line) { lines.push_back(line); },
                            [&] { return now; });
        for (int i = 1; i <= 12; ++i)
            log.Refused("refused #" + std::to_string(i));
        ASSERT_EQ(lines.size(), std::size_t(DAP::RefusalLog::kOneByOne));
        EXPECT_EQ(lines.front(), "refused #1 (1 refused so far)");
        EXPECT_EQ(lines.back(), "refused #10 (10 refused so far)");

        now += std::chrono::seconds(59);
        log.Refused("refused #13");
        EXPECT_EQ(lines.size(), 10u) << "within the minute";
        now += std::chrono::seconds(1);
        log.Refused("refused #14");
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines.back(), "refused #14 (14 refused so far, 4 of them since the last line)");

        // A quiet spell: the next one is told at once.
        now += std::chrono::hours(1);
        log.Refused("refused #15");
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_EQ(lines.back(), "refused #15 (15 refused so far)");
        log.Refused("refused #16");
        log.Refused("refused #17");
        EXPECT_EQ(lines.size(), 12u);
    }
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines.back(),
              "2 more DAP connections were refused since the last line (17 refused in all)");
}

// When the client is taken, the refusals not yet told are told at once, so that the log shows
// where the editor came in a flood; the bound goes on from that line.
TEST(RefusalLogTest, TheRefusalsUntoldAreToldWhenTheClientIsTaken) {
    std::vector<std::string> lines;
    Clock::time_point now{};
    {
        DAP::RefusalLog log([&](const std::string& line) { lines.push_back(line); },
                            [&] { return now; });
        log.TellUntold();
        EXPECT_TRUE(lines.empty()) << "nothing refused, nothing to tell";
        for (int i = 1; i <= 15; ++i)
            log.Refused("refused #" + std::to_string(i));
        now += std::chrono::seconds(30);
        log.TellUntold();
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines.back(),
                  "5 more DAP connections were refused since the last line (15 refused in all)");
        log.TellUntold();
        EXPECT_EQ(lines.size(), 11u) << "told once";
        // A minute from that line, not from the one before it.
        now += std::chrono::seconds(59);
        log.Refused("refused #16");
        EXPECT_EQ(lines.size(), 11u);
        now += std::chrono::seconds(1);
        log.Refused("refused #17");
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_EQ(lines.back(), "refused #17 (17 refused so far, 2 of them since the last line)");
    }
    EXPECT_EQ(lines.size(), 12u);
}

// A day of refusals, ten a second, with the longest text a refusal has (a quoted line and a
// peer's address): well under 1 MB of log, each line counted as the log file holds it.
TEST(RefusalLogTest, ADayOfFloodingCostsWellUnderAMegabyte) {
    constexpr std::size_t kLinePrefix = 52; // uptime, thread, file and line, as the log writes
    const std::string longest =
        "Refused the DAP connection from [ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535 before "
        "serving it: it does not speak DAP (the header line \"" +
        std::string(48, 'x') + "\"..., which is not a DAP header (DAP allows Content-Length and "
                               "Content-Type))";
    std::size_t bytes = 0;
    std::size_t count = 0;
    Clock::time_point now{};
    {
        DAP::RefusalLog log(
            [&](const std::string& line) {
                bytes += kLinePrefix + line.size() + 1;
                ++count;
            },
            [&] { return now; });
        for (int tenth = 0; tenth < 24 * 3600 * 10; ++tenth) {
            log.Refused(longest);
            now += std::chrono::milliseconds(100);
        }
    }
    EXPECT_LE(count, std::size_t(DAP::RefusalLog::kOneByOne) + 24 * 60 + 1);
    EXPECT_LT(bytes, 600u * 1000u) << count << " lines";
}

} // namespace

// The listener's thread and the main thread refuse at once: every refusal is counted, once, and
// the lines stay as few (the thread checker's build sees any unguarded count).
TEST(RefusalLogTest, TwoThreadsRefusingAtOnceAreCountedWhole) {
    std::vector<std::string> lines;
    {
        DAP::RefusalLog log([&](const std::string& line) { lines.push_back(line); });
        const auto refuse = [&log] {
            for (int i = 0; i < 5000; ++i)
                log.Refused("refused");
        };
        std::thread other(refuse);
        refuse();
        other.join();
        log.TellUntold();
        ASSERT_EQ(lines.size(), std::size_t(DAP::RefusalLog::kOneByOne) + 1);
    }
    EXPECT_EQ(lines.back(),
              "9990 more DAP connections were refused since the last line (10000 refused in all)");
}
