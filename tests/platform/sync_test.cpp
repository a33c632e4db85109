#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using platform::Event;

TEST(EventTest, ManualResetStaysSignalledUntilCleared) {
    Event e(Event::Reset::Manual);
    EXPECT_EQ(e.Wait(0), Event::WaitResult::TimedOut);
    e.Set();
    EXPECT_EQ(e.Wait(0), Event::WaitResult::Signalled);
    EXPECT_EQ(e.Wait(0), Event::WaitResult::Signalled);
    e.Clear();
    EXPECT_EQ(e.Wait(0), Event::WaitResult::TimedOut);
}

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
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(RecursiveMutexTest, OwnerReentersAndOthersCannotTry) {
    platform::RecursiveMutex m;
    m.Enter();
    EXPECT_TRUE(m.TryEnter());
    bool otherGot = true;
    std::thread([&] { otherGot = m.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    m.Leave();
    m.Leave();
    std::thread([&] {
        otherGot = m.TryEnter();
        if (otherGot)
            m.Leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

} // namespace
