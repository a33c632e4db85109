// The allocation wrappers and the block hooks.
#include "lib_base/memory.h"
#include "lib_base/stringz.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

// Puts the calling thread's record and the process switch in a known state, and back.
class MemoryHooksTest : public ::testing::Test {
protected:
    void SetUp() override { ThreadMemRecord() = tMemRecord{}; }
    void TearDown() override {
        SetMemAccountingSwitch(false);
        ThreadMemRecord() = tMemRecord{};
    }
};

TEST_F(MemoryHooksTest, CallocZeroFillsAndFreeOfNullDoesNothing) {
    unsigned char* block = static_cast<unsigned char*>(MemCalloc(64, 4, MEMKIND_ARRAY));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(block[i], 0) << i;
    MemFree(block);
    MemFree(nullptr);
    void* plain = MemAlloc(100, MEMKIND_STREAM);
    ASSERT_NE(plain, nullptr);
    MemFree(plain);
}

TEST_F(MemoryHooksTest, WithTheSwitchOffTheHooksChangeNothing) {
    tMemRecord& record = ThreadMemRecord();
    record.registered = true;
    record.counting = true;
    void* block = MemAlloc(100, MEMKIND_STREAM);
    MemSizeIncr(block);
    MemSizeIncr(nullptr);
    EXPECT_EQ(record.blockBalance, 0);
    MemSizeDecr(block);
    MemSizeDecr(nullptr);
    EXPECT_EQ(record.blockBalance, 0);
    EXPECT_EQ(record.memorySize, 0);
    MemFree(block);
}

TEST_F(MemoryHooksTest, CountingNeedsTheSwitchARegisteredThreadAndItsFlag) {
    SetMemAccountingSwitch(true);
    tMemRecord& record = ThreadMemRecord();
    void* block = MemAlloc(100, MEMKIND_STREAM);
    const std::int64_t size = static_cast<std::int64_t>(MemBlockSize(block));
    ASSERT_GE(size, 100);

    MemSizeIncr(block); // not registered
    EXPECT_EQ(record.blockBalance, 0);
    record.registered = true;
    MemSizeIncr(block); // registered, not counting
    EXPECT_EQ(record.blockBalance, 0);

    record.counting = true;
    MemSizeIncr(block);
    EXPECT_EQ(record.blockBalance, size);
    MemSizeIncr(nullptr);
    EXPECT_EQ(record.blockBalance, size);
    MemSizeDecr(block);
    EXPECT_EQ(record.blockBalance, 0);
    EXPECT_EQ(record.memorySize, 0); // the block hooks leave the object count alone
    MemFree(block);

    // Another thread's record is its own.
    std::thread([] { EXPECT_FALSE(MemCountingOn()); }).join();
}

TEST_F(MemoryHooksTest, StringBuffersReportEachBlockOnce) {
    SetMemAccountingSwitch(true);
    tMemRecord& record = ThreadMemRecord();
    record.registered = true;
    record.counting = true;
    {
        tString s("counted");
        EXPECT_GE(record.blockBalance, 16 + 64);
        tString copy(s); // shares: no new block
        const std::int64_t shared = record.blockBalance;
        copy.AppendChars("!"); // copy on write: one more block
        EXPECT_GT(record.blockBalance, shared);
    }
    EXPECT_EQ(record.blockBalance, 0);
}

} // namespace
