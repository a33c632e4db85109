// The turn-taking of two threads on one connection.
#include "remote/exchange.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

void Briefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(ExchangeTest, OneThreadAtATimeAndReentrantForIt) {
    TExchange ex;
    ASSERT_TRUE(ex.TryEnter());
    EXPECT_TRUE(ex.TryEnter()) << "an answer sent from inside the thread's own wait";
    bool other = true;
    std::thread([&] { other = ex.TryEnter(); }).join();
    EXPECT_FALSE(other);
    ex.Leave();
    std::thread([&] { other = ex.TryEnter(); }).join();
    EXPECT_FALSE(other) << "still inside the outer exchange";
    ex.Leave();
    std::thread([&] {
        other = ex.TryEnter();
        ex.Leave();
    }).join();
    EXPECT_TRUE(other);
}

// A parks (the connection thread on a held command); B sends and parks in turn (a command it
// received); A's command is released first, but A goes on only after B's exchange has ended.
TEST(ExchangeTest, AParkedThreadResumesOnlyAfterTheExchangesBegunSince) {
    TExchange ex;
    std::atomic<int> step{0};
    std::atomic<bool> aResumed{false};
    std::thread a([&] {
        ASSERT_TRUE(ex.TryEnter());
        ex.Park();
        step = 1;
        while (step < 2)
            Briefly();
        EXPECT_FALSE(ex.TryEnter()) << "a send pumped while parked waits too";
        ex.Resume();
        aResumed = true;
        ex.Leave();
    });
    while (step < 1)
        Briefly();
    ASSERT_TRUE(ex.TryEnter()); // B
    ex.Park();
    step = 2;
    Briefly();
    EXPECT_FALSE(aResumed);
    ex.Resume(); // B is the innermost: it goes on at once
    Briefly();
    EXPECT_FALSE(aResumed);
    ex.Leave();
    a.join();
    EXPECT_TRUE(aResumed);
}

TEST(ExchangeTest, ASendFromAParkedThreadGivesTheTurnBackWhenDone) {
    TExchange ex;
    ASSERT_TRUE(ex.TryEnter());
    ex.Park();
    ASSERT_TRUE(ex.TryEnter()) << "nobody else inside: a pumped request may go";
    ex.Leave();
    bool other = false;
    std::thread([&] {
        other = ex.TryEnter();
        if (other) ex.Leave();
    }).join();
    EXPECT_TRUE(other) << "the parked thread keeps no turn after its pumped send";
    ex.Resume();
    ex.Leave();
}

// A thread waiting for the turn gets it when the other leaves or parks, however long it offered to
// wait.
TEST(ExchangeTest, AWaitForTheTurnEndsWhenTheOtherThreadLeavesOrParks) {
    constexpr uint32_t kLong = 600000;
    for (const bool park : {false, true}) {
        SCOPED_TRACE(park ? "parks" : "leaves");
        TExchange ex;
        ASSERT_TRUE(ex.TryEnter());
        std::atomic<bool> waiting{false};
        std::atomic<bool> entered{false};
        std::thread other([&] {
            waiting = true;
            entered = ex.TryEnter(kLong);
            if (entered) ex.Leave();
        });
        while (!waiting)
            Briefly();
        Briefly();
        EXPECT_FALSE(entered);
        if (park) {
            ex.Park();
        } else {
            ex.Leave();
        }
        for (int i = 0; i < 10000 && !entered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(entered) << "still waiting for the turn";
        other.join();
        if (park) {
            ex.Resume();
            ex.Leave();
        }
    }
    TExchange held;
    ASSERT_TRUE(held.TryEnter());
    bool other = true;
    std::thread([&] { other = held.TryEnter(1); }).join();
    EXPECT_FALSE(other) << "the time ran out with the turn still taken";
}

} // namespace
