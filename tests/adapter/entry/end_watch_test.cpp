// The adapter's ways out: what ends the input, the parent's death, a client's hang-up, and an
// ending request left unanswered, each acted on from the watch's own thread within its grace.
#include "adapter/entry/end_watch.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct WatchCounts {
    std::atomic<int> cut{0};
    std::atomic<int> quit{0};
    std::atomic<int> leave{0};
};

EndWatch::Actions RecordActions(WatchCounts& counts) {
    EndWatch::Actions a;
    a.cut = [&counts] { ++counts.cut; };
    a.quit = [&counts] { ++counts.quit; };
    a.leave = [&counts] { ++counts.leave; };
    return a;
}

EndWatch::Timing ShortGraces() {
    EndWatch::Timing t;
    t.answerGrace = 200ms;
    t.leaveGrace = 400ms;
    return t;
}

// Waits (at most 3 s) for the count to reach n.
bool CountReaches(const std::atomic<int>& count, int n) {
    const auto deadline = Clock::now() + 3s;
    while (count.load() < n && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return count.load() >= n;
}

TEST(EndWatchTest, AnEndingRequestLeftUnansweredCutsTheConnectionsOnce) {
    struct Case {
        const char* name;
        int requests;
        int answers;
        int cuts;
    };
    const Case cases[] = {
        {"answered in time", 1, 1, 0},
        {"never answered", 1, 0, 1},
        {"two, one answered", 2, 1, 1},
        {"an answer without a request seen", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchCounts counts;
        EndWatch watch(RecordActions(counts), ShortGraces());
        for (int i = 0; i < c.requests; ++i) watch.EndingRequested();
        for (int i = 0; i < c.answers; ++i) watch.EndingAnswered();
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(counts.cut.load(), c.cuts);
        EXPECT_EQ(counts.quit.load(), 0) << "an ending request ends no process";
        EXPECT_EQ(counts.leave.load(), 0);
    }
}

TEST(EndWatchTest, TheInputsEndCutsAndQuitsAtOnceThenLeavesAfterTheGrace) {
    WatchCounts counts;
    EndWatch watch(RecordActions(counts), ShortGraces());
    const auto start = Clock::now();
    watch.InputEnded("standard input has ended");
    watch.InputEnded("again"); // once only
    ASSERT_TRUE(CountReaches(counts.quit, 1));
    EXPECT_EQ(counts.cut.load(), 1);
    EXPECT_LT(Clock::now() - start, 200ms);
    ASSERT_TRUE(CountReaches(counts.leave, 1));
    EXPECT_GE(Clock::now() - start, 400ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(counts.cut.load(), 1);
    EXPECT_EQ(counts.quit.load(), 1);
    EXPECT_EQ(counts.leave.load(), 1);
}

TEST(EndWatchTest, AProcessThatEndsBeforeItsGraceIsNotMadeToLeave) {
    WatchCounts counts;
    {
        EndWatch watch(RecordActions(counts), ShortGraces());
        watch.InputEnded("standard input has ended");
        ASSERT_TRUE(CountReaches(counts.quit, 1));
    } // the orderly end came first
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(counts.leave.load(), 0);
}

TEST(EndWatchTest, AParentAlreadyGoneEndsTheInputAtOnce) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    WatchCounts counts;
    EndWatch watch(RecordActions(counts), ShortGraces());
    watch.WatchParent(child);
    EXPECT_TRUE(CountReaches(counts.quit, 1));
}

TEST(EndWatchTest, TheDeathOfTheRealParentIsSeen) {
    // A process whose parent we can kill: the test forks a middle process, which forks a watcher
    // that reports over a pipe when its watch ended its input.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        const pid_t watcher = ::fork();
        if (watcher == 0) {
            std::atomic<bool> ended{false};
            EndWatch::Actions a;
            a.quit = [&] { ended = true; };
            EndWatch watch(a, ShortGraces());
            watch.WatchParent(::getppid());
            const char ready = 'r';
            (void)::write(report[1], &ready, 1);
            for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(10ms);
            const char verdict = ended ? 'e' : 'n';
            (void)::write(report[1], &verdict, 1);
            ::_exit(0);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    const auto start = Clock::now();
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    char verdict = 0;
    ASSERT_EQ(::read(report[0], &verdict, 1), 1);
    ::close(report[0]);
    EXPECT_EQ(verdict, 'e') << "the watcher saw its parent go";
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(EndWatchTest, AClientThatHangsUpEndsTheInput) {
    WatchCounts counts;
    EndWatch watch(RecordActions(counts), ShortGraces());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    watch.WatchPeer(pair[0]);
    ::close(pair[0]); // the watch holds its own duplicate
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(counts.quit.load(), 0) << "a client that is still there ends nothing";
    ::close(pair[1]);
    EXPECT_TRUE(CountReaches(counts.quit, 1));
    EXPECT_EQ(counts.cut.load(), 1);
}

} // namespace
