// The memory stream's buffer, positions, growth and scalar primitives.
#include "lib_base/memstream.h"
#include "lib_base/stream_bytes.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace streamtest;

// --- construction, growth and positions

TEST(MemoryStream, HeaderAreaAndCapacityOfANewStream) {
    // The header area of 4 is part of the raw buffer but not of the data, so raw size is 4 while
    // size and position are 0. The first block comes from the growth rule: (4 / 512 + 1) * 512 * 3
    // / 2 = 768.
    TMemoryStream s(4);
    EXPECT_EQ(s.GetRawSize(), 4u);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_EQ(s.GetCapacity(), 768u);
    // Position 0 is a raw offset, so this write lands in the header area. The WriteYBInt at -1
    // goes into the data, and Clear then drops only that data, leaving the header bytes shown
    // below.
    s.WriteYBUint(0xDDCCBBAA, 0);
    s.WriteYBInt(7, -1);
    s.Clear();
    EXPECT_EQ(Raw(s), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetCapacity(), 768u) << "Clear keeps the block";

    TMemoryStream plain;
    // A default stream starts with a one-byte block. The first byte fits it; the second needs 2
    // bytes and grows it to (2 / 512 + 1) * 512 * 3 / 2 = 768.
    EXPECT_EQ(plain.GetCapacity(), 1u);
    plain.WriteYBByte(1, -1);
    EXPECT_EQ(plain.GetCapacity(), 1u);
    plain.WriteYBByte(2, -1);
    EXPECT_EQ(plain.GetCapacity(), 768u);
}

TEST(MemoryStream, GrowthRule) {
    TMemoryStream s;
    // Traced: 4096 / 512 + 1 = 9, then 9 * 512 = 4608, and 4608 * 3 / 2 = 6912.
    s.SetRawSize(4096);
    EXPECT_EQ(s.GetCapacity(), 6912u);
    s.SetRawSize(100);
    EXPECT_EQ(s.GetCapacity(), 6912u) << "a block never shrinks";
    // 10 bytes are well under the 6912-byte block, so Grow leaves both the block and the raw size
    // alone.
    s.Grow(10);
    EXPECT_EQ(s.GetCapacity(), 6912u);
    EXPECT_EQ(s.GetRawSize(), 100u);

    // The rounding adds a whole 512-byte step even on an exact multiple. For 768: 768 / 512 + 1 =
    // 2, then 1024 * 3 / 2 = 1536.
    EXPECT_EQ(memstream_detail::GrowCapacity(2), 768u);
    EXPECT_EQ(memstream_detail::GrowCapacity(768), 1536u);
    EXPECT_EQ(memstream_detail::GrowCapacity(4096), 6912u);
}

TEST(MemoryStream, CapacityForTheLargestNeedsDoesNotWrap) {
    // (need / 512 + 1) * 512 * 3 / 2 passes 2^32 from 0xAAAAAA00 on; in 32 bits it would wrap to
    // a block of a few hundred bytes.
    for (uint32_t need : {0xAAAAAA00u, 0xAAAAAA55u, 0xAAAAAAA9u}) {
        EXPECT_GE(memstream_detail::GrowCapacity(need), need) << std::hex << need;
    }
    // Traced: 0xAAAAA9FF / 512 + 1 = 0x555555, then * 512 = 0xAAAAAA00, and * 3 / 2 = 0xFFFFFF00.
    EXPECT_EQ(memstream_detail::GrowCapacity(0xAAAAA9FFu), 0xFFFFFF00u); // the last that fits
}

TEST(MemoryStream, NeedsBeyondTheLimitFailAndLeaveTheStream) {
    TMemoryStream s;
    s.WriteYBInt(5, -1);
    // Both calls fail with the same text and line. Afterwards the block and the four data bytes
    // are exactly as before.
    EXPECT_FAILURE(s.Grow(0xAAAAAAAAu), "lib_base/memstream", 314, "Memory Unlink Error!");
    EXPECT_FAILURE(s.Write("x", 1, -2), "lib_base/memstream", 314, "Memory Unlink Error!");
    EXPECT_EQ(s.GetCapacity(), 768u);
    EXPECT_EQ(Data(s), (Bytes{5, 0, 0, 0}));
    s.Grow(700); // not above the capacity: nothing happens
    EXPECT_EQ(s.GetCapacity(), 768u);
}

TEST(MemoryStream, PositionsAndSeeking) {
    TMemoryStream s = StreamOf({1, 2, 3, 4});
    // SetPosition clamps to the data size, so 100 and the cast of -1 both end at 4.
    EXPECT_EQ(s.SetPosition(100), 4u);
    EXPECT_EQ(s.SetPosition(static_cast<uint32_t>(-1)), 4u);
    EXPECT_TRUE(s.AtEnd());
    EXPECT_EQ(s.Seek(1), 1u);
    EXPECT_EQ(s.Remaining(), 3u);
    // Skip moves on from position 1 by 2 and returns 3. SeekFromEnd(-3) counts back from the size:
    // 4 - 3 = 1.
    EXPECT_EQ(s.Skip(2), 3u);
    EXPECT_EQ(s.SeekFromEnd(-3), 1u);
    EXPECT_EQ(s.Rewind(), 0u);

    // Writing in the middle overwrites and appends; it never truncates.
    s.Seek(2);
    const uint8_t eight[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Writing from position 2 overwrites two bytes and appends six more, so the size becomes 2 + 8
    // = 10.
    s.Write(eight, 8, -1);
    EXPECT_EQ(s.GetSize(), 10u);
    EXPECT_EQ(s.GetPosition(), 10u);
    EXPECT_EQ(Data(s), (Bytes{1, 2, 9, 9, 9, 9, 9, 9, 9, 9}));

    // A shorter size pulls the position back.
    s.SetSize(3);
    // The position was 10, so cutting the size to 3 clamps it to 3.
    EXPECT_EQ(s.GetPosition(), 3u);
}

TEST(MemoryStream, ExplicitPositionsAddressTheRawBufferAndLeaveThePosition) {
    TMemoryStream s(4);
    s.WriteYBUint16(0x0102, -1);
    // Explicit offsets count from the start of the raw buffer, header included. Offset 2 is
    // therefore inside the 4-byte header, and the data at raw 4..5 stays untouched.
    s.WriteYBUint16(0xBEEF, 2); // into the header area
    EXPECT_EQ(s.GetPosition(), 2u);
    EXPECT_EQ(Raw(s), (Bytes{0, 0, 0xEF, 0xBE, 0x02, 0x01}));
    // This reads at raw offset 2. The position stays 2, a data position set by the earlier write,
    // so an explicit read leaves it as it is.
    EXPECT_EQ(s.ReadYBMsg(2, true), 0xBEEF);
    EXPECT_EQ(s.GetPosition(), 2u);

    // Beyond the raw length: zeros, no failure, no movement; any negative other than -1 too.
    EXPECT_EQ(s.ReadYBUint(5, true), 0x01u);
    EXPECT_EQ(s.ReadYBUint(6, true), 0u);
    EXPECT_EQ(s.ReadYBUint(-5, true), 0u);

    // A write at an explicit position grows the raw buffer when needed.
    TMemoryStream pack(6);
    // With a 6-byte header the Int goes to raw 6..9. The Uint at offset 2 falls inside the header,
    // so raw stays 10 and size stays 4.
    pack.WriteYBInt(1, -1);
    pack.WriteYBUint(0x11223344, 2);
    EXPECT_EQ(pack.GetRawSize(), 10u);
    EXPECT_EQ(pack.GetSize(), 4u);
    EXPECT_EQ(pack.GetPosition(), 4u);
    // Offset 12 needs raw bytes 12..15, so the raw buffer is extended to 16.
    pack.WriteYBUint(7, 12);
    EXPECT_EQ(pack.GetRawSize(), 16u);
}

TEST(MemoryStream, CopiesAreIndependent) {
    TMemoryStream a(4);
    a.WriteYBInt(1, -1);
    a.WriteYBInt(2, -1);
    a.Seek(4);
    // The copy takes the raw bytes, the position and the header size. The write at raw 0 below
    // then proves the copy has its own buffer, since a still reads 0 there.
    TMemoryStream b(a);
    EXPECT_EQ(Raw(b), Raw(a));
    EXPECT_EQ(b.GetPosition(), 4u);
    EXPECT_EQ(b.GetHeaderSize(), 4u);
    b.WriteYBInt(3, 0);
    EXPECT_EQ(a.ReadYBInt(0, true), 0);

    TMemoryStream c;
    c = a;
    EXPECT_EQ(Raw(c), Raw(a));
    EXPECT_EQ(c.GetPosition(), 4u);
    c.Clear();
    EXPECT_EQ(a.GetSize(), 8u);

    TMemoryStream d(2);
    // CopyFrom takes a's 8 data bytes behind d's own 2-byte header, which gives raw 10, and it
    // resets the position to 0.
    d.CopyFrom(&a);
    EXPECT_EQ(d.GetRawSize(), 10u);
    EXPECT_EQ(Data(d), Data(a));
    EXPECT_EQ(d.GetPosition(), 0u);
}

TEST(MemoryStream, AStreamAppendedToItselfGrowsSafely) {
    TMemoryStream s(2);
    s.WriteYBInt(0x01020304, -1);
    // The length word goes first, so the raw buffer appended is the one that already holds it.
    s.AppendPack(&s);
    // Traced: data was 4 bytes behind a 2-byte header, raw 6. The word written is 6, then the ten
    // raw bytes (0,0, the Int, the word) are appended, for a size of 4 + 4 + 10 = 18.
    EXPECT_EQ(Data(s), (Bytes{4, 3, 2, 1, 6, 0, 0, 0, 0, 0, 4, 3, 2, 1, 6, 0, 0, 0}));
    ASSERT_EQ(s.GetCapacity(), 768u);
    // The raw end is 2 + 18 = 20. Adding 760 needs 780 bytes, more than the 768-byte block, so the
    // source block is replaced during the copy.
    s.Write(s.GetRawBuffer(), 760, -1); // the growth frees the block the bytes come from
    EXPECT_EQ(s.GetSize(), 778u);
    // Data index 18 is the first copied byte, raw[0] of the old block, a header zero. Index 20 is
    // raw[2], the first byte of the Int. Both show the copy came from the old contents.
    EXPECT_EQ(s.GetBuffer()[18], 0);
    EXPECT_EQ(s.GetBuffer()[20], 4);
}

TEST(MemoryStream, ShorterRawLengthsKeepTheHeaderArea) {
    TMemoryStream s(4);
    s.SetRawSize(2);
    // A raw size below the header length is raised to the header length of 4, so no data appears.
    EXPECT_EQ(s.GetRawSize(), 4u);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.Remaining(), 0u);
}

TEST(MemoryStream, SwapBytesReverses) {
    uint8_t four[4] = {1, 2, 3, 4};
    // SwapBytes reverses in place. With an odd length the middle byte stays where it is.
    SwapBytes(4, four);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{4, 3, 2, 1}));
    uint8_t three[3] = {1, 2, 3};
    SwapBytes(3, three);
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{3, 2, 1}));
}

// --- the scalar primitives: value -> bytes -> value, and the short read

struct Scalar {
    const char* name;
    std::function<void(TMemoryStream&)> write;                 // writes the sample value at -1
    Bytes bytes;                                               // what it must write
    std::function<bool(TMemoryStream&, bool fatal)> readBack;  // reads at -1, true when it matches
    // This compares with T{}, so for bool, char and double it checks false, '\0' and 0.0.
    std::function<bool(TMemoryStream&, bool fatal)> readsZero; // the value a failed read gives
    const char* failure;
    // The line number the failure must report for this read.
    int line;
};

// T is given explicitly, and the member pointers' types are deduced. The lambdas capture the
// member pointers and the value by copy, so each Scalar is independent of this call.
template <class T, class R, class W>
Scalar Make(const char* name, W write, R read, T value, Bytes bytes, const char* failure,
            int line) {
    Scalar s;
    s.name = name;
    s.write = [=](TMemoryStream& m) { (m.*write)(value, -1); };
    s.bytes = bytes;
    s.readBack = [=](TMemoryStream& m, bool fatal) { return (m.*read)(-1, fatal) == value; };
    s.readsZero = [=](TMemoryStream& m, bool fatal) { return (m.*read)(-1, fatal) == T{}; };
    s.failure = failure;
    s.line = line;
    return s;
}

const std::vector<Scalar>& Scalars() {
    using M = TMemoryStream;
    // Every expected byte row is little-endian. Double and Datetime use the IEEE 754 double
    // layout. Int64 and LargeInt share ReadYBInt64, so both expect its text and line.
    static const std::vector<Scalar> table = {
        Make<uint16_t>("HandleC", &M::WriteYBHandleC, &M::ReadYBHandleC, 0xA1B2, {0xB2, 0xA1},
                       "Invalid ReadYBHandleC", 537),
        Make<uint32_t>("HandleF", &M::WriteYBHandleF, &M::ReadYBHandleF, 0x01020304u, {4, 3, 2, 1},
                       "Invalid ReadYBHandleF", 560),
        Make<uint32_t>("HandleT", &M::WriteYBHandleT, &M::ReadYBHandleT, 0xFFFFFFFEu,
                       {0xFE, 0xFF, 0xFF, 0xFF}, "Invalid ReadYBHandleT", 585),
        Make<uint32_t>("HandleW", &M::WriteYBHandleW, &M::ReadYBHandleW, 0x80000000u,
                       {0, 0, 0, 0x80}, "Invalid ReadYBHandleW", 609),
        Make<uint16_t>("Msg", &M::WriteYBMsg, &M::ReadYBMsg, 0x8149, {0x49, 0x81},
                       "Invalid ReadYBMsg", 632),
        Make<int32_t>("Int", &M::WriteYBInt, &M::ReadYBInt, -2, {0xFE, 0xFF, 0xFF, 0xFF},
                      "Invalid ReadYBInt", 655),
        Make<int64_t>("Int64", &M::WriteYBInt64, &M::ReadYBInt64, -0x0102030405060708LL,
                      {0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE}, "Invalid ReadYBInt", 672),
        Make<int64_t>("LargeInt", &M::WriteYBLargeInt, &M::ReadYBInt64, 0x0102030405060708LL,
                      {8, 7, 6, 5, 4, 3, 2, 1}, "Invalid ReadYBInt", 672),
        Make<uint32_t>("Uint", &M::WriteYBUint, &M::ReadYBUint, 0xDEADBEEFu,
                       {0xEF, 0xBE, 0xAD, 0xDE}, "Invalid ReadYBUint", 732),
        Make<uint64_t>("Uint64", &M::WriteYBUint64, &M::ReadYBUint64, 0xFFEEDDCCBBAA9988ull,
                       {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, "Invalid ReadYBUint64",
                       748),
        Make<uint16_t>("Uint16", &M::WriteYBUint16, &M::ReadYBUint16, 0x0102, {0x02, 0x01},
                       "Invalid ReadYBUint16", 786),
        Make<int16_t>("int16", &M::WriteYBint16, &M::ReadYBint16, -300, {0xD4, 0xFE},
                      "Invalid ReadYBint16", 811),
        Make<uint32_t>("Color", &M::WriteYBColor, &M::ReadYBColor, 0x00FF8000u,
                       {0x00, 0x80, 0xFF, 0x00}, "Invalid ReadYBColor", 835),
        Make<char>("Char", &M::WriteYBChar, &M::ReadYBChar, 'Z', {'Z'}, "Invalid ReadYBChar", 860),
        Make<bool>("Boolean", &M::WriteYBBoolean, &M::ReadYBBoolean, true, {1},
                   "Invalid ReadYBBoolean", 888),
        Make<double>("Datetime", &M::WriteYBDatetime, &M::ReadYBDatetime, 1.0,
                     {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, "Invalid ReadYBDatetime", 907),
        Make<double>("Double", &M::WriteYBDouble, &M::ReadYBDouble, -2.5,
                     {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, "Invalid ReadYBDouble", 935),
        Make<char>("Dbgact", &M::WriteYBDbgact, &M::ReadYBDbgact, '4', {'4'},
                   "Invalid ReadYBDbgact", 961),
        Make<char>("Dbgenv", &M::WriteYBDbgenv, &M::ReadYBDbgenv, 'L', {'L'},
                   "Invalid ReadYBDbgenv", 987),
        Make<int16_t>("Coords", &M::WriteYBCoords, &M::ReadYBCoords, -1, {0xFF, 0xFF},
                      "Invalid ReadYBCoords", 1013),
        Make<uint8_t>("Byte", &M::WriteYBByte, &M::ReadYBByte, 0xFE, {0xFE}, "Invalid ReadYBByte",
                      1039),
        Make<int16_t>("Short", &M::WriteYBShort, &M::ReadYBShort, 0x1234, {0x34, 0x12},
                      "Invalid ReadYBShort", 1053),
        Make<uint16_t>("keyCode", &M::WriteYBkeyCode, &M::ReadYBkeyCode, 0x0070, {0x70, 0x00},
                       "Invalid ReadYBkeyCode", 1077),
        Make<uint16_t>("Word", &M::WriteYbWord, &M::ReadYbWord, 0xFFFF, {0xFF, 0xFF},
                       "Invalid ReadYbWord", 1103),
        Make<uint64_t>("FileTime", &M::WriteYbFileTime, &M::ReadYbFileTime, 0x01D2C3B4A5968778ull,
                       {0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0x01}, "Invalid ReadYbFileTime",
                       1129),
    };
    return table;
}

TEST(MemoryStreamScalars, WriteExactBytesAndReadThemBack) {
    for (const Scalar& s : Scalars()) {
        SCOPED_TRACE(s.name);
        TMemoryStream m(4);
        m.WriteYBByte(0xEE, -1); // something before, so that the position matters
        s.write(m);
        // The position ends one byte for the 0xEE prefix plus the width of the value.
        EXPECT_EQ(m.GetPosition(), 1 + s.bytes.size());
        Bytes expected{0xEE};
        expected.insert(expected.end(), s.bytes.begin(), s.bytes.end());
        EXPECT_EQ(Data(m), expected);
        // Seek(1) skips the prefix, so the read starts exactly at the value.
        m.Seek(1);
        EXPECT_TRUE(s.readBack(m, true));
        EXPECT_TRUE(m.AtEnd());
    }
}

TEST(MemoryStreamScalars, ShortReadFatalThrowsTheTextAndLine) {
    for (const Scalar& s : Scalars()) {
        SCOPED_TRACE(s.name);
        // One byte short of the width is enough to fail, and the failed read must not move the
        // position.
        TMemoryStream m = StreamOf(Bytes(s.bytes.begin(), s.bytes.end() - 1));
        EXPECT_FAILURE(s.readBack(m, true), "lib_base/memstream", s.line, s.failure);
        EXPECT_EQ(m.GetPosition(), 0u);
    }
}

TEST(MemoryStreamScalars, ShortReadNotFatalWarnsAndGivesZero) {
    for (const Scalar& s : Scalars()) {
        SCOPED_TRACE(s.name);
        // The bytes are filled with 0x55, so a zero result can only come from the failure path and
        // not from the data.
        TMemoryStream m = StreamOf(Bytes(s.bytes.size() - 1, 0x55));
        testsupport::LogCapture log;
        EXPECT_TRUE(s.readsZero(m, false));
        EXPECT_EQ(m.GetPosition(), 0u);
        // Exactly one log line: the non-fatal failure warns once and nothing else is logged.
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].level, 4);
        EXPECT_EQ(log.Lines()[0].text, std::string("\n[WARN ][SERVER] ") + s.failure);
    }
}

// Scalars written at the current position go straight into the block while it has room and
// through the growth when it has not; in the middle of the data they overwrite and never truncate.
TEST(MemoryStreamScalars, WritesInTheBlockAcrossItsGrowthAndInTheMiddle) {
    TMemoryStream s; // capacity 1
    // One byte fills the one-byte block exactly. The Uint16 then needs 3 bytes and grows the block
    // to 768.
    s.WriteYBByte(0x11, -1);
    EXPECT_EQ(s.GetCapacity(), 1u);
    s.WriteYBUint16(0x3322, -1);
    EXPECT_EQ(s.GetCapacity(), 768u);
    s.WriteYBUint(0x77665544u, -1);
    EXPECT_EQ(Data(s), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));

    s.Seek(5);
    s.WriteYBByte(0xAA, -1);
    EXPECT_EQ(s.GetSize(), 7u) << "overwritten, not truncated";
    // The Uint16 at position 6 overwrites byte 6 and appends byte 7, so the size becomes 8.
    s.WriteYBUint16(0xCCBB, -1);
    EXPECT_EQ(s.GetPosition(), 8u);
    EXPECT_EQ(Data(s), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0xAA, 0xBB, 0xCC}));

    // A header area stays out of the data written at the current position.
    TMemoryStream h(4);
    // Explicit offset 0 writes the header; the Int at -1 then starts after it, at raw 4.
    h.Write("\x01\x02\x03\x04", 4, 0);
    h.WriteYBInt(-1, -1);
    EXPECT_EQ(Raw(h), (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
    s.Clear();
    EXPECT_EQ(s.WriteYBDouble(1.0, -1), 8u);
    EXPECT_EQ(Data(s), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST(MemoryStreamScalars, BooleanReadsAnyNonZeroByteAsTrue) {
    // Each read takes one byte: 0 is false, 1 and 2 are true, and the fourth read finds no byte
    // left and fails fatally.
    TMemoryStream m = StreamOf({0, 1, 2});
    EXPECT_FALSE(m.ReadYBBoolean(-1, true));
    EXPECT_TRUE(m.ReadYBBoolean(-1, true));
    EXPECT_TRUE(m.ReadYBBoolean(-1, true));
    EXPECT_FAILURE(m.ReadYBBoolean(-1, true), "lib_base/memstream", 888, "Invalid ReadYBBoolean");
}

} // namespace
