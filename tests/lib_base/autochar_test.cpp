// The guarded buffer.
#include "lib_base/autochar.h"
#include "support/assert_failure.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include <gtest/gtest.h>

namespace {

// These are the creator's file and line. Every EXPECT_FAILURE checks that a failure reports them,
// which shows the buffer keeps where it was made.
const char* const kFile = "lib_base/crc";
constexpr int kLine = 123;

// A fresh buffer starts with a NUL, and Size is the count that was asked for.
TEST(AutoChar, ANewBufferReadsAsAnEmptyText) {
    AutoChar buffer(9, kFile, kLine);
    EXPECT_STREQ(buffer.GetBuffer(), "");
    EXPECT_EQ(buffer.Size(), 9);
}

// For size 9, only indices 0 to 8 are allowed; both 9 and -1 fail.
TEST(AutoChar, BoundsAreCheckedAndFailuresCarryTheCreatorsFileAndLine) {
    AutoChar buffer(9, kFile, kLine);
    const char source[16] = "0123456789abcde";
    buffer[0] = 'a';
    buffer[8] = 'z';
    EXPECT_EQ(buffer.GetBuffer()[8], 'z');
    EXPECT_FAILURE(buffer[9], kFile, kLine, "AutoChar operator[]");
    EXPECT_FAILURE(buffer[-1], kFile, kLine, "AutoChar operator[]");

    buffer.memcpy(source, 9);
    EXPECT_EQ(std::memcmp(buffer.GetBuffer(), source, 9), 0);
    EXPECT_FAILURE(buffer.memcpy(source, 10), kFile, kLine, "AutoChar memcpy");
    // A zero-length copy is refused, just as a copy longer than the buffer is.
    EXPECT_FAILURE(buffer.memcpy(source, 0), kFile, kLine, "AutoChar memcpy");

    buffer.memcpy2(8, "Q", 1);
    EXPECT_EQ(buffer.GetBuffer()[8], 'Q');
    // memcpy2 needs a positive length and offset plus length no more than the size: 8+1 and 0+9
    // pass, while 4+6=10 fails.
    buffer.memcpy2(0, source, 9);
    EXPECT_FAILURE(buffer.memcpy2(9, "Q", 1), kFile, kLine, "AutoChar memcpy2");
    EXPECT_FAILURE(buffer.memcpy2(10, "Q", 1), kFile, kLine, "AutoChar memcpy2");
    EXPECT_FAILURE(buffer.memcpy2(4, source, 6), kFile, kLine, "AutoChar memcpy2");
    EXPECT_FAILURE(buffer.memcpy2(0, source, 0), kFile, kLine, "AutoChar memcpy2");
    // Added to the length of 2, an offset of ~0ull would wrap to 1 in 64 bits, yet the call must
    // still fail.
    EXPECT_FAILURE(buffer.memcpy2(~0ull, source, 2), kFile, kLine, "AutoChar memcpy2");

    buffer.memset('-', 9);
    EXPECT_EQ(std::string(buffer.GetBuffer(), 9), "---------");
    EXPECT_FAILURE(buffer.memset('-', 10), kFile, kLine, "AutoChar memset");
    EXPECT_FAILURE(buffer.memset('-', 0), kFile, kLine, "AutoChar memset");
}

TEST(AutoChar, SizesMustBePositive) {
    EXPECT_FAILURE(AutoChar(0, kFile, kLine), kFile, kLine, "invalid AutoChar size");
    EXPECT_FAILURE(AutoChar(-5, kFile, kLine), kFile, kLine, "invalid AutoChar size");
    AutoChar buffer(4, kFile, kLine);
    buffer.memcpy("abc", 4);
    // A refused resize leaves both the contents and the size unchanged.
    EXPECT_FAILURE(buffer.Resize(0), kFile, kLine, "invalid AutoChar size");
    EXPECT_STREQ(buffer.GetBuffer(), "abc");
    EXPECT_EQ(buffer.Size(), 4);
}

TEST(AutoChar, ResizeKeepsTheDataThatFitsAndMovesTheTrailingGuard) {
    AutoChar buffer(8, kFile, kLine);
    buffer.memcpy("abcdefgh", 8);
    buffer.Resize(3);
    EXPECT_EQ(buffer.Size(), 3);
    EXPECT_EQ(std::string(buffer.GetBuffer(), 3), "abc");
    // The four guard bytes follow the data right after the new end.
    EXPECT_EQ(std::memcmp(buffer.GetBuffer() + 3, "\xFD\xFD\x00\x00", 4), 0);
    buffer.Resize(12);
    EXPECT_EQ(std::string(buffer.GetBuffer(), 3), "abc");
    EXPECT_EQ(std::memcmp(buffer.GetBuffer() + 12, "\xFD\xFD\x00\x00", 4), 0);
    // The leading guard sits just before the data and keeps the same bytes through both resizes.
    EXPECT_EQ(std::memcmp(buffer.GetBuffer() - 4, "\xFD\xFD\x00\x00", 4), 0);
}

TEST(AutoChar, ResizeFindsAnOverrunAndDropsTheBlock) {
    AutoChar buffer(4, kFile, kLine);
    // Resize checks the guards before it reallocates, so this one-byte overrun fails there.
    buffer.GetBuffer()[4] = 'X'; // into the trailing guard
    EXPECT_FAILURE(buffer.Resize(8), kFile, kLine, "AutoChar overrun");
    // The damaged block is gone: the destructor finds nothing to check.
}

// The failure thrown by a destructor cannot leave it: the process ends. The child prints the
// exception's text so the test can see which failure ended it.
void PrintFailureAndAbort() {
    // Rethrows the exception that reached std::terminate so its type and text can be read.
    try {
        throw;
    } catch (tAssertException* e) {
        std::fprintf(stderr, "terminated by: %s\n", e->message);
    } catch (...) {
    }
    std::abort();
}

TEST(AutoCharDeathTest, AWritePastTheDataEndsTheProcessWhenTheBufferGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the statement in a freshly started child. The terminate handler is
    // set only there, and the destructor's failure reaches it.
    EXPECT_DEATH(
        {
            std::set_terminate(PrintFailureAndAbort);
            AutoChar buffer(16, kFile, kLine);
            buffer.GetBuffer()[16] = 0;
        },
        "terminated by: AutoChar overrun");
    EXPECT_DEATH(
        {
            std::set_terminate(PrintFailureAndAbort);
            AutoChar buffer(16, kFile, kLine);
            buffer.GetBuffer()[-4] = 0; // into the leading guard
        },
        "terminated by: AutoChar overrun");
}

} // namespace
