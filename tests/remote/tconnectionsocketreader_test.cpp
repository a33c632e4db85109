// The connection reader's mapping onto the stream primitives fixes the wire layout of every
// message body: each operation against hand-written bytes, and its failure text.
#include "lib_base/memstream.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "remote/tconnectionsocketreader.h"
#include "remote/tvalue.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A received record (4-byte header of channel and code, then the body) and an outgoing one.
struct Channel {
    // The 4 matches the 4-byte header that Receive writes first; positions checked in the tests
    // count from the body, as the position 1 after reading a lone 'U' shows.
    TMemoryStream input{4};
    TMemoryStream output{4};
    // The reader takes every read from input and sends every write to output;
    // GetOutputIsTheWriteStream checks the second.
    TConnectionSocketReader reader{&input, &output};

    // Clear drops the previous record, so each call replaces the input rather than appending to
    // it. The header goes at offset 0, and its code bytes 0x49, 0x81 read back as 0x8149. An empty
    // body adds nothing after the header, and Rewind leaves the next read at the body's first
    // byte.
    void Receive(const Bytes& body) {
        input.Clear();
        input.Write("\x01\x00\x49\x81", 4, 0);
        if (!body.empty()) input.Write(body.data(), static_cast<uint32_t>(body.size()), -1);
        input.Rewind();
    }
    // Output is never cleared here, so successive writes pile up: the Strings test sees all three
    // strings in one Sent().
    Bytes Sent() const { return Bytes(output.GetBuffer(), output.GetBuffer() + output.GetSize()); }
};

// Least significant byte first, matching the reader's layout: Le32(2) is {2, 0, 0, 0}, and
// Le32(0x7FFFFFFF) is {0xFF, 0xFF, 0xFF, 0x7F}.
Bytes Le32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

// Joins the parts in the order given, so an expected body reads left to right as it appears on the
// wire.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One scalar operation: how to write it, the exact bytes it must produce, how to read it back, and
// the text its failure must carry.
struct ScalarOp {
    const char* name;
    std::function<void(TConnectionReader&)> write;
    Bytes bytes;
    // Reads into a fresh value and reports whether it equals the written one; the flag is passed
    // on as the reader's fatal argument.
    std::function<bool(TConnectionReader&, bool fatal)> readMatches;
    // Expected both as the thrown message and after the "[WARN ][SERVER] " prefix of the logged
    // warning.
    const char* failure;
};

template <class T>
ScalarOp Op(const char* name, void (TConnectionReader::*write)(T, int32_t),
            void (TConnectionReader::*read)(T*, int32_t, bool), T value, Bytes bytes,
            const char* failure) {
    // Both lambdas capture the member pointers and the value by copy, so the ScalarOp stays valid
    // after Op returns.
    return ScalarOp{name, [=](TConnectionReader& r) { (r.*write)(value, -1); }, bytes,
                    [=](TConnectionReader& r, bool fatal) {
                        // Zero-initialised, so a read that stores nothing compares against zero;
                        // every test value is nonzero.
                        T got{};
                        (r.*read)(&got, -1, fatal);
                        return got == value;
                    },
                    failure};
}

TEST(ConnectionReader, ScalarsMapOntoTheirStreamPrimitives) {
    using R = TConnectionReader;
    const std::vector<ScalarOp> ops = {
        Op<uint16_t>("HandleC", &R::WriteHandleC, &R::ReadHandleC, 0x0102, {2, 1},
                     "Invalid ReadYBHandleC"),
        Op<uint32_t>("HandleF", &R::WriteHandleF, &R::ReadHandleF, 0x01020304, {4, 3, 2, 1},
                     "Invalid ReadYBHandleF"),
        Op<uint32_t>("HandleT", &R::WriteHandleT, &R::ReadHandleT, 7, {7, 0, 0, 0},
                     "Invalid ReadYBHandleT"),
        Op<uint32_t>("HandleW", &R::WriteHandleW, &R::ReadHandleW, 8, {8, 0, 0, 0},
                     "Invalid ReadYBHandleW"),
        Op<uint16_t>("Msg", &R::WriteMsg, &R::ReadMsg, 0xC16E, {0x6E, 0xC1}, "Invalid ReadYBMsg"),
        Op<int32_t>("Int32", &R::WriteInt32, &R::ReadInt32, -1, {0xFF, 0xFF, 0xFF, 0xFF},
                    "Invalid ReadYBInt"),
        Op<uint32_t>("Uint32", &R::WriteUint32, &R::ReadUint32, 0x80000001u, {1, 0, 0, 0x80},
                     "Invalid ReadYBUint"),
        Op<int64_t>("Int64", &R::WriteInt64, &R::ReadInt64, -2,
                    Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "Invalid ReadYBInt"),
        Op<uint64_t>("Uint64", &R::WriteUint64, &R::ReadUint64, 1, {1, 0, 0, 0, 0, 0, 0, 0},
                     "Invalid ReadYBUint64"),
        Op<uint16_t>("Uint16", &R::WriteUint16, &R::ReadUint16, 0xFFFE, {0xFE, 0xFF},
                     "Invalid ReadYBUint16"),
        Op<uint32_t>("Color", &R::WriteColor, &R::ReadColor, 0x00112233, {0x33, 0x22, 0x11, 0},
                     "Invalid ReadYBColor"),
        Op<char>("Char", &R::WriteChar, &R::ReadChar, 'Q', {'Q'}, "Invalid ReadYBChar"),
        Op<bool>("Boolean", &R::WriteBoolean, &R::ReadBoolean, true, {1}, "Invalid ReadYBBoolean"),
        Op<double>("Datetime", &R::WriteDatetime, &R::ReadDatetime, 2.0,
                   {0, 0, 0, 0, 0, 0, 0, 0x40}, "Invalid ReadYBDatetime"),
        Op<double>("Double", &R::WriteDouble, &R::ReadDouble, 0.5, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F},
                   "Invalid ReadYBDouble"),
        Op<char>("Dbgact", &R::WriteDbgact, &R::ReadDbgact, '3', {'3'}, "Invalid ReadYBDbgact"),
        Op<char>("Dbgenv", &R::WriteDbgenv, &R::ReadDbgenv, 'P', {'P'}, "Invalid ReadYBDbgenv"),
        Op<int16_t>("Coords", &R::WriteCoords, &R::ReadCoords, -2, {0xFE, 0xFF},
                    "Invalid ReadYBCoords"),
        Op<uint8_t>("Byte", &R::WriteByte, &R::ReadByte, 0x80, {0x80}, "Invalid ReadYBByte"),
        Op<uint16_t>("KeyCode", &R::WriteKeyCode, &R::ReadKeyCode, 13, {13, 0},
                     "Invalid ReadYBkeyCode"),
        Op<uint16_t>("Word", &R::WriteWord, &R::ReadWord, 0x1234, {0x34, 0x12},
                     "Invalid ReadYbWord"),
        Op<uint64_t>("FileTime", &R::WriteFileTime, &R::ReadFileTime, 0x0102030405060708ull,
                     {8, 7, 6, 5, 4, 3, 2, 1}, "Invalid ReadYbFileTime"),
    };
    for (const ScalarOp& op : ops) {
        SCOPED_TRACE(op.name);
        // A fresh channel for each operation, so Sent() holds only this operation's bytes.
        Channel c;
        op.write(c.reader);
        // Every multi-byte value is least significant byte first: 0x0102 gives {2, 1}, and the
        // double 0.5 ends in 0xE0, 0x3F.
        EXPECT_EQ(c.Sent(), op.bytes);
        c.Receive(op.bytes);
        EXPECT_TRUE(op.readMatches(c.reader, true));
        // Each read must consume exactly the width it wrote, no more and no less.
        EXPECT_TRUE(c.input.AtEnd());

        // One byte short of a full value, so every operation has to fail, including the one-byte
        // ones, which then get an empty body.
        c.Receive(Bytes(op.bytes.begin(), op.bytes.end() - 1));
        const testsupport::Failure f =
            testsupport::CatchFailure([&] { op.readMatches(c.reader, true); });
        EXPECT_TRUE(f.thrown);
        EXPECT_EQ(f.message, op.failure);
        testsupport::LogCapture log;
        // With fatal false, the same short record gives no exception. Instead the position returns
        // to the body start and exactly one warning is logged.
        op.readMatches(c.reader, false);
        EXPECT_EQ(c.input.GetPosition(), 0u);
        EXPECT_EQ(log.Texts(),
                  std::vector<std::string>{std::string("\n[WARN ][SERVER] ") + op.failure});
    }
}

TEST(ConnectionReader, Strings) {
    Channel c;
    c.reader.WriteString("ab", -1);
    // A null pointer is written as an empty string: a lone zero byte.
    c.reader.WriteString(static_cast<const char*>(nullptr), -1);
    c.reader.WriteString(tString("c"), -1);
    EXPECT_EQ(c.Sent(), (Bytes{'a', 'b', 0, 0, 'c', 0}));
    c.Receive(c.Sent());
    tString s("previous");
    // The read replaces the previous text rather than appending to it.
    c.reader.ReadString(&s, -1, true);
    EXPECT_STREQ(s.c_str(), "ab");
    c.reader.ReadString(&s, -1, true);
    EXPECT_STREQ(s.c_str(), "");
    c.reader.ReadString(&s, -1, true);
    EXPECT_STREQ(s.c_str(), "c");
    // The fourth read meets the end of the body and throws the stream's own string failure.
    EXPECT_FAILURE(c.reader.ReadString(&s, -1, true), "lib_base/memstream", 682,
                   "Invalid TMemoryStream::ReadYBString");
}

TEST(ConnectionReader, StringLists) {
    Channel c;
    tStringList none;
    // An empty list is only its 32-bit count of 0.
    c.reader.WriteStringList(&none);
    EXPECT_EQ(c.Sent(), Le32(0));

    tStringList two;
    two.Add("x");
    // An empty item still costs one zero byte, so the body is count 2 followed by 'x', 0, 0.
    two.Add("");
    // Clears the output so that Sent() shows only the second list.
    c.output.Clear();
    c.reader.WriteStringList(&two);
    EXPECT_EQ(c.Sent(), Cat({Le32(2), {'x', 0, 0}}));

    tStringList list;
    list.Add("kept");
    c.Receive(c.Sent());
    // Reading appends to the list: "kept" stays first, and the count grows from 1 to 3.
    c.reader.ReadStringList(&list, true);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_STREQ(list.Get(0), "kept");
    EXPECT_STREQ(list.Get(1), "x");
    EXPECT_STREQ(list.Get(2), "");
    // A count of 0 appends nothing but still consumes its four bytes.
    c.Receive(Le32(0));
    c.reader.ReadStringList(&list, true);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(c.input.AtEnd());
}

TEST(ConnectionReader, StringListPartsFailAsTheCountAndTheStrings) {
    Channel c;
    tStringList list;
    // Three bytes cannot hold the 4-byte count, so the count read itself fails, with the integer
    // reader's text.
    c.Receive({2, 0, 0});
    EXPECT_FAILURE(c.reader.ReadStringList(&list, true), "lib_base/memstream", 655,
                   "Invalid ReadYBInt");

    // With the flag clear no part throws: the list stops at the first string that is not there.
    c.Receive(Cat({Le32(2), {'x', 0}}));
    testsupport::LogCapture log;
    // The count of 2 is read, "x" is appended, and the missing second string ends the read with
    // one warning; the item already read is kept.
    c.reader.ReadStringList(&list, false);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_STREQ(list.Get(0), "x");
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"\n[WARN ][SERVER] Invalid TMemoryStream::ReadYBString"});

    // A count that the bytes present cannot hold is refused before anything is appended.
    c.Receive(Cat({Le32(0x7FFFFFFF), {'a', 0}}));
    // 0x7FFFFFFF items cannot fit in two bytes, so nothing is appended and the position goes back
    // to 0.
    c.reader.ReadStringList(&list, false);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(c.input.GetPosition(), 0u);
    EXPECT_FAILURE(c.reader.ReadStringList(&list, true), "lib_base/memstream", 1175,
                   "Invalid count on TMemoryStream::ReadStringList");
}

TEST(ConnectionReader, TypedValues) {
    Channel c;
    TValue u, empty, text, date, logical, number;
    empty.SetString("");
    text.SetString("hi");
    date.SetDate(1.0);
    logical.SetBoolean(false);
    number.SetNumeric(-0.5);
    // Each value is written as a one-letter tag followed by its payload.
    for (const TValue* v : {&u, &empty, &text, &date, &logical, &number})
        c.reader.WriteTValue(*v, -1);
    // Dates and numbers travel as 8-byte doubles (1.0 ends in 0xF0, 0x3F; -0.5 in 0xE0, 0xBF),
    // strings as zero-terminated text, and a logical as one byte.
    EXPECT_EQ(c.Sent(), Cat({{'U'},
                             {'C', 0},
                             {'C', 'h', 'i', 0},
                             {'D', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
                             {'L', 0},
                             {'N', 0, 0, 0, 0, 0, 0, 0xE0, 0xBF}}));

    c.Receive(c.Sent());
    TValue read;
    // Preset to 9 so that a 'U' which changes nothing can be told apart from one that clears the
    // value.
    read.SetNumeric(9);
    c.reader.ReadTValue(&read, -1, true);
    EXPECT_EQ(read.asNumeric(), 9) << "'U' leaves the value as it was";
    EXPECT_EQ(c.input.GetPosition(), 1u);
    c.reader.ReadTValue(&read, -1, true);
    // An empty 'C' string reads back as a null string pointer, not as "".
    EXPECT_EQ(read.asString(), nullptr);
    c.reader.ReadTValue(&read, -1, true);
    EXPECT_STREQ(read.asString(), "hi");
    c.reader.ReadTValue(&read, -1, true);
    EXPECT_EQ(read.asDate(), 1.0);
    c.reader.ReadTValue(&read, -1, true);
    EXPECT_FALSE(read.asBoolean());
    c.reader.ReadTValue(&read, -1, true);
    EXPECT_EQ(read.asNumeric(), -0.5);
    EXPECT_TRUE(c.input.AtEnd());

    c.Receive({'Z', 'N'});
    // An unknown tag consumes its byte and leaves the value unchanged, so the next read sees 'N'
    // and then finds no double behind it.
    c.reader.ReadTValue(&read, -1, true);
    EXPECT_EQ(read.asNumeric(), -0.5);
    EXPECT_FAILURE(c.reader.ReadTValue(&read, -1, true), "lib_base/memstream", 935,
                   "Invalid ReadYBDouble");
}

TEST(ConnectionReader, BinariesAndBinaryFields) {
    Channel c;
    c.reader.WriteBin("\x01\x02", 2, -1);
    tBinaryData data;
    // A default tBinaryData is written as a length of 0 with no bytes after it.
    c.reader.WriteBinData(&data, -1);
    data.Resize(1);
    data.GetData()[0] = 0x7F;
    c.reader.WriteBinData(&data, -1);
    EXPECT_EQ(c.Sent(), Cat({Le32(2), {1, 2}, Le32(0), Le32(1), {0x7F}}));

    c.Receive(c.Sent());
    // Peeking reports the length without consuming it, so ReadBin still finds the length prefix in
    // front of the bytes.
    EXPECT_EQ(c.reader.PeekBinLength(-1, true), 2);
    uint8_t out[4] = {};
    // Returns the 2 bytes stored, even though the buffer offers 4.
    EXPECT_EQ(c.reader.ReadBin(out, sizeof out, -1, true), 2);
    c.reader.ReadBinData(&data, -1, true);
    EXPECT_EQ(data.GetData(), nullptr) << "a length of 0 leaves no block";
    // 4 length bytes, 2 data bytes and the next 4-byte length of 0 make 10.
    EXPECT_EQ(c.input.GetPosition(), 10u) << "and consumes the length";
    c.reader.ReadBinData(&data, -1, true);
    ASSERT_EQ(data.GetLength(), 1);
    EXPECT_EQ(data.GetData()[0], 0x7F);
    // The block read holds a zero byte past its length.
    EXPECT_EQ(data.GetData()[1], 0);

    // A negative size is refused before anything is written.
    EXPECT_FAILURE(c.reader.WriteBin("x", -1, -1), "lib_base/memstream", 588,
                   "Invalid negative buffer size on TMemoryStream::WriteYBBin");
}

TEST(ConnectionReader, BinaryListItemsGrowByTheirZeroByte) {
    Channel c;
    c.Receive(Cat({Le32(1), Le32(3), {'a', 'b', 'c'}}));
    tBinaryList list;
    c.reader.ReadBinaryList(&list, -1, true);
    ASSERT_EQ(list.Count(), 1);
    // The item's 3 bytes grow to length 4 on reading, so writing the list back sends 4 bytes
    // ending in 0; each further round trip would add one more.
    EXPECT_EQ(list.Get(0)->GetLength(), 4);
    c.reader.WriteBinaryList(&list, -1);
    EXPECT_EQ(c.Sent(), Cat({Le32(1), Le32(4), {'a', 'b', 'c', 0}}));
}

TEST(ConnectionReader, StreamsAreWholeIndependentCopies) {
    Channel c;
    c.Receive({10, 0, 0, 0, 'r', 'e', 's', 't', 0});
    int32_t first = 0;
    c.reader.ReadInt32(&first, -1, true);
    TMemoryStream copy;
    // The copy takes the whole record, header included: 4 header bytes plus the 9 body bytes give
    // the raw size 13.
    c.reader.ReadStream(&copy, -1, true);
    EXPECT_EQ(c.input.GetPosition(), 4u) << "the input does not move";
    EXPECT_EQ(copy.GetHeaderSize(), 4u);
    EXPECT_EQ(copy.GetRawSize(), 13u);
    EXPECT_EQ(copy.GetPosition(), 4u);
    EXPECT_EQ(copy.ReadYBMsg(2, true), 0x8149);

    // Receive clears the input; the copy still reads "rest", so it shares no buffer with the
    // input.
    c.Receive({1, 2, 3}); // the next record must not reach the copy
    EXPECT_STREQ(copy.ReadYBString(-1, true).c_str(), "rest");

    // WriteStream sends the raw bytes, header and all, with no length prefix in front.
    c.reader.WriteStream(&copy, -1);
    EXPECT_EQ(c.Sent(), (Bytes{1, 0, 0x49, 0x81, 10, 0, 0, 0, 'r', 'e', 's', 't', 0}))
        << "the header area goes too, with no length";
}

TEST(ConnectionReader, VariantsAndVariantLists) {
    Channel c;
    tVariant v;
    v.SetType('C');
    *v.GetString() = tString("a\0b", 3);
    c.reader.WriteVariant(&v, -1);
    tVariantList list;
    list.Add(new tVariant);
    c.reader.WriteVariantList(&list, -1);
    // A 'C' variant goes out with the tag 'I' and a 32-bit length, so its embedded zero survives;
    // the list is its count and then each variant, a default one being 'U'.
    EXPECT_EQ(c.Sent(), Cat({{'I'}, Le32(3), {'a', 0, 'b'}, Le32(1), {'U'}}));

    c.Receive(c.Sent());
    tVariant back;
    c.reader.ReadVariant(&back, -1, true);
    // The 'I' tag reads back as type 'C', and all 3 bytes are kept.
    EXPECT_EQ(back.GetType(), 'C');
    EXPECT_EQ(back.GetString()->Length(), 3);
    tVariantList backList;
    c.reader.ReadVariantList(&backList, -1, true);
    EXPECT_EQ(backList.Count(), 1);
    EXPECT_TRUE(c.input.AtEnd());
}

TEST(ConnectionReader, SoftVariantListsMeetingAHugeCountStopAtOnce) {
    // The soft readers of a few commands pass fatal false: a count of millions with a handful of
    // bytes behind it must neither loop nor allocate.
    Channel c;
    c.Receive(Cat({Le32(5000000), {'U', 'U'}}));
    tVariantList list;
    testsupport::LogCapture log;
    // The count of 5,000,000 is refused against the 2 bytes behind it. Nothing is appended, the
    // position returns to 0, and one warning names the failed array count.
    c.reader.ReadVariantList(&list, -1, false);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(c.input.GetPosition(), 0u);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{
                               "\n[WARN ][SERVER] Invalid count on TMemoryStream::ReadYBArray"});

    // An empty body with the flag clear leaves the list empty and does not throw.
    c.Receive({});
    c.reader.ReadVariantList(&list, -1, false);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ConnectionReader, GetOutputIsTheWriteStream) {
    Channel c;
    // The stream returned is the very object passed to the reader as its output.
    EXPECT_EQ(c.reader.GetOutput(), &c.output);
}

} // namespace
