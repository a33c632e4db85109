// Strings that share a buffer, used on different threads (also run under ThreadSanitizer).
#include "lib_base/memory.h"
#include "lib_base/stringz.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(StringThreads, CopiesOfOneBufferAreCopiedChangedAndDroppedOnManyThreads) {
    const tString shared("a text that every thread starts from");
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared, &wrong, t] {
            tString kept;
            for (int i = 0; i < kRounds; ++i) {
                tString copy(shared);
                tString second;
                second = copy;
                kept = second;
                if (i % 3 == t % 3) {
                    second.AppendChar(char('0' + t)); // the first change copies the text
                    if (second.Length() != shared.Length() + 1 ||
                        second.c_str()[shared.Length()] != char('0' + t))
                        ++wrong;
                }
                copy.Clear();
            }
            if (!(kept == shared)) ++wrong;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_STREQ(shared.c_str(), "a text that every thread starts from");
    EXPECT_EQ(shared.Ref()->references.load(), 1);
}

// Two owners of one buffer let go at the same moment, each through an assignment. Exactly one
// of them must free it: the block hooks count, per thread, what was allocated and freed, so
// the counts of all three threads must add up to zero.
TEST(StringThreads, WhenTwoOwnersAssignAtOnceTheBufferIsFreedExactlyOnce) {
    constexpr int kRounds = 3000;
    SetMemAccountingSwitch(true);
    ThreadMemRecord() = tMemRecord{};
    ThreadMemRecord().registered = true;
    ThreadMemRecord().counting = true;

    tString slots[2];
    std::atomic<int> round{0};
    std::atomic<int> done{0};
    std::atomic<std::int64_t> workerBalance{0};
    auto worker = [&](int slot) {
        ThreadMemRecord().registered = true;
        ThreadMemRecord().counting = true;
        for (int i = 1; i <= kRounds; ++i) {
            while (round.load(std::memory_order_acquire) < i) {
            }
            // Assign (through Clear) on one side, AssignString (through =) on the other.
            if (slot == 0)
                slots[slot].Clear();
            else
                slots[slot] = tString();
            done.fetch_add(1, std::memory_order_acq_rel);
        }
        workerBalance += ThreadMemRecord().blockBalance;
        ThreadMemRecord() = tMemRecord{};
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    for (int i = 1; i <= kRounds; ++i) {
        {
            tString made("shared by two owners");
            slots[0] = made;
            slots[1] = made;
        }
        round.store(i, std::memory_order_release);
        while (done.load(std::memory_order_acquire) < 2 * i) {
        }
    }
    a.join();
    b.join();
    const std::int64_t mainBalance = ThreadMemRecord().blockBalance;
    ThreadMemRecord() = tMemRecord{};
    SetMemAccountingSwitch(false);

    EXPECT_GT(mainBalance, 0);
    EXPECT_EQ(mainBalance + workerBalance.load(), 0);
}

} // namespace
