/*
 * Checks platform::Event, Beacon and RecursiveMutex with real threads and a socket pair. Event
 * waits take milliseconds, with 0 as a poll and kInfinite as no bound. A Beacon waiter first notes
 * Count(), then calls WaitPast, which returns true once Signal has moved the count beyond the
 * noted value, even if the signal came before the wait began. Timing checks use lower bounds with
 * slack, so they do not fail on slow machines.
 */
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::Event;

TEST(EventTest, ManualResetStaysSignalledUntilCleared) {
    Event e(Event::Reset::Manual);
    // A zero wait only polls, so an unset event times out at once.
    EXPECT_EQ(e.Wait(0), Event::WaitResult::TimedOut);
    e.Set();
    EXPECT_EQ(e.Wait(0), Event::WaitResult::Signalled);
    EXPECT_EQ(e.Wait(0), Event::WaitResult::Signalled);
    e.Clear();
    EXPECT_EQ(e.Wait(0), Event::WaitResult::TimedOut);
}

// The first wait consumes the automatic reset, so the next one times out even with 10 ms to spare.
TEST(EventTest, AutoResetReleasesOneWaitPerSet) {
    Event e(Event::Reset::Automatic);
    e.Set();
    EXPECT_EQ(e.Wait(0), Event::WaitResult::Signalled);
    EXPECT_EQ(e.Wait(10), Event::WaitResult::TimedOut);
}

TEST(EventTest, InfiniteWaitEndsWhenAnotherThreadSets) {
    Event e(Event::Reset::Manual);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_EQ(e.Wait(platform::kInfinite), Event::WaitResult::Signalled);
        woke = true;
    });
    // 20 ms lets the waiter block; woke still false shows the infinite wait did not return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    e.Set();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(EventTest, TimedWaitLastsAboutItsTime) {
    Event e(Event::Reset::Manual);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(50), Event::WaitResult::TimedOut);
    // The 45 ms floor leaves 5 ms of slack for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

// Long enough that a wait which is not ended by its signal fails the test instead of passing late.
constexpr std::uint32_t kLong = 600000;

TEST(BeaconTest, ASignalBetweenTheLookAndTheWaitStillEndsTheWait) {
    platform::Beacon b;
    const std::uint64_t seen = b.Count();
    b.Signal();
    EXPECT_TRUE(b.WaitPast(seen, kLong));
    // With the count freshly noted, WaitPast returns false once its time runs out, whether that is
    // 0 or 5 ms.
    EXPECT_FALSE(b.WaitPast(b.Count(), 0)) << "nothing new since the count was noted";
    EXPECT_FALSE(b.WaitPast(b.Count(), 5));
}

TEST(BeaconTest, OneSignalEndsTheWaitOfEveryWaiter) {
    platform::Beacon b;
    const std::uint64_t seen = b.Count();
    std::atomic<int> woken{0};
    std::atomic<int> waiting{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            ++waiting;
            if (b.WaitPast(seen, kLong)) ++woken;
        });
    }
    // A thread counts itself before calling WaitPast, so the signal may come before it really
    // waits. It still wakes, because it compares against seen.
    while (waiting.load() < 3)
        std::this_thread::yield();
    b.Signal();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
}

// A waiter that also watches a socket: data that arrives for another reader ends nothing, a
// signal ends the wait as any wait's, and the peer's close ends it without one.
TEST(BeaconTest, AWaitOnASocketEndsOnASignalOrOnThePeersClose) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    platform::Beacon b;
    {
        const std::uint64_t seen = b.Count();
        std::thread signaller([&] {
            EXPECT_EQ(::write(pair[1], "x", 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            b.Signal();
        });
        // The byte written first makes pair[0] readable but does not end the wait; only the signal
        // 50 ms later does, giving true.
        EXPECT_TRUE(b.WaitPastOrHangup(seen, kLong, pair[0]));
        signaller.join();
    }
    EXPECT_FALSE(b.WaitPastOrHangup(b.Count(), 5, pair[0])) << "nothing new since the count";
    {
        const std::uint64_t seen = b.Count();
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(pair[1]);
        });
        // Closing the peer ends the wait with false, since no signal moved the count.
        EXPECT_FALSE(b.WaitPastOrHangup(seen, kLong, pair[0]));
        closer.join();
    }
    ::close(pair[0]);
}

TEST(RecursiveMutexTest, OwnerReentersAndOthersCannotTry) {
    platform::RecursiveMutex m;
    m.Enter();
    // The owner re-enters, and both entries need a Leave before another thread can take the mutex.
    EXPECT_TRUE(m.TryEnter());
    bool otherGot = true;
    std::thread([&] { otherGot = m.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    m.Leave();
    m.Leave();
    std::thread([&] {
        otherGot = m.TryEnter();
        if (otherGot) m.Leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

} // namespace
