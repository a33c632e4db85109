// The memory stream's composite values: each form against hand-written bytes, and back.
#include "lib_base/fileinfo.h"
#include "lib_base/memstream.h"
#include "lib_base/monitorinfo.h"
#include "lib_base/stream_bytes.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace streamtest;

// Builds the copy by length rather than stopping at the first zero, so texts with embedded zero
// bytes compare whole.
std::string Str(const tString& s) {
    return std::string(s.c_str(), s.Length());
}

// --- strings

TEST(StreamStrings, WriteForms) {
    // WriteYBString writes the text and a zero byte. A null pointer and an empty tString each
    // write just the zero, and a tString holding a zero writes all three bytes and then the
    // terminator. WriteYBText of an empty text writes nothing, and "xy" goes out without a
    // terminator.
    TMemoryStream s;
    s.WriteYBString("abc", -1);
    s.WriteYBString(static_cast<const char*>(nullptr), -1);
    s.WriteYBString(tString(), -1);
    s.WriteYBString(tString("a\0b", 3), -1); // a tString's bytes go out whole
    s.WriteYBText(tString(), -1);
    s.WriteYBText(tString("xy"), -1);
    EXPECT_EQ(Data(s), Cat({Text("abc"), {0}, {0}, {0}, {'a', 0, 'b', 0}, Text("xy")}));
}

TEST(StreamStrings, ReadStopsAtTheFirstZeroByte) {
    // The read returns "ab" and moves past the zero to position 3.
    TMemoryStream s = StreamOf({'a', 'b', 0, 'c'});
    EXPECT_EQ(Str(s.ReadYBString(-1, true)), "ab");
    EXPECT_EQ(s.GetPosition(), 3u);

    // No terminator up to the end of the data: empty, nothing consumed, nothing reported.
    testsupport::LogCapture log;
    // The remaining 'c' has no terminator. Even with fatal set, the read returns empty, stays at 3
    // and logs nothing.
    EXPECT_EQ(Str(s.ReadYBString(-1, true)), "");
    EXPECT_EQ(s.GetPosition(), 3u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(StreamStrings, TheResultIsTheScratchTextUntilTheNextRead) {
    TMemoryStream s = StreamOf({'o', 'n', 'e', 0, 't', 'w', 'o', 0});
    // The result is the stream's scratch text, so only a copy such as kept survives the next read.
    // A reference like second would show whatever the next read put there.
    const tString kept = s.ReadYBString(-1, true);
    const tString& second = s.ReadYBString(-1, true);
    EXPECT_EQ(Str(kept), "one");
    EXPECT_EQ(Str(second), "two");
}

// A string read straight into a member: the member ends up with the text whatever it held,
// writes over its own buffer when that has room, and never changes a string it shares one with.
TEST(StreamStrings, ReadIntoADestination) {
    const Bytes two = {'t', 'w', 'o', 0};
    const std::string forty(40, 'w');
    const Bytes fortyBytes = Cat({Bytes(forty.begin(), forty.end()), {0}});
    const struct {
        const char* name;
        std::string before; // what the destination holds (nothing at all when empty)
        Bytes wire;
        std::string text;
        bool reuses; // its buffer is its own and has room
    } cases[] = {
        {"a new string", "", two, "two", false},
        {"its own longer text", std::string(100, 'L'), two, "two", true},
        {"its own shorter text with room", "x", two, "two", true}, // 16 bytes of room
        {"its own text without room", "x", fortyBytes, forty, false},
        {"an empty text read over its own", "xyz", {0}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s = StreamOf(c.wire);
        tString destination = c.before.empty() ? tString() : tString(c.before.c_str());
        // The buffer's address before the read lets the test tell reuse of the destination's own
        // buffer from a new allocation.
        const tStrRef* buffer = destination.Ref();
        s.ReadYBStringInto(&destination, -1, true);
        EXPECT_EQ(Str(destination), c.text);
        EXPECT_EQ(destination.Ref() == buffer, c.reuses);
        EXPECT_TRUE(s.AtEnd());
    }

    // Shared buffers stay with the other string.
    TMemoryStream s = StreamOf(Cat({two, two}));
    tString other("shared text");
    tString destination = other;
    s.ReadYBStringInto(&destination, -1, true);
    EXPECT_EQ(Str(destination), "two");
    EXPECT_EQ(Str(other), "shared text");
    const tString kept = destination;
    s.ReadYBStringInto(&destination, -1, true);
    EXPECT_EQ(Str(kept), "two");
    EXPECT_NE(kept.Ref(), destination.Ref());

    // A failed read empties the destination, with ReadYBString's reports.
    TMemoryStream empty;
    tString text("old");
    EXPECT_FAILURE(empty.ReadYBStringInto(&text, -1, true), "lib_base/memstream", 682,
                   "Invalid TMemoryStream::ReadYBString");
    testsupport::LogCapture log;
    empty.ReadYBStringInto(&text, -1, false);
    EXPECT_EQ(Str(text), "");
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"\n[WARN ][SERVER] Invalid TMemoryStream::ReadYBString"});
}

TEST(StreamStrings, ExplicitPositionReadsWithoutMoving) {
    // The stream has two header bytes ahead of the data, and the explicit position counts from the
    // start of the raw buffer, so 5 lands on 'y'. Reading at an explicit position leaves the
    // current position at 0.
    TMemoryStream s = StreamOf({'h', 'i', 0, 'y', 'o', 0}, 2);
    EXPECT_EQ(Str(s.ReadYBString(5, true)), "yo");
    EXPECT_EQ(s.GetPosition(), 0u);
}

TEST(StreamStrings, Failures) {
    TMemoryStream empty;
    EXPECT_FAILURE(empty.ReadYBString(-1, true), "lib_base/memstream", 682,
                   "Invalid TMemoryStream::ReadYBString");
    EXPECT_FAILURE(empty.ReadYBStringEx(-1, true), "lib_base/memstream", 626,
                   "Invalid TMemoryStream::ReadYBString");
    {
        testsupport::LogCapture log;
        EXPECT_EQ(Str(empty.ReadYBString(-1, false)), "");
        EXPECT_EQ(log.Texts(), std::vector<std::string>{
                                   "\n[WARN ][SERVER] Invalid TMemoryStream::ReadYBString"});
    }

    // A text that starts in the header area is longer than what remains after the position.
    TMemoryStream s = StreamOf({'e', 'f', 0}, 4);
    // Writing at position 0 fills the four header bytes with non-zero bytes, so a string read from
    // 0 runs on into the data. Both readers reject it, while a read at the current position still
    // yields "ef".
    s.Write("abcd", 4, 0);
    EXPECT_FAILURE(s.ReadYBString(0, true), "lib_base/memstream", 690,
                   "Invalid String Len TMemoryStream::ReadYBString");
    EXPECT_FAILURE(s.ReadYBStringEx(0, true), "lib_base/memstream", 634,
                   "Invalid String Len TMemoryStream::ReadYBString");
    EXPECT_EQ(Str(s.ReadYBStringEx(-1, true)), "ef");
}

// --- short strings and short binaries

TEST(StreamShortStrings, LengthByteAndBytes) {
    TMemoryStream s;
    // A short string is one length byte followed by the bytes, with no terminator.
    s.WriteYBShortString("", -1);
    s.WriteYBShortString(tString("ab"), -1);
    EXPECT_EQ(Data(s), (Bytes{0, 2, 'a', 'b'}));

    // 254 characters need 255 bytes, the longest form accepted. 255 characters fail, and the
    // stream keeps its size.
    const std::string longest(254, 'x');
    TMemoryStream l;
    l.WriteYBShortString(longest.c_str(), -1);
    EXPECT_EQ(l.GetSize(), 255u);
    l.Rewind();
    EXPECT_EQ(Str(l.ReadYBShortString(-1, true)), longest);

    const std::string tooLong(255, 'x');
    EXPECT_FAILURE(l.WriteYBShortString(tooLong.c_str(), -1), "lib_base/memstream", 904,
                   "Incompatible string size.");
    EXPECT_EQ(l.GetSize(), 255u);
}

TEST(StreamShortStrings, CharactersTheStreamCannotSupplyAreZero) {
    // The length byte says 3, but only two bytes follow. The read still succeeds, filling the
    // missing character with zero. The next read then finds no length byte and fails in the byte
    // reader.
    TMemoryStream s = StreamOf({3, 'a', 'b'});
    const tString& text = s.ReadYBShortString(-1, true);
    EXPECT_EQ(Str(text), std::string("ab\0", 3));
    EXPECT_FAILURE(s.ReadYBShortString(-1, true), "lib_base/memstream", 1039, "Invalid ReadYBByte");
}

TEST(StreamShortBinaries, ExplicitPositions) {
    // The stream has a two-byte header, and writing at raw offset 2 puts the length byte there and
    // the bytes after it. The reads use offsets 2 and 3 to match, and the data read returns the 3
    // bytes it copied.
    TMemoryStream s(2);
    s.WriteYBShortBin("\x01\x02\x03", 3, 2);
    EXPECT_EQ(Raw(s), (Bytes{0, 0, 3, 1, 2, 3}));
    const uint8_t n = s.ReadYBShortBinLen(2, true);
    uint8_t out[3] = {};
    EXPECT_EQ(s.ReadYBShortBinData(out, n, 3), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
}

// --- binaries

TEST(StreamBinaries, LengthThenBytes) {
    TMemoryStream s;
    // A binary is a 32-bit little-endian length followed by its bytes; null with size 0 writes a
    // zero length alone.
    s.WriteYBBin("\x07\x08\x09", 3, -1);
    s.WriteYBBin(nullptr, 0, -1);
    EXPECT_EQ(Data(s), (Bytes{3, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0}));
    EXPECT_FAILURE(s.WriteYBBin("x", -1, -1), "lib_base/memstream", 588,
                   "Invalid negative buffer size on TMemoryStream::WriteYBBin");
    EXPECT_EQ(s.GetSize(), 11u) << "nothing written";

    // PeekYBBinLength reports 3 without moving. ReadYBBin returns the bytes copied into the 8-byte
    // buffer, and the zero-length record that follows reads as 0.
    s.Rewind();
    EXPECT_EQ(s.PeekYBBinLength(-1, true), 3);
    EXPECT_EQ(s.GetPosition(), 0u);
    uint8_t out[8] = {};
    EXPECT_EQ(s.ReadYBBin(out, sizeof out, -1, true), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{7, 8, 9}));
    EXPECT_EQ(s.ReadYBBin(out, sizeof out, -1, true), 0);
    EXPECT_TRUE(s.AtEnd());
}

TEST(StreamBinaries, BinaryBufferHoldsTheBytesAndAZero) {
    // The buffer is written as length 2 and its bytes. Reading it back gives length 3, because a
    // zero byte is appended.
    TMemoryStream s;
    tBinaryBuffer source("\xAA\xBB", 2);
    s.WriteYBBinaryBuffer(&source, -1);
    EXPECT_EQ(Data(s), (Bytes{2, 0, 0, 0, 0xAA, 0xBB}));
    s.Rewind();
    tBinaryBuffer read(nullptr, 0);
    s.ReadYBBinaryBuffer(&read, -1, true);
    ASSERT_EQ(read.GetLength(), 3);
    EXPECT_EQ(Bytes(read.GetData(), read.GetData() + 3), (Bytes{0xAA, 0xBB, 0}));
    EXPECT_TRUE(s.AtEnd());
}

TEST(StreamBinaries, BinaryBufferLengthWordIsAlwaysReadFatally) {
    // Only the bytes obey the caller's flag: a missing length word fails whatever it is.
    TMemoryStream s = StreamOf({2, 0, 0});
    tBinaryBuffer read(nullptr, 0);
    EXPECT_FAILURE(s.ReadYBBinaryBuffer(&read, -1, false), "lib_base/memstream", 655,
                   "Invalid ReadYBInt");
    EXPECT_EQ(s.GetPosition(), 0u);
}

TEST(StreamBinaries, BinaryListItemsComeBackOneByteLonger) {
    // Count 2, then an item of one byte (5) and an empty item. Each item comes back with an extra
    // zero byte, giving lengths 2 and 1.
    TMemoryStream s = StreamOf(Cat({Le32(2), Le32(1), {5}, Le32(0)}));
    tBinaryList list;
    s.ReadYBBinaryList(&list, -1, true);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->GetLength(), 2);
    EXPECT_EQ(Bytes(list.Get(0)->GetData(), list.Get(0)->GetData() + 2), (Bytes{5, 0}));
    EXPECT_EQ(list.Get(1)->GetLength(), 1);
    EXPECT_TRUE(s.AtEnd());

    // Writing the list back uses the longer lengths, so each round trip adds one byte to every
    // item.
    TMemoryStream out;
    out.WriteYBBinaryList(&list, -1);
    EXPECT_EQ(Data(out), Cat({Le32(2), Le32(2), {5, 0}, Le32(1), {0}}));
}

TEST(StreamBinaries, BinaryDataHoldsTheBytesAndAZero) {
    // GetLength reports 3 without the appended zero, but the buffer holds 4 bytes. A zero-length
    // record leaves the data null.
    TMemoryStream s = StreamOf(Cat({Le32(3), {'x', 'y', 'z'}, Le32(0)}));
    tBinaryData data;
    s.ReadYBBinData(&data, -1, true);
    ASSERT_EQ(data.GetLength(), 3);
    EXPECT_EQ(Bytes(data.GetData(), data.GetData() + 4), (Bytes{'x', 'y', 'z', 0}));
    s.ReadYBBinData(&data, -1, true);
    EXPECT_EQ(data.GetLength(), 0);
    EXPECT_EQ(data.GetData(), nullptr);
    EXPECT_TRUE(s.AtEnd());

    // With fatal false, a failed length read still clears the field that Resize had filled, and
    // the int reader logs its warning.
    testsupport::LogCapture log;
    data.Resize(2);
    s.ReadYBBinData(&data, -1, false);
    EXPECT_EQ(data.GetData(), nullptr) << "a failed read leaves the field empty";
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"\n[WARN ][SERVER] Invalid ReadYBInt"});
}

// --- string lists

TEST(StreamStringLists, CountThenStringsAppended) {
    // ReadStringList appends, so "first" stays ahead of the two strings read.
    tStringList list;
    list.Add("first");
    TMemoryStream s = StreamOf(Cat({Le32(2), Text("a"), {0}, Text("bc"), {0}}));
    s.ReadStringList(&list, -1, true);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_STREQ(list.Get(1), "a");
    EXPECT_STREQ(list.Get(2), "bc");

    // Writing gives the count and then each string with its zero byte; an empty list writes only a
    // zero count.
    TMemoryStream out;
    out.WriteStringList(list, -1);
    EXPECT_EQ(Data(out), Cat({Le32(3), Text("first"), {0}, Text("a"), {0}, Text("bc"), {0}}));
    TMemoryStream none;
    none.WriteStringList(tStringList(), -1);
    EXPECT_EQ(Data(none), Le32(0));
}

TEST(StreamStringLists, ShortCount) {
    tStringList list;
    // Three bytes cannot hold the 32-bit count. With fatal false, the read logs a warning and
    // leaves the list and the position unchanged; with fatal true it raises the failure.
    TMemoryStream s = StreamOf({1, 0, 0});
    {
        testsupport::LogCapture log;
        s.ReadStringList(&list, -1, false);
        EXPECT_EQ(log.Texts(),
                  std::vector<std::string>{"\n[WARN ][SERVER] Invalid ReadStringList"});
    }
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_FAILURE(s.ReadStringList(&list, -1, true), "lib_base/memstream", 1157,
                   "Invalid ReadStringList");
}

// --- file lists

TEST(StreamFileLists, EntriesThenAnEmptyName) {
    // A file list has no count. Each entry is its name with a zero byte, a 32-bit size, the time
    // as decimal text with a zero byte, and 32-bit attributes. A lone zero byte, the empty name,
    // ends the list.
    tFileList list;
    TMemoryStream empty;
    empty.WriteYBFileList(&list, -1);
    EXPECT_EQ(Data(empty), (Bytes{0}));

    list.Push(new tFileInfo("a", 10, 1000, 32));
    TMemoryStream s;
    s.WriteYBFileList(&list, -1);
    EXPECT_EQ(Data(s), (Bytes{'a', 0, 10, 0, 0, 0, '1', '0', '0', '0', 0, 32, 0, 0, 0, 0}));

    tFileList read;
    read.Push(new tFileInfo("stale", 1, 1, 1));
    s.Rewind();
    s.ReadYBFileList(&read, -1, true);
    // The flag is not on the wire, so it reads back as 0.
    ASSERT_EQ(read.Count(), 1) << "the read empties the list first";
    EXPECT_EQ(Str(read.Get(0)->GetName()), "a");
    EXPECT_EQ(read.Get(0)->GetSize(), 10);
    EXPECT_EQ(read.Get(0)->GetTime(), 1000);
    EXPECT_EQ(read.Get(0)->GetAttributes(), 32);
    EXPECT_EQ(read.Get(0)->GetFlag(), 0);
}

// The time text is the low 32 bits taken as signed: 0x100000005 gives "5", and 0xFFFFFFFF gives
// "-1".
TEST(StreamFileLists, TimeTextIsTheLow32BitsSigned) {
    struct Case {
        int64_t time;
        const char* text;
    } cases[] = {
        {0x100000005LL, "5"}, {0xFFFFFFFFLL, "-1"}, {-1, "-1"}, {0x7FFFFFFF, "2147483647"}};
    for (const Case& c : cases) {
        tFileList list;
        list.Push(new tFileInfo("f", 0, c.time, 0));
        TMemoryStream s;
        s.WriteYBFileList(&list, -1);
        EXPECT_EQ(Data(s), Cat({{'f', 0}, Le32(0), Text(c.text), {0}, Le32(0), {0}}));
    }
}

// The text is parsed like strtol and clamped to the 32-bit range. Leading space and '+' are
// accepted, trailing characters are ignored, and text with no digits gives 0.
TEST(StreamFileLists, TimeTextReadsAsStrtolWithin32Bits) {
    struct Case {
        const char* text;
        int64_t time;
    } cases[] = {{"-1", -1},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647LL - 1},
                 {" +12abc", 12},
                 {"x", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TMemoryStream s = StreamOf(Cat({{'f', 0}, Le32(1), Text(c.text), {0}, Le32(2), {0}}));
        tFileList list;
        s.ReadYBFileList(&list, -1, true);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Get(0)->GetTime(), c.time);
    }
}

// The reader treats the first empty name as the end marker, so neither entry comes back.
TEST(StreamFileLists, AnEntryWithAnEmptyNameEndsTheList) {
    tFileList list;
    list.Push(new tFileInfo("", 1, 2, 3));
    list.Push(new tFileInfo("b", 4, 5, 6));
    TMemoryStream s;
    s.WriteYBFileList(&list, -1);
    s.Rewind();
    tFileList read;
    s.ReadYBFileList(&read, -1, true);
    EXPECT_EQ(read.Count(), 0);
}

// --- variants

Bytes VariantBytes(const tVariant& v) {
    TMemoryStream s;
    s.WriteYBVariant(&v, -1);
    return Data(s);
}

TEST(StreamVariants, WireFormsByLetter) {
    // A 'C' variant is written as the letter, the text and a zero byte.
    tVariant c;
    c.SetType('C');
    *c.GetString() = tString("ab");
    EXPECT_EQ(VariantBytes(c), (Bytes{'C', 'a', 'b', 0}));

    tVariant binary;
    binary.SetType('C');
    *binary.GetString() = tString("a\0b", 3);
    // Text containing a zero byte goes out as 'I' with a 32-bit length and the raw bytes, without
    // a terminator.
    EXPECT_EQ(VariantBytes(binary), Cat({{'I'}, Le32(3), {'a', 0, 'b'}}));

    tVariant l;
    l.SetType('L');
    l.SetLogical(true);
    EXPECT_EQ(VariantBytes(l), (Bytes{'L', 1}));

    tVariant d;
    d.SetType('D');
    d.SetNumber(1.0);
    // A 'D' value is the eight little-endian bytes of the double, and 1.0 ends in F0 3F. A default
    // variant is 'U' with no payload.
    EXPECT_EQ(VariantBytes(d), (Bytes{'D', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

    tVariant u;
    EXPECT_EQ(VariantBytes(u), (Bytes{'U'}));

    tVariant a;
    a.SetType('A');
    for (double n : {1.0, 2.0}) {
        tVariant* item = new tVariant;
        item->SetType('N');
        item->SetNumber(n);
        a.GetList()->Add(item);
    }
    // An array is 'A', a 32-bit count and then each item in full; 2.0 ends in 00 40.
    EXPECT_EQ(VariantBytes(a), Cat({{'A'},
                                    Le32(2),
                                    {'N', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
                                    {'N', 0, 0, 0, 0, 0, 0, 0x00, 0x40}}));
}

TEST(StreamVariants, TextWithAZeroByteComesBackAsC) {
    // The 'I' form reads back as a 'C' variant whose text keeps the embedded zero.
    TMemoryStream s = StreamOf(Cat({{'I'}, Le32(3), {'a', 0, 'b'}}));
    tVariant v;
    s.ReadYBVariant(&v, -1, true);
    EXPECT_EQ(v.GetType(), 'C');
    ASSERT_NE(v.GetString(), nullptr);
    EXPECT_EQ(Str(*v.GetString()), std::string("a\0b", 3));
    EXPECT_TRUE(s.AtEnd());
}

TEST(StreamVariants, NestedArraysRoundTrip) {
    tVariant outer;
    outer.SetType('A');
    tVariant* inner = new tVariant;
    inner->SetType('A');
    tVariant* text = new tVariant;
    text->SetType('C');
    *text->GetString() = tString("deep");
    inner->GetList()->Add(text);
    outer.GetList()->Add(inner);
    tVariant* number = new tVariant;
    number->SetType('N');
    number->SetNumber(-7.5);
    outer.GetList()->Add(number);

    // Nested arrays, text and numbers all come back, and reading stops exactly at the end of what
    // was written.
    TMemoryStream s;
    s.WriteYBVariant(&outer, -1);
    s.Rewind();
    tVariant back;
    s.ReadYBVariant(&back, -1, true);
    ASSERT_EQ(back.GetType(), 'A');
    ASSERT_EQ(back.GetList()->Count(), 2);
    const tVariant* innerBack = back.GetList()->Get(0);
    ASSERT_EQ(innerBack->GetType(), 'A');
    EXPECT_EQ(Str(*innerBack->GetList()->Get(0)->GetString()), "deep");
    EXPECT_EQ(back.GetList()->Get(1)->GetNumber(), -7.5);
    EXPECT_TRUE(s.AtEnd());
}

TEST(StreamVariants, UnknownLetterConsumesOneByte) {
    // The unknown letter 'Z' becomes the type with no payload read, so only one byte is used and
    // the next read starts at 'C'.
    TMemoryStream s = StreamOf({'Z', 'C', 'x', 0});
    tVariant v;
    s.ReadYBVariant(&v, -1, true);
    EXPECT_EQ(v.GetType(), 'Z');
    EXPECT_EQ(s.GetPosition(), 1u);
    s.ReadYBVariant(&v, -1, true);
    EXPECT_EQ(Str(*v.GetString()), "x");
}

TEST(StreamVariants, Failures) {
    TMemoryStream empty;
    tVariant v;
    v.SetType('L');
    // With no type letter, fatal false leaves the variant as it was and logs a warning.
    EXPECT_FAILURE(empty.ReadYBVariant(&v, -1, true), "lib_base/memstream", 803,
                   "Invalid ReadYBVariant");
    testsupport::LogCapture log;
    empty.ReadYBVariant(&v, -1, false);
    EXPECT_EQ(v.GetType(), 'L') << "left unchanged";
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"\n[WARN ][SERVER] Invalid ReadYBVariant"});

    // A value cut short with fatal false: the type is set, the value is 0.
    TMemoryStream cut = StreamOf({'N', 1, 2});
    cut.ReadYBVariant(&v, -1, false);
    EXPECT_EQ(v.GetType(), 'N');
    EXPECT_EQ(v.GetNumber(), 0.0);
}

TEST(StreamVariants, ArraysAppendAndIgnoreNegativeCounts) {
    tVariantList list;
    list.Add(new tVariant);
    // ReadYBArray reads a count, appends that many variants to the existing list and returns the
    // count. A count of -5 is returned as read, adds nothing and uses only the count word.
    TMemoryStream s = StreamOf(Cat({Le32(1), {'L', 1}, Le32(static_cast<uint32_t>(-5))}));
    EXPECT_EQ(s.ReadYBArray(&list, -1, true), 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(list.Get(1)->GetLogical());
    EXPECT_EQ(s.ReadYBArray(&list, -1, true), -5);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(s.AtEnd());
}

// --- pack records

TEST(StreamPacks, AppendAndExtract) {
    // The pack stream has a four-byte header, filled by the write at position 0, plus two data
    // bytes. AppendPack writes a 32-bit length of all six raw bytes followed by those bytes, and a
    // null pack writes a zero length.
    TMemoryStream pack(4);
    pack.Write("\x01\x00\x49\x81", 4, 0);
    pack.Write("\x0A\x0B", 2, -1);
    TMemoryStream data(6);
    data.AppendPack(&pack);
    data.AppendPack(nullptr);
    EXPECT_EQ(Data(data), Cat({Le32(6), {1, 0, 0x49, 0x81, 0x0A, 0x0B}, Le32(0)}));

    data.Rewind();
    TMemoryStream into(4);
    // NextPack copies the record into the raw buffer of into from offset 0, so the first four
    // bytes become its header.
    ASSERT_TRUE(data.NextPack(&into));
    EXPECT_EQ(Raw(into), (Bytes{1, 0, 0x49, 0x81, 0x0A, 0x0B}));
    // ReadYBMsg at offset 2 reads the two header bytes 0x49, 0x81 as little-endian 0x8149 and
    // leaves the position at 0.
    EXPECT_EQ(into.ReadYBMsg(2, true), 0x8149);
    EXPECT_EQ(into.GetPosition(), 0u);

    // A record shorter than the header area leaves no header bytes of the previous one.
    ASSERT_TRUE(data.NextPack(&into));
    // The zero-length record clears the header to zeros with no data. After it, NextPack returns
    // false at the end of the stream.
    EXPECT_EQ(Raw(into), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(into.GetSize(), 0u);
    EXPECT_FALSE(data.NextPack(&into));
}

TEST(StreamPacks, AShortLengthWordFailsAsAnUnsignedRead) {
    // Three bytes cannot hold the length word. With fatal false, the unsigned reader logs a
    // warning, the position stays at 0, and into keeps only its four header bytes.
    TMemoryStream data = StreamOf({6, 0, 0});
    TMemoryStream into(4);
    EXPECT_FAILURE(data.ExtractPack(&into, true), "lib_base/memstream", 732, "Invalid ReadYBUint");
    testsupport::LogCapture log;
    data.ExtractPack(&into, false);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"\n[WARN ][SERVER] Invalid ReadYBUint"});
    EXPECT_EQ(data.GetPosition(), 0u);
    EXPECT_EQ(into.GetRawSize(), 4u);
}

// --- the scrambler

TEST(XorBuffer, SkipsOneByteAfterEachPassOfTheKey) {
    // The key is applied byte by byte, and one byte is skipped after each full pass: FF 0F, skip,
    // FF 0F, skip, FF.
    const uint8_t key[2] = {0xFF, 0x0F};
    uint8_t buffer[7] = {0, 0, 0, 0, 0, 0, 0};
    XorBuffer(key, 2, buffer, 7);
    EXPECT_EQ(Bytes(buffer, buffer + 7), (Bytes{0xFF, 0x0F, 0, 0xFF, 0x0F, 0, 0xFF}));
    // The overload that takes an extra byte returns the buffer length. Applied to the scrambled
    // buffer, it restores all zeros.
    EXPECT_EQ(XorBuffer(key, 2, 0x55, buffer, 7), 7u);
    EXPECT_EQ(Bytes(buffer, buffer + 7), Bytes(7, 0)) << "its own inverse";
    // A zero-length key leaves the buffer as it is.
    XorBuffer(key, 0, buffer, 7);
    EXPECT_EQ(Bytes(buffer, buffer + 7), Bytes(7, 0));
}

// --- hexadecimal form

TEST(StreamHex, DumpAndLoad) {
    // HexDump covers the raw buffer, so the one header byte shows as the leading "00".
    TMemoryStream s(1);
    s.WriteYBByte(0x0A, -1);
    s.WriteYBByte(0xF1, -1);
    EXPECT_EQ(Str(s.HexDump()), "000AF1");

    tString text(" 0a1B ");
    TMemoryStream t(2);
    t.WriteYBInt(9, -1);
    // FromHex trims and upper-cases the text in place, then replaces the stream's data, so the
    // integer written earlier is gone.
    t.FromHex(text);
    EXPECT_EQ(Str(text), "0A1B") << "trimmed and upper-cased in place";
    EXPECT_EQ(Data(t), (Bytes{0x0A, 0x1B}));

    // A bad low digit and a bad high digit fail at different checks. An odd number of digits fails
    // in the string's index check.
    tString bad("0G");
    EXPECT_FAILURE(t.FromHex(bad), "lib_base/memstream", 790, "<null>");
    tString badHigh("G0");
    EXPECT_FAILURE(t.FromHex(badHigh), "lib_base/memstream", 787, "<null>");
    tString odd("0A1");
    EXPECT_FAILURE(t.FromHex(odd), "lib_base/stringz", 1410, "string index out of bounds");
}

// --- monitor records

TEST(StreamMonitorInfo, RecordOrderWithTheLastTwoTextsReversed) {
    // The record is written in this order: text1 and text2, the handle as 32 bits, texts 3 to 7,
    // number1 and number2, text8, number3, text9 and number4, then text11 before text10. The flag
    // is not written.
    tMonitorUserInfo info;
    info.text1 = "1";
    info.text2 = "2";
    info.handle = 0x0A;
    info.text3 = "3";
    info.text4 = "4";
    info.text5 = "5";
    info.text6 = "6";
    info.text7 = "7";
    info.number1 = 1;
    info.number2 = 2;
    info.text8 = "8";
    info.flag = 9;
    info.number3 = 3;
    info.text9 = "9";
    info.number4 = 4;
    info.text10 = "X";
    info.text11 = "Y";
    TMemoryStream s;
    s.WriteMonitorUserInfo(&info, -1);
    EXPECT_EQ(Data(s),
              Cat({Text("1"), {0},     Text("2"), {0},       Le32(0x0A), Text("3"), {0},
                   Text("4"), {0},     Text("5"), {0},       Text("6"),  {0},       Text("7"),
                   {0},       Le32(1), Le32(2),   Text("8"), {0},        Le32(3),   Text("9"),
                   {0},       Le32(4), Text("Y"), {0},       Text("X"),  {0}}));

    // Reading the list swaps text10 and text11 back into their places, and the flag comes back as
    // 0.
    tMonitorUserInfoList list;
    list.Add(new tMonitorUserInfo(info));
    TMemoryStream l;
    l.WriteMonitorUserInfoList(&list, -1);
    l.Rewind();
    tMonitorUserInfoList back;
    l.ReadMonitorUserInfoList(&back, -1, true);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(Str(back.Get(0)->text10), "X");
    EXPECT_EQ(Str(back.Get(0)->text11), "Y");
    EXPECT_EQ(back.Get(0)->number4, 4);
    EXPECT_EQ(back.Get(0)->flag, 0) << "the flag does not travel";
    EXPECT_TRUE(l.AtEnd());

    // Two bytes cannot hold the list's 32-bit count, so the read fails.
    TMemoryStream shortList = StreamOf({1, 0});
    EXPECT_FAILURE(shortList.ReadMonitorUserInfoList(&back, -1, true), "lib_base/memstream", 548,
                   "Invalid tMonitorUserInfoList");
}

} // namespace
