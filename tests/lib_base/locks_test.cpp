/*
 * Exercises the lock wrappers across threads: the re-entrant critical section with its scoped
 * guards, the read-write lock, the manual-reset event tSemaphore, and tMTSemaphore, where each Set
 * releases one Wait. Ownership is checked by starting a short-lived thread that tries to enter and
 * reports whether it got in. Blocking is checked with fixed sleeps of kSettle and clock
 * measurements. The timing bounds therefore assume the threads get scheduled promptly.
 */
#include "lib_base/locks.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long enough for a started thread to reach the call it is about to make.
constexpr milliseconds kSettle{60};

// The non-blocking enter runs on a fresh thread that is joined before returning, so the answer
// shows whether a thread other than the caller holds the section. The probe's guard ends inside
// that thread.
bool TakenByOtherThread(tCriticalSection& section) {
    bool got = false;
    std::thread([&] {
        tTryWaiting guard;
        got = guard.TryEnter(&section);
    }).join();
    return got;
}

TEST(CriticalSectionTest, GuardHoldsForItsLifetimeAndOwnerMayReenter) {
    tCriticalSection section;
    {
        // Two guards on one thread mean the section must count entries: it stays held until both
        // guards are gone.
        tWaiting outer(&section);
        tWaiting inner(section); // the owner enters again without blocking
        EXPECT_FALSE(TakenByOtherThread(section));
    }
    // Both guards have been destroyed by now, so the probe from another thread gets in.
    EXPECT_TRUE(TakenByOtherThread(section));
}

TEST(CriticalSectionTest, NullGuardsHoldNothing) {
    // Each guard accepts a null section and holds nothing; building and destroying them must not
    // fault.
    tWaiting waiting(nullptr);
    tReading reading(nullptr);
    tWriting writing(nullptr);
    tTryWaiting tryWaiting;
    EXPECT_FALSE(tryWaiting.TryEnter(nullptr));
}

TEST(CriticalSectionTest, TryEnterFailsAtOnceWhileAnotherThreadHolds) {
    tCriticalSection section;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The holder keeps the section until release is set. The main thread spins on held so that its
    // attempt comes only after the section is really owned.
    std::thread holder([&] {
        tWaiting guard(&section);
        held = true;
        while (!release)
            std::this_thread::sleep_for(milliseconds(1));
    });
    while (!held)
        std::this_thread::sleep_for(milliseconds(1));
    {
        tTryWaiting guard;
        // Timing the call shows TryEnter returns at once instead of waiting; 50 ms is the allowed
        // bound.
        const auto start = Clock::now();
        EXPECT_FALSE(guard.TryEnter(&section));
        EXPECT_LT(Clock::now() - start, milliseconds(50));
    } // leaves nothing: the holder still owns the section
    EXPECT_FALSE(TakenByOtherThread(section));
    release = true;
    holder.join();

    // Once the holder has gone, the main thread gets in. While this guard lives, a probe from
    // another thread fails.
    tTryWaiting guard;
    EXPECT_TRUE(guard.TryEnter(&section));
    EXPECT_FALSE(TakenByOtherThread(section));
}

// Within one thread, a write guard nested in a read guard re-enters. A second thread's read guard
// has to wait until the outer read guard ends, so readers do not share this lock.
TEST(RWLockTest, ReaderMayWriteAndExcludesOtherReaders) {
    tRWLock lock;
    std::atomic<bool> otherRead{false};
    std::thread other;
    {
        tReading reading(&lock);
        {
            tWriting writing(&lock); // same thread: re-enters instead of deadlocking
        }
        other = std::thread([&] {
            tReading theirs(&lock);
            otherRead = true;
        });
        // Gives the other thread time to reach its read guard, so a false flag means it is blocked
        // rather than not yet started.
        std::this_thread::sleep_for(kSettle);
        EXPECT_FALSE(otherRead.load()) << "a second reader got in while the first held the lock";
    }
    // The join comes only after the read scope has closed; joining inside it would wait on a
    // reader that cannot get in.
    other.join();
    EXPECT_TRUE(otherRead.load());
}

TEST(SemaphoreTest, ManualResetStaysSignalledUntilReset) {
    tSemaphore event;
    // Wait returns 0 when it times out and 1 when signalled; a timeout of 0 just polls the current
    // state.
    EXPECT_EQ(event.Wait(0), 0);
    event.Set();
    EXPECT_EQ(event.Wait(0), 1);
    // Successful waits do not consume the signal, so the INFINITE wait that follows returns at
    // once.
    EXPECT_EQ(event.Wait(0), 1);
    EXPECT_EQ(event.Wait(INFINITE), 1);
    event.Reset();
    EXPECT_EQ(event.Wait(0), 0);
}

TEST(SemaphoreTest, TimedWaitEndsAfterItsTime) {
    tSemaphore manual;
    tMTSemaphore automatic;
    auto start = Clock::now();
    // A wait that sees no signal lasts about its timeout. The 75 ms floor allows a slightly early
    // wake from the 80 ms request.
    EXPECT_EQ(manual.Wait(80), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(75));
    start = Clock::now();
    EXPECT_FALSE(automatic.Wait(80));
    EXPECT_GE(Clock::now() - start, milliseconds(75));
}

TEST(SemaphoreTest, OneSetReleasesEveryInfiniteWaiter) {
    tSemaphore event;
    std::atomic<int> released{0};
    std::thread a([&] { released += event.Wait(INFINITE); });
    std::thread b([&] { released += event.Wait(INFINITE); });
    // Both waiters are given time to block; none may be released before Set.
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(released.load(), 0);
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
}

// Deleting the event while a thread waits without a timeout wakes that thread, and its Wait
// returns 1. The waiting flag plus kSettle let the waiter get into Wait before the delete.
TEST(SemaphoreTest, DestroyingTheEventReleasesItsWaiter) {
    auto* event = new tSemaphore;
    std::atomic<bool> waiting{false};
    int result = -1;
    std::thread waiter([&] {
        waiting = true;
        result = event->Wait(INFINITE);
    });
    while (!waiting)
        std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(kSettle);
    delete event;
    waiter.join();
    EXPECT_EQ(result, 1);
}

TEST(MTSemaphoreTest, OneSetReleasesOneWait) {
    tMTSemaphore event;
    // The first Wait after Set consumes the signal, so the next one times out after 20 ms and
    // returns false.
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(20));
}

TEST(MTSemaphoreTest, EachSetReleasesOneOfTwoInfiniteWaiters) {
    tMTSemaphore event;
    std::atomic<int> released{0};
    auto wait = [&] {
        if (event.Wait(INFINITE)) ++released;
    };
    std::thread a(wait);
    std::thread b(wait);
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(released.load(), 0);
    // One Set wakes exactly one of the two blocked waiters. The second Set is needed before both
    // joins can finish.
    event.Set();
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(released.load(), 1);
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(MTSemaphoreTest, ClosedEventNeitherWaitsNorSignals) {
    tMTSemaphore event;
    event.Set();
    // After Close, Wait returns false immediately even with INFINITE and even though Set came
    // before it. A later Set has no effect either.
    event.Close();
    const auto start = Clock::now();
    EXPECT_FALSE(event.Wait(INFINITE));
    EXPECT_LT(Clock::now() - start, milliseconds(50));
    event.Set();
    EXPECT_FALSE(event.Wait(0));
    event.Close(); // a second close is harmless, as is the destructor's
}

TEST(MTSemaphoreTest, ClosingWhileAnotherThreadWaitsIsSafe) {
    tMTSemaphore event;
    std::atomic<bool> waiting{false};
    bool result = true;
    std::thread waiter([&] {
        waiting = true;
        // The waiter blocks with a 150 ms timeout. Close arrives during that wait, and the wait
        // must end with false.
        result = event.Wait(150);
    });
    while (!waiting)
        std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(kSettle);
    event.Close();
    event.Set(); // reaches nothing once closed
    waiter.join();
    EXPECT_FALSE(result);
}

} // namespace
