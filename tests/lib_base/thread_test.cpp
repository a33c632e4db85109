/*
 * Exercises tThread and tThreadList. A subclass supplies Kind and Execute, Resume starts the OS
 * thread through a starter function that platform::OverrideThreadStarter can replace, and a list
 * registers its threads so it can count, find, enumerate and finally stop them. Tests swap in
 * starters that are slow, that fail or that linger, to probe races among Resume, the new thread
 * and deletion, and they read log, stdout and console captures to check messages.
 * RunningThreadCount covers the whole process, so tests compare against a value read first.
 */
#include "console_capture.h"
#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/thread.h"
#include "platform/console.h"
#include "platform/thread_start.h"
#include "platform/threads.h"
#include "support/log_capture.h"
#include "support/long_wait_steps.h"
#include "support/stdout_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs until told to stop (or terminated), counting its runs.
class Worker : public tThread {
public:
    // Passing 0 as the stack size takes the default. The optional flag lets a test see that a
    // self-deleting instance reached its destructor.
    Worker(tThreadList* owner, std::uint8_t kind, bool selfDelete = false,
           std::atomic<bool>* destroyed = nullptr)
        : tThread(owner, selfDelete, 0, 0), kind_(kind), destroyed_(destroyed) {}
    ~Worker() override {
        EndThread();
        // The flag is set only after EndThread returns, so a test that sees it knows the
        // destructor got that far.
        if (destroyed_ != nullptr) destroyed_->store(true);
    }
    std::uint8_t Kind() override { return kind_; }
    // Records the run count, the thread id and the stack size pthread reports for this thread. It
    // then polls every 5 ms until the test sets finish or the thread is terminated.
    void Execute() override {
        runs.fetch_add(1);
        executedOn.store(platform::CurrentThreadId());
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            std::size_t size = 0;
            pthread_attr_getstacksize(&attr, &size);
            stackSeen.store(size);
            pthread_attr_destroy(&attr);
        }
        while (!finish.load() && !IsTerminated())
            platform::SleepMs(5);
    }

    // Atomic, because Execute writes these on its own thread while the test thread reads them.
    std::atomic<int> runs{0};
    std::atomic<std::uint32_t> executedOn{0};
    std::atomic<std::size_t> stackSeen{0};
    std::atomic<bool> finish{false};

private:
    std::uint8_t kind_;
    std::atomic<bool>* destroyed_;
};

// Polls every 2 ms until the deadline, then checks one final time, so a condition that turns true
// at the last moment still counts.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (condition()) return true;
        platform::SleepMs(2);
    }
    return condition();
}

// Counts the kinds by class: 10 kinds have class 10, 27 have class 20 and 5 have class 0, and
// those five are kinds 37 to 41. Names past kind 41 fall back to the unknown text.
TEST(ThreadKindTest, TableAndClasses) {
    int servers = 0, workers = 0, none = 0;
    for (int k = 0; k < kThreadKindCount; ++k) {
        const int c = ThreadKindClass(static_cast<std::uint8_t>(k));
        servers += c == 10;
        workers += c == 20;
        none += c == 0;
    }
    EXPECT_EQ(10, servers);
    EXPECT_EQ(27, workers);
    EXPECT_EQ(5, none);
    for (int k = 37; k <= 41; ++k)
        EXPECT_EQ(0, ThreadKindClass(static_cast<std::uint8_t>(k)));
    EXPECT_STREQ("Thread", ThreadKindName(0));
    EXPECT_STREQ("SolviTelnetServerThread", ThreadKindName(34));
    EXPECT_STREQ("SQLiteThread", ThreadKindName(41));
    EXPECT_STREQ("*** UNKNOW ***", ThreadKindName(42));
    EXPECT_STREQ("*** UNKNOW ***", ThreadKindName(255));

    char slots[10 * 256];
    // ThreadErrorReport fills ten slots of 256 bytes each; slot 0, slot 6 and slot 9 are checked.
    ThreadErrorReport(slots);
    EXPECT_STREQ("Error thread", slots);
    EXPECT_STREQ("KELBO", slots + 6 * 256);
    EXPECT_STREQ("Thread Info", slots + 9 * 256);
}

TEST(ThreadTest, RunsOnItsOwnThreadWithTheStackItAskedFor) {
    Worker zero(nullptr, 1);
    // The reported stack size is not the requested one: 0 becomes 24 MiB, and 65536 becomes 1536
    // KiB.
    EXPECT_EQ(24u * 1024 * 1024, zero.StackSize());
    class Small : public tThread {
    public:
        Small() : tThread(nullptr, false, 0, 65536) {}
        std::uint8_t Kind() override { return 1; }
        void Execute() override {}
    } sixtyFour;
    EXPECT_EQ(1536u * 1024, sixtyFour.StackSize());

    Worker w(nullptr, 1);
    w.finish = true;
    int id = -1;
    // Wait mode 2 returns only after the thread has ended. The id written back is the OS id the
    // thread saw for itself.
    ASSERT_TRUE(w.Resume(2, &id)); // waits for the end
    EXPECT_EQ(1, w.runs.load());
    EXPECT_NE(platform::CurrentThreadId(), w.executedOn.load());
    EXPECT_EQ(static_cast<int>(w.executedOn.load()), id);
    EXPECT_GE(w.stackSeen.load(), 24u * 1024 * 1024);
    EXPECT_TRUE(w.IsTerminated());
    EXPECT_FALSE(w.IsRunning());

    // A second Resume starts nothing and gives the id.
    int again = -1;
    EXPECT_TRUE(w.Resume(0, &again));
    EXPECT_EQ(id, again);
    // The pause gives a thread that was wrongly started time to run, which would raise the run
    // count.
    platform::SleepMs(20);
    EXPECT_EQ(1, w.runs.load());
}

TEST(ThreadTest, WaitModeOneWaitsForTheStart) {
    Worker w(nullptr, 1);
    int id = 0;
    // Wait mode 1 returns once the thread is running. Terminate(true) marks it forced, Execute
    // sees IsTerminated and leaves, and WaitEnd then returns 1.
    ASSERT_TRUE(w.Resume(1, &id));
    EXPECT_TRUE(w.IsRunning());
    EXPECT_EQ(w.Id(), static_cast<std::uint32_t>(id));
    w.Terminate(true);
    EXPECT_TRUE(w.Forced());
    EXPECT_EQ(1, w.WaitEnd());
}

std::atomic<int> g_starts{0};
// Counts its calls and sleeps 50 ms to widen the race. It then removes itself while calling the
// real starter, since otherwise StartThread would call back into it, and reinstalls itself
// afterwards.
int SlowStarter(platform::ThreadRoutine routine, void* argument, std::size_t stack,
                std::uint64_t* handle) {
    g_starts.fetch_add(1);
    platform::SleepMs(50);
    platform::OverrideThreadStarter(nullptr);
    const int rc = platform::StartThread(routine, argument, stack, handle);
    platform::OverrideThreadStarter(SlowStarter);
    return rc;
}

// Two concurrent Resume calls on one object must reach the starter only once, which is seen in
// both the start count and the run count.
TEST(ThreadTest, TwoResumesAtOnceStartOneThread) {
    g_starts = 0;
    platform::OverrideThreadStarter(SlowStarter);
    {
        Worker w(nullptr, 1);
        w.finish = true;
        std::thread a([&] { w.Resume(0, nullptr); });
        std::thread b([&] { w.Resume(0, nullptr); });
        a.join();
        b.join();
        platform::OverrideThreadStarter(nullptr);
        EXPECT_EQ(1, w.WaitEnd());
        EXPECT_EQ(1, g_starts.load());
        EXPECT_EQ(1, w.runs.load());
    }
    platform::OverrideThreadStarter(nullptr);
}

std::atomic<int> g_failedStarts{0};
// These starters count each attempt and fail without starting anything.
int EagainStarter(platform::ThreadRoutine, void*, std::size_t, std::uint64_t*) {
    g_failedStarts.fetch_add(1);
    return EAGAIN;
}
int EpermStarter(platform::ThreadRoutine, void*, std::size_t, std::uint64_t*) {
    g_failedStarts.fetch_add(1);
    return EPERM;
}

TEST(ThreadTest, CreationRetriesOnlyWhileTheSystemLacksResources) {
    testsupport::LogCapture log;
    Worker w(nullptr, 1);
    g_failedStarts = 0;
    platform::OverrideThreadStarter(EagainStarter);
    const auto begin = Clock::now();
    int id = 0;
    EXPECT_FALSE(w.Resume(0, &id));
    const auto spent = Clock::now() - begin;
    platform::OverrideThreadStarter(nullptr);
    // EAGAIN is retried: 11 attempts in total, with ten 100 ms sleeps between them. Only then does
    // Resume give up and log a single fatal line at level 0.
    EXPECT_EQ(11, g_failedStarts.load());
    EXPECT_GE(spent, std::chrono::milliseconds(1000)); // ten sleeps of 100 ms
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(0, log.Lines()[0].level);
    // The thread id in the message is the creating thread's, since no new thread exists.
    const std::string expectedTail = "][Thread " + std::to_string(platform::CurrentThreadId()) +
                                     "] Create Thread FAILED - Error " + std::to_string(EAGAIN) +
                                     " - No more processes or not enough memory or maximum "
                                     "nesting level reached\n";
    const std::string line = log.Lines()[0].text;
    EXPECT_EQ(0u, line.find("\n[FATAL][SERVER] [")) << line;
    EXPECT_EQ(line.size() - expectedTail.size(), line.rfind(expectedTail)) << line;
    // "\n[FATAL][SERVER] [" and the "dd/mm/yyyy hh:mm:ss" stamp
    EXPECT_EQ(18u + 19u, line.size() - expectedTail.size());

    g_failedStarts = 0;
    platform::OverrideThreadStarter(EpermStarter);
    // EPERM is not a lack of resources, so there is one attempt and no retry.
    EXPECT_FALSE(w.Resume(0, &id));
    platform::OverrideThreadStarter(nullptr);
    EXPECT_EQ(1, g_failedStarts.load());

    // A failed Resume leaves the object startable.
    w.finish = true;
    EXPECT_TRUE(w.Resume(2, &id));
    EXPECT_EQ(1, w.runs.load());
}

TEST(ThreadTest, CountDropsWhenAThreadEndsWhoeverDeletesIt) {
    // The threads of the cases before this one (in the same process) may still be ending.
    ASSERT_TRUE(WaitFor([] { return RunningThreadCount() == 0; }));
    // The baseline is read only after the count has drained to zero.
    const int before = RunningThreadCount();
    auto* owned = new Worker(nullptr, 1);
    ASSERT_TRUE(owned->Resume(1, nullptr));
    EXPECT_EQ(before + 1, RunningThreadCount());
    owned->finish = true;
    owned->WaitEnd();
    // The object still exists; its thread has ended and no longer counts.
    EXPECT_TRUE(WaitFor([&] { return RunningThreadCount() == before; }));
    delete owned;

    std::atomic<bool> destroyed{false};
    // The self-deleting worker destroys itself after Execute. Its flag shows the destructor ran,
    // and the count returns to the baseline with no delete by the test.
    auto* self = new Worker(nullptr, 1, true, &destroyed);
    self->finish = true;
    ASSERT_TRUE(self->Resume(0, nullptr));
    EXPECT_TRUE(WaitFor([&] { return destroyed.load(); }));
    EXPECT_TRUE(WaitFor([&] { return RunningThreadCount() == before; }));
}

TEST(ThreadTest, DeletingALaunchedThreadWaitsForItsStartRoutine) {
    for (int i = 0; i < 20; ++i) {
        auto* w = new Worker(nullptr, 1);
        ASSERT_TRUE(w->Resume(0, nullptr));
        delete w; // terminates it, even before Execute began, and waits: no use after free
    }
}

// What the lingering starter looks at before it returns, and what it saw there: the thread's
// state can only be read while its creator is still in Resume, since the thread may go the
// moment Resume returns.
std::atomic<bool>* gDestroyedFlag = nullptr;
std::atomic<bool> gDestroyedWhileInResume{false};

// Removes itself, starts the thread, then stays 700 ms inside Resume while the thread, with finish
// already set, completes. Before returning it records whether the object had already been
// destroyed.
int StarterThatLingers(platform::ThreadRoutine routine, void* argument, std::size_t stack,
                       std::uint64_t* handle) {
    platform::OverrideThreadStarter(nullptr);
    const int rc = platform::StartThread(routine, argument, stack, handle);
    platform::SleepMs(700); // the thread finishes while its creator is still in Resume
    if (gDestroyedFlag != nullptr) gDestroyedWhileInResume = gDestroyedFlag->load();
    return rc;
}

TEST(ThreadTest, SelfDeletingThreadWaitsForItsCreatorToLeaveResume) {
    testsupport::LogCapture log;
    std::atomic<bool> destroyed{false};
    auto* self = new Worker(nullptr, 1, true, &destroyed);
    self->finish = true;
    gDestroyedFlag = &destroyed;
    // Starting from true means the check below passes only if the starter really recorded false.
    gDestroyedWhileInResume = true;
    platform::OverrideThreadStarter(StarterThatLingers);
    ASSERT_TRUE(self->Resume(0, nullptr));
    EXPECT_TRUE(WaitFor([&] { return destroyed.load(); }));
    gDestroyedFlag = nullptr;
    // False means the self-deleting thread did not destroy itself while its creator was still in
    // Resume. The level-7 line with the waiting tail shows that the wait path was taken.
    EXPECT_FALSE(gDestroyedWhileInResume.load());
    bool waited = false;
    const std::string tail = " Still in Resume() .. Waiting ...\n";
    for (const auto& line : log.Lines())
        waited =
            waited || (line.level == 7 && line.text.rfind("\n[DEBUG][SERVER] Thread ", 0) == 0 &&
                       line.text.size() > tail.size() &&
                       line.text.compare(line.text.size() - tail.size(), tail.size(), tail) == 0);
    EXPECT_TRUE(waited);
}

// However long its polling step, the self-deleting thread goes on once its creator has left.
TEST(ThreadTest, ASelfDeletingThreadGoesOnAsSoonAsItsCreatorLeavesResume) {
    testsupport::LongWaitSteps longSteps;
    // Static: a thread that stalled would still set it after the test has returned.
    static std::atomic<bool> destroyed{false};
    auto* self = new Worker(nullptr, 1, true, &destroyed);
    self->finish = true;
    platform::OverrideThreadStarter(StarterThatLingers);
    ASSERT_TRUE(self->Resume(0, nullptr));
    // Even with the long steps, destruction must arrive within the default 5 s of WaitFor.
    EXPECT_TRUE(WaitFor([&] { return destroyed.load(); }));
}

// Counts each call through the argument and writes 10 or 1 into the value, so the sum an
// enumeration returns shows both how many threads it visited and which flag was passed.
void CountCallback(tThread* thread, void* argument, int* value, bool flag) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    *value = flag ? 10 : 1;
}

TEST(ThreadListTest, FindsCountsEnumeratesAndStops) {
    const int before = RunningThreadCount();
    std::atomic<bool> selfDestroyed{false};
    {
        tThreadList list;
        tString stats;
        EXPECT_EQ(0, list.Statistics(stats));
        // An empty list still prints the total line, with the label right-aligned to 30 columns.
        EXPECT_EQ(stats, "                 Total Threads ... 0\n");

        // Kind 1 twice, plus kinds 8, 3 and 36. The kind-36 worker is on the heap and deletes
        // itself.
        Worker a(&list, 1), b(&list, 1), server(&list, 8), rmt(&list, 3);
        auto* self = new Worker(&list, 36, true, &selfDestroyed);
        for (tThread* t : std::initializer_list<tThread*>{&a, &b, &server, &rmt, self})
            ASSERT_TRUE(t->Resume(1, nullptr));
        EXPECT_EQ(5, list.CountRunning());
        EXPECT_EQ(2, list.CountKind(1));
        EXPECT_EQ(&server, list.FindByKind(8));
        EXPECT_EQ(nullptr, list.FindByKind(9));
        EXPECT_EQ(&b, list.FindById(static_cast<int>(b.Id())));
        EXPECT_EQ(nullptr, list.FindById(-5));

        // The node stays held until Leave is called, so Leave must follow each successful
        // LockThreadNode.
        tThreadNode* node = list.LockThreadNode(static_cast<int>(rmt.Id()));
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(&rmt, node->thread);
        node->Leave();

        tAutoArray<int> ids;
        list.CollectThreadIds(ids);
        // The order of the ids is not fixed, so either order is accepted.
        ASSERT_EQ(2, ids.Count()); // kinds 3 and 36
        EXPECT_TRUE((*ids.Get(0) == static_cast<int>(rmt.Id()) &&
                     *ids.Get(1) == static_cast<int>(self->Id())) ||
                    (*ids.Get(1) == static_cast<int>(rmt.Id()) &&
                     *ids.Get(0) == static_cast<int>(self->Id())));

        std::atomic<int> calls{0};
        // Five running threads times 10 gives 50. With the flag false, ForEachAll sums five times
        // 1.
        EXPECT_EQ(50, list.ForEachRunning(CountCallback, &calls, true));
        EXPECT_EQ(5, calls.load());
        EXPECT_EQ(5, list.ForEachAll(CountCallback, &calls, false));

        stats.Clear();
        EXPECT_EQ(5, list.Statistics(stats));
        // After the total there is one line for each kind present, in ascending kind order: 1, 3,
        // 8, 36.
        EXPECT_EQ(stats, "                 Total Threads ... 5\n"
                         "                       WThread ... 2\n"
                         "                 RmtSockThread ... 1\n"
                         "                    SockServer ... 1\n"
                         "            SolviRmtSockThread ... 1\n");

        // DAP output is switched off so the progress marks go to the captured stdout; it is
        // switched back on afterwards.
        platform::SetStdoutIsDap(false);
        testsupport::StdoutCapture out;
        const auto begin = Clock::now();
        // WaitForThreadsEnd marks the list as closing, terminates the threads and waits for them,
        // and the forced flag on a confirms termination. All of this must finish well under 10 s.
        list.WaitForThreadsEnd();
        const std::string printed = out.Text();
        platform::SetStdoutIsDap(true);
        EXPECT_TRUE(list.IsClosing());
        EXPECT_EQ(0, list.CountRunning());
        EXPECT_TRUE(WaitFor([&] { return RunningThreadCount() == before; }));
        EXPECT_TRUE(selfDestroyed.load());
        EXPECT_TRUE(a.IsTerminated() && server.IsTerminated() && rmt.IsTerminated());
        EXPECT_TRUE(a.Forced());
        // Workers first (one pass finds them, the next none), then everything left.
        EXPECT_EQ(0u, printed.find("**")) << printed;
        EXPECT_NE(std::string::npos, printed.find("\n.")) << printed;
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));

        std::atomic<int> none{0};
        EXPECT_EQ(0, list.ForEachRunning(CountCallback, &none, false)); // closing
        const auto again = Clock::now();
        list.WaitForThreadsEnd(); // a second call returns at once
        EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(100));
    }
    // Leaving the scope destroys the stack workers, so the process-wide count returns to its
    // baseline.
    EXPECT_EQ(before, RunningThreadCount());
}

// Kind 37 has class 0, so the first pass prints one mark and finds nothing, and the thread is
// stopped in the second pass, as the "*\n.." start shows.
TEST(ThreadListTest, KindsWithoutAClassWaitForTheSecondPass) {
    platform::SetStdoutIsDap(false);
    std::string printed;
    {
        tThreadList list;
        Worker compiler(&list, 37);
        ASSERT_TRUE(compiler.Resume(1, nullptr));
        testsupport::StdoutCapture out;
        list.WaitForThreadsEnd();
        printed = out.Text();
        EXPECT_TRUE(compiler.Forced());
    }
    platform::SetStdoutIsDap(true);
    EXPECT_EQ(0u, printed.find("*\n..")) << printed;
}

// Four starter threads each resume every fourth worker, covering kinds 0 to 2. Then the
// even-indexed half is finished, replaced by new workers and started, and the count must go from
// 16 to 8 and back to 16.
TEST(ThreadListTest, RegistryIsSafeOnManyThreadsAtOnce) {
    tThreadList list;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < 16; ++i)
        workers.push_back(std::make_unique<Worker>(&list, static_cast<std::uint8_t>(i % 3)));
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i)
        starters.emplace_back([&, i] {
            for (int j = i; j < 16; j += 4)
                workers[static_cast<std::size_t>(j)]->Resume(1, nullptr);
        });
    for (auto& t : starters)
        t.join();
    EXPECT_EQ(16, list.CountRunning());
    for (int i = 0; i < 16; i += 2)
        workers[static_cast<std::size_t>(i)]->finish = true;
    EXPECT_TRUE(WaitFor([&] { return list.CountRunning() == 8; }));
    // Freed nodes are reused: eight new threads need no new node.
    for (int i = 0; i < 16; i += 2)
        workers[static_cast<std::size_t>(i)] = std::make_unique<Worker>(&list, 1);
    for (int i = 0; i < 16; i += 2)
        workers[static_cast<std::size_t>(i)]->Resume(1, nullptr);
    EXPECT_EQ(16, list.CountRunning());
    for (auto& w : workers)
        w->finish = true;
    EXPECT_TRUE(WaitFor([&] { return list.CountRunning() == 0; }));
}

TEST(ThreadTest, NullThreadIsReportedOnTheConsoleSinkAndNotCounted) {
    const int before = RunningThreadCount();
    // A null argument prints a message to the console sink, writes nothing to DAP stdout and
    // leaves the running count unchanged.
    const auto out = testsupport::CaptureConsole([] { theThreadProc(nullptr); });
    EXPECT_EQ("* @@@@@@@@@@@@@@@*** theThreadProc com ptr==0!!!", out.console);
    EXPECT_EQ("", out.dapStdout);
    EXPECT_EQ(before, RunningThreadCount());
}

TEST(ThreadTest, PriorityLevels) {
    Worker w(nullptr, 1);
    ASSERT_TRUE(w.Resume(1, nullptr));
    // errno is cleared because getpriority can legitimately return -1.
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(w.Id()));
    const int lowest = std::min(normal + 2, 19); // nice values stop at 19
    // Level -1 raises the nice value by 2, capped at 19. An unknown level such as 7 leaves it
    // unchanged.
    w.SetPriority(-1);
    EXPECT_EQ(lowest, getpriority(PRIO_PROCESS, static_cast<id_t>(w.Id())));
    w.SetPriority(7); // not a level: nothing changes
    EXPECT_EQ(lowest, getpriority(PRIO_PROCESS, static_cast<id_t>(w.Id())));
    w.finish = true;
    w.WaitEnd();
}

class Thrower : public tThread {
public:
    Thrower() : tThread(nullptr, false, 0, 0) {}
    std::uint8_t Kind() override { return 1; }
    void Execute() override { throw std::runtime_error("escaped"); }
};

TEST(ThreadDeathTest, EscapedExceptionOnALibraryThreadEndsInTheTerminateHandler) {
    // The threadsafe style runs the death statement in a fresh process, as the threads here
    // require. The sink sends log lines to stderr, where EXPECT_DEATH matches them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SetLogSink([](unsigned char, const char* line) { std::fputs(line, stderr); });
            Thrower t;
            t.Resume(2, nullptr);
        },
        "Terminate Handler Called");
}

// Once a library thread has installed its dispatcher, an exception escaping a plain std::thread
// must still reach the handler the program set with set_terminate.
TEST(ThreadDeathTest, OtherThreadsKeepTheProgramsHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SetLogSink([](unsigned char, const char* line) { std::fputs(line, stderr); });
            std::set_terminate([] {
                std::fputs("program handler\n", stderr);
                std::abort();
            });
            {
                Worker w(nullptr, 1); // a library thread installs the dispatcher
                w.finish = true;
                w.Resume(2, nullptr);
            }
            std::thread plain([] { throw std::runtime_error("escaped"); });
            plain.join();
        },
        "program handler");
}

} // namespace
