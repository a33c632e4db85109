/*
 * Checks ybcrc32 against the standard CRC-32 check value and against zlib's crc32 on random
 * buffers. It then checks the incremental form: Update carries a running value from kStart across
 * blocks, and Finish, given the total length, must match a single Calc. The string, AutoChar and
 * hex entry points are covered too. Empty and negative lengths give 0xFFFFFFFF, where zlib gives
 * 0.
 */
#include "lib/ybcrc32.h"
#include "lib_base/autochar.h"
#include "lib_base/stringz.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

TEST(YbCrc32Test, CheckValueAndZlibAgreementOnRandomBuffers) {
    ybcrc32 crc;
    EXPECT_EQ(0xCBF43926u, crc.Calc("123456789", 9));
    std::mt19937 rng(1234);
    // The lengths mix very short and odd sizes with one past 64 KiB, each compared with zlib on
    // the same bytes.
    for (int length : {1, 2, 3, 7, 64, 255, 1000, 65537}) {
        std::vector<unsigned char> buffer(length);
        for (auto& b : buffer)
            b = static_cast<unsigned char>(rng());
        SCOPED_TRACE(length);
        EXPECT_EQ(static_cast<std::uint32_t>(::crc32(0L, buffer.data(), length)),
                  crc.Calc(buffer.data(), length));
    }
}

TEST(YbCrc32Test, EmptyOrNegativeLengthGivesAllOnes) {
    ybcrc32 crc;
    EXPECT_EQ(0xFFFFFFFFu, crc.Calc("abc", 0));
    EXPECT_EQ(0xFFFFFFFFu, crc.Calc("abc", -5));
    EXPECT_EQ(0xFFFFFFFFu, crc.Calc(nullptr, 0));
    EXPECT_EQ(0u, static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0))); // zlib's differs
}

TEST(YbCrc32Test, BlocksGiveTheWholeBuffersChecksum) {
    ybcrc32 crc;
    std::mt19937 rng(99);
    std::vector<unsigned char> buffer(10000);
    for (auto& b : buffer)
        b = static_cast<unsigned char>(rng());
    const std::uint32_t whole = crc.Calc(buffer.data(), static_cast<int>(buffer.size()));
    // Block sizes, repeated until the buffer is used up; blocks of 0 bytes change nothing.
    for (const std::vector<int>& blocks :
         std::vector<std::vector<int>>{{1}, {7, 0, 13}, {4096}, {9999, 1}, {10000}, {3, 5000, 0}}) {
        std::uint32_t running = ybcrc32::kStart;
        size_t at = 0;
        for (size_t i = 0; at < buffer.size(); ++i) {
            // The block list repeats through the modulo, and the last block is clipped to what
            // remains. For example, {9999, 1} feeds 9999 bytes and then 1, for 10000 in all.
            const size_t n = std::min<size_t>(blocks[i % blocks.size()], buffer.size() - at);
            running = crc.Update(running, buffer.data() + at, static_cast<int>(n));
            at += n;
        }
        EXPECT_EQ(whole, ybcrc32::Finish(running, static_cast<std::int64_t>(buffer.size())))
            << blocks.front();
    }
    // A zero-length update followed by Finish with length 0 agrees with Calc on an empty buffer.
    EXPECT_EQ(0xFFFFFFFFu, ybcrc32::Finish(crc.Update(ybcrc32::kStart, "x", 0), 0));
    // "abc" is fed as "a" then "bc" through chained updates, and Finish is told the total of 3
    // bytes.
    EXPECT_EQ(0x352441C2u,
              ybcrc32::Finish(crc.Update(crc.Update(ybcrc32::kStart, "a", 1), "bc", 2), 3));
}

TEST(YbCrc32Test, StringAutoCharAndHexForms) {
    ybcrc32 crc;
    // The NUL inside the string is hashed: CalcString uses the string's length of 5, as the zlib
    // call does.
    const tString withNul("ab\0cd", 5);
    EXPECT_EQ(static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>("ab\0cd"), 5)),
              crc.CalcString(withNul));
    EXPECT_EQ(0xFFFFFFFFu, crc.CalcString(tString()));

    AutoChar buffer(9, __FILE__, __LINE__);
    buffer.memcpy("123456789", 9);
    EXPECT_EQ(0xCBF43926u, crc.CalcAutoChar(buffer));

    tString hex;
    // The hex form is lowercase.
    crc.CalcHex(tString("123456789"), hex);
    EXPECT_EQ(hex, "cbf43926");
    // The CRC-32 of "33" is 0x0A6216D9: below 0x10000000 it has seven digits.
    crc.CalcHex(tString("33"), hex);
    EXPECT_EQ(hex, "a6216d9");
    crc.CalcHex(tString(), hex);
    // An empty string gives the all-ones value in hex.
    EXPECT_EQ(hex, "ffffffff");
}

} // namespace
