// The adapter's ways out: what ends the input, the parent's death, a client's hang-up, and an
// ending request left unanswered, each acted on from the watch's own thread within its grace.
#include "adapter/entry/end_watch.h"
#include "support/log_file.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
    t.busyLimit = 1000ms;
    t.cutGrace = 200ms;
    t.leaveGrace = 400ms;
    return t;
}

// Waits (at most 3 s) for the count to reach n.
bool CountReaches(const std::atomic<int>& count, int n) {
    const auto deadline = Clock::now() + 3s;
    while (count.load() < n && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return count.load() >= n;
}

// An ending request that the main thread has not taken by the grace cuts the connections, once;
// one it has taken (its own waits are bounded) cuts nothing.
TEST(EndWatchTest, AnEndingRequestLeftUntakenCutsTheConnectionsOnce) {
    struct Case {
        const char* name;
        std::vector<int> blocks; // the ending requests in each block read
        int taken;               // blocks the main thread takes
        int cuts;
    };
    const Case cases[] = {
        {"taken in time", {1}, 1, 0},
        {"never taken", {1}, 0, 1},
        {"the block before it taken, not its own", {0, 1}, 1, 1},
        {"two in two blocks, neither taken", {1, 1}, 0, 1},
        {"no ending request", {0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchCounts counts;
        EndWatch watch(RecordActions(counts), ShortGraces());
        for (int endings : c.blocks)
            watch.InputRead(endings);
        for (int i = 0; i < c.taken; ++i)
            watch.InputTaken();
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(counts.cut.load(), c.cuts);
        EXPECT_EQ(counts.quit.load(), 0) << "an ending request ends no process";
        EXPECT_EQ(counts.leave.load(), 0);
    }
}

// The grace counts from when input began to wait untaken: an ending request read behind input
// that has waited through it already, the main thread idle, cuts at once; one read with nothing
// waiting before it (a main thread idle in its event loop), or behind input that a working main
// thread has not taken yet, waits its grace.
TEST(EndWatchTest, AnEndingRequestBehindInputThatWaitedThroughTheGraceCutsAtOnce) {
    struct Case {
        const char* name;
        int waitingBefore; // frames read before, untaken
        bool working;      // the main thread's CPU time grows with the clock
        bool atOnce;
    };
    const Case cases[] = {
        {"behind frames the idle main thread left untaken", 3, false, true},
        {"with nothing waiting before it", 0, false, false},
        {"behind frames a working main thread has not taken yet", 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchCounts counts;
        EndWatch::Actions actions = RecordActions(counts);
        const auto start = Clock::now();
        if (c.working) {
            actions.mainThreadCpu = [start] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                    .count();
            };
        }
        EndWatch watch(actions, ShortGraces());
        for (int i = 0; i < c.waitingBefore; ++i)
            watch.InputRead(0);
        std::this_thread::sleep_for(300ms); // past the 200 ms grace
        watch.InputRead(1);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(counts.cut.load(), c.atOnce ? 1 : 0);
        ASSERT_TRUE(CountReaches(counts.cut, 1)) << "the grace ends in any case";
    }
}

// A main thread that keeps working (its CPU time grows with the clock) is not stuck on the
// server: it gets more time, up to the busy limit, and only then are the connections cut.
TEST(EndWatchTest, AWorkingMainThreadIsGivenTimeUpToTheBusyLimit) {
    WatchCounts counts;
    EndWatch::Actions actions = RecordActions(counts);
    const auto start = Clock::now();
    actions.mainThreadCpu = [start] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    };
    EndWatch watch(actions, ShortGraces());
    watch.InputRead(1);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(counts.cut.load(), 0) << "past the grace, but working";
    ASSERT_TRUE(CountReaches(counts.cut, 1));
    EXPECT_GE(Clock::now() - start, 800ms);
    EXPECT_LT(Clock::now() - start, 2000ms);
}

// The main thread is asked to end at once; the connections are cut only if it has not ended by
// the cut grace (its orderly end still says goodbye to the server), and the process leaves only
// if it is still there at the leave grace.
TEST(EndWatchTest, TheInputsEndQuitsAtOnceThenCutsThenLeaves) {
    WatchCounts counts;
    EndWatch watch(RecordActions(counts), ShortGraces());
    const auto start = Clock::now();
    watch.InputEnded("standard input has ended");
    watch.InputEnded("again"); // once only
    ASSERT_TRUE(CountReaches(counts.quit, 1));
    EXPECT_LT(Clock::now() - start, 150ms);
    EXPECT_EQ(counts.cut.load(), 0);
    ASSERT_TRUE(CountReaches(counts.cut, 1));
    EXPECT_GE(Clock::now() - start, 200ms);
    ASSERT_TRUE(CountReaches(counts.leave, 1));
    EXPECT_GE(Clock::now() - start, 400ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(counts.cut.load(), 1);
    EXPECT_EQ(counts.quit.load(), 1);
    EXPECT_EQ(counts.leave.load(), 1);
}

TEST(EndWatchTest, AProcessThatEndsInTimeIsNeitherCutNorMadeToLeave) {
    WatchCounts counts;
    {
        EndWatch watch(RecordActions(counts), ShortGraces());
        watch.InputEnded("standard input has ended");
        ASSERT_TRUE(CountReaches(counts.quit, 1));
    } // the orderly end came first
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(counts.cut.load(), 0);
    EXPECT_EQ(counts.leave.load(), 0);
}

// The main thread may see the input's end as well and end the process before the watch's thread
// runs again: the log says why the session ended all the same.
TEST(EndWatchTest, TheEndIsLoggedEvenWhenTheWatchStopsAtOnce) {
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    for (int run = 0; run < 20; ++run) {
        WatchCounts counts;
        EndWatch watch(RecordActions(counts), ShortGraces());
        watch.InputEnded("standard input has ended, run " + std::to_string(run));
    }
    const std::string text = log.Text();
    for (int run = 0; run < 20; ++run)
        EXPECT_NE(text.find("The session ends: standard input has ended, run " +
                            std::to_string(run) + "\n"),
                  std::string::npos)
            << text;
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
            for (int i = 0; i < 300 && !ended; ++i)
                std::this_thread::sleep_for(10ms);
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
    EXPECT_TRUE(CountReaches(counts.cut, 1)) << "the main thread did not end it: this test's";
}

} // namespace
