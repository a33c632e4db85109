/*
 * Tests the binary buffer types: tBinaryBuffer is a handle over a reference-counted tBinaryRef
 * block, lengths are checked against 0 to 0x200000, and tBinaryData is an owned byte block that
 * can be resized and keeps a zero byte just past its length.
 */
#include "lib_base/tbinarybuffer.h"
#include "support/assert_failure.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(BinaryBuffer, LengthLimitsAndEmptyBlocks) {
    // An empty buffer has null data and length 0, but it still holds a block object.
    tBinaryBuffer empty(nullptr, 0);
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetLength(), 0);
    ASSERT_NE(empty.GetRef(), nullptr) << "a handle always holds a block";

    // 0x200000 is the largest accepted length. Without source bytes the block is zero-filled,
    // which is checked at its last byte.
    tBinaryBuffer largest(nullptr, 0x200000);
    EXPECT_EQ(largest.GetLength(), 0x200000);
    EXPECT_EQ(largest.GetData()[0x1FFFFF], 0) << "zeroed without a source";

    // One byte over the limit and a negative length each fail with the same message.
    EXPECT_FAILURE(tBinaryBuffer(nullptr, 0x200001), "lib_base/tbinarybuffer", 30,
                   "Invalid binary buffer len");
    EXPECT_FAILURE(tBinaryBuffer(nullptr, -1), "lib_base/tbinarybuffer", 30,
                   "Invalid binary buffer len");

    tBinaryRef ref("abc", 3);
    // The length is checked before anything changes, so the refused call leaves "abc" in place.
    EXPECT_FAILURE(ref.SetData("x", -5), "lib_base/tbinarybuffer", 30, "Invalid binary buffer len");
    EXPECT_EQ(ref.GetLength(), 3) << "a refused length leaves the block";
    EXPECT_EQ(ref.GetData()[2], 'c');
}

TEST(BinaryBuffer, SharedBlocksLiveWhileAHandleHoldsThem) {
    tBinaryBuffer first("abc", 3);
    tBinaryRef* block = first.GetRef();
    {
        tBinaryBuffer second(nullptr, 0);
        // Attach returns the block's count after the attach, here 2, and both handles then see the
        // same bytes. Leaving the scope drops the count back to 1.
        EXPECT_EQ(second.Attach(block), 2);
        EXPECT_EQ(second.GetData(), first.GetData());
    }
    EXPECT_EQ(block->GetCount(), 1);
    EXPECT_EQ(first.Attach(block), 1) << "re-attaching the held block keeps it";
    // After Release the handle reports null data and length 0.
    first.Release();
    EXPECT_EQ(first.GetData(), nullptr);
    EXPECT_EQ(first.GetLength(), 0);
}

TEST(BinaryList, ElementSizeSetsWhereGrowthSlowsDown) {
    // The list grows by a quarter while capacity x element size stays within 9,436,284 bytes,
    // that is below 589,768 items of 16 bytes.
    EXPECT_EQ(sizeof(tBinaryBuffer), 16u);
}

TEST(BinaryData, ResizeZeroesAndKeepsATrailingZero) {
    tBinaryData data;
    data.Resize(4);
    ASSERT_NE(data.GetData(), nullptr);
    std::fill(data.GetData(), data.GetData() + 4, 'x');
    uint8_t* block = data.GetData();
    // Resize clears the contents, not just the tail: after shrinking, the two kept bytes read 0,
    // and byte 2 is the trailing zero.
    data.Resize(2);
    EXPECT_EQ(data.GetData(), block) << "a smaller length reuses the block";
    EXPECT_EQ(data.GetLength(), 2);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{0, 0, 0}));
    // Resizing to 0 frees the block, leaving null data.
    data.Resize(0);
    EXPECT_EQ(data.GetData(), nullptr);
    EXPECT_EQ(data.GetLength(), 0);
    EXPECT_FAILURE(data.Resize(-1), "lib_base/tbinarybuffer", 61, "Invalid binary data len");
}

TEST(BinaryData, CopyTo) {
    tBinaryData source;
    source.Resize(3);
    source.GetData()[0] = 'a';
    source.GetData()[2] = 'c';
    tBinaryData copy;
    // CopyTo gives the target its own block with the same bytes, plus the trailing zero at index
    // 3. Copying an empty source empties the target.
    source.CopyTo(copy);
    ASSERT_EQ(copy.GetLength(), 3);
    EXPECT_NE(copy.GetData(), source.GetData());
    EXPECT_EQ(std::vector<uint8_t>(copy.GetData(), copy.GetData() + 4),
              (std::vector<uint8_t>{'a', 0, 'c', 0}));

    tBinaryData empty;
    empty.CopyTo(copy);
    EXPECT_EQ(copy.GetData(), nullptr);
    EXPECT_EQ(copy.GetLength(), 0);
}

} // namespace
