// Lengths, counts and nesting taken from the data must never decide an allocation or a copy
// beyond the bytes present. Run under AddressSanitizer, a slip here is a crash, not a wrong value.
#include "lib_base/memstream.h"
#include "lib_base/monitorinfo.h"
#include "lib_base/stream_bytes.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace streamtest;

// A read of a length-prefixed value; fatal is the flag it passes.
struct LengthRead {
    const char* name;
    Bytes prefix; // what comes before the length word
    std::function<void(TMemoryStream&, bool fatal)> read;
    const char* text;
    int line;
};

const std::vector<LengthRead>& LengthReads() {
    static const char* kBin = "Invalid binary length on TMemoryStream::ReadYBBin";
    static const std::vector<LengthRead> reads = {
        {"ReadYBBin",
         {},
         [](TMemoryStream& s, bool fatal) {
             uint8_t out[16];
             s.ReadYBBin(out, sizeof out, -1, fatal);
         },
         kBin,
         1170},
        {"ReadYBBinaryBuffer",
         {},
         [](TMemoryStream& s, bool fatal) {
             tBinaryBuffer buffer(nullptr, 0);
             s.ReadYBBinaryBuffer(&buffer, -1, fatal);
             EXPECT_EQ(buffer.GetLength(), 0) << "the buffer keeps its block";
         },
         kBin,
         1170},
        {"variant I",
         {'I'},
         [](TMemoryStream& s, bool fatal) {
             tVariant v;
             s.ReadYBVariant(&v, -1, fatal);
         },
         kBin,
         1170},
        {"ReadYBBinData",
         {},
         [](TMemoryStream& s, bool fatal) {
             tBinaryData data;
             s.ReadYBBinData(&data, -1, fatal);
             EXPECT_EQ(data.GetData(), nullptr);
         },
         kBin,
         1170},
        {"binary list item", Le32(1),
         [](TMemoryStream& s, bool fatal) {
             tBinaryList list;
             s.ReadYBBinaryList(&list, -1, fatal);
             EXPECT_EQ(list.Count(), 0);
         },
         kBin, 1170},
        {"ExtractPack",
         {},
         [](TMemoryStream& s, bool fatal) {
             TMemoryStream pack(4);
             s.ExtractPack(&pack, fatal);
             EXPECT_EQ(pack.GetRawSize(), 4u);
         },
         "Invalid length on TMemoryStream::ExtractPack",
         1180},
    };
    return reads;
}

TEST(HostileLengths, AreRefusedBeforeAnythingIsAllocatedOrCopied) {
    // Eight bytes follow the length word.
    const Bytes tail = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const LengthRead& r : LengthReads()) {
        for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu, 9u}) {
            SCOPED_TRACE(std::string(r.name) + " length " + std::to_string(length));
            TMemoryStream s = StreamOf(Cat({r.prefix, Le32(length), tail}));
            EXPECT_FAILURE(r.read(s, true), "lib_base/memstream", r.line, r.text);

            s.Rewind();
            testsupport::LogCapture log;
            r.read(s, false);
            ASSERT_FALSE(log.Texts().empty());
            EXPECT_EQ(log.Texts().back(), std::string("\n[WARN ][SERVER] ") + r.text);
        }
    }
}

TEST(HostileLengths, AFailedLengthLeavesThePositionWhereItWas) {
    TMemoryStream s = StreamOf(Cat({Le32(100), {1, 2}}));
    uint8_t out[200];
    EXPECT_EQ(s.ReadYBBin(out, sizeof out, -1, false), 0);
    EXPECT_EQ(s.GetPosition(), 0u);

    // A length that fits the data but not the destination is refused the same way.
    TMemoryStream t = StreamOf(Cat({Le32(3), {1, 2, 3}}));
    EXPECT_FAILURE(t.ReadYBBin(out, 2, -1, true), "lib_base/memstream", 1170,
                   "Invalid binary length on TMemoryStream::ReadYBBin");
    EXPECT_EQ(t.ReadYBBin(out, 3, -1, true), 3);
}

TEST(HostileLengths, ExplicitPositionsAreBoundedByTheRawBuffer) {
    TMemoryStream s = StreamOf(Cat({Le32(5), {1, 2, 3}}));
    tBinaryData data;
    EXPECT_FAILURE(s.ReadYBBinData(&data, 0, true), "lib_base/memstream", 1170,
                   "Invalid binary length on TMemoryStream::ReadYBBin");
    TMemoryStream t = StreamOf(Cat({Le32(3), {1, 2, 3}}));
    t.ReadYBBinData(&data, 0, true);
    EXPECT_EQ(data.GetLength(), 3);
    EXPECT_EQ(t.GetPosition(), 0u);
}

// --- counts

TEST(HostileCounts, HugeCountsWithNoDataBehindThemAreRefused) {
    const Bytes huge = Cat({Le32(0x7FFFFFFF), {'a', 0, 'b'}});
    {
        TMemoryStream s = StreamOf(huge);
        tVariantList list;
        EXPECT_FAILURE(s.ReadYBArray(&list, -1, true), "lib_base/memstream", 1175,
                       "Invalid count on TMemoryStream::ReadYBArray");
        testsupport::LogCapture log;
        EXPECT_EQ(s.ReadYBArray(&list, -1, false), 0);
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(s.GetPosition(), 0u);
    }
    {
        TMemoryStream s = StreamOf(huge);
        tStringList list;
        // Every string read after the count is fatal, whatever the caller's flag.
        EXPECT_FAILURE(s.ReadStringList(&list, -1, false), "lib_base/memstream", 1175,
                       "Invalid count on TMemoryStream::ReadStringList");
        EXPECT_EQ(list.Count(), 0);
    }
    {
        TMemoryStream s = StreamOf(huge);
        tBinaryList list;
        EXPECT_FAILURE(s.ReadYBBinaryList(&list, -1, true), "lib_base/memstream", 1175,
                       "Invalid count on TMemoryStream::ReadYBBinaryList");
    }
    {
        TMemoryStream s = StreamOf(huge);
        tMonitorUserInfoList list;
        EXPECT_FAILURE(s.ReadMonitorUserInfoList(&list, -1, true), "lib_base/memstream", 1175,
                       "Invalid count on TMemoryStream::ReadMonitorUserInfoList");
    }
}

TEST(HostileCounts, StringsWithoutTerminatorCannotMultiply) {
    // Three strings announced, three bytes present, none terminated: each read yields an empty
    // text without consuming anything, so the count alone bounds the loop.
    TMemoryStream s = StreamOf(Cat({Le32(3), {'a', 'b', 'c'}}));
    tStringList list;
    s.ReadStringList(&list, -1, true);
    EXPECT_EQ(list.Count(), 3);
}

TEST(HostileCounts, AListReadStopsAtTheFirstItemThatFails) {
    // Two variants announced; the first is a number cut short.
    TMemoryStream s = StreamOf(Cat({Le32(2), {'N', 1, 2, 3}}));
    tVariantList list;
    testsupport::LogCapture log;
    s.ReadYBArray(&list, -1, false);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"\n[WARN ][SERVER] Invalid ReadYBDouble"});

    TMemoryStream b = StreamOf(Cat({Le32(2), Le32(1), {9}, Le32(50)}));
    tBinaryList binaries;
    b.ReadYBBinaryList(&binaries, -1, false);
    EXPECT_EQ(binaries.Count(), 1);
}

// Each list item needs the bytes of a real item: a letter of a form the protocol defines (at
// least one byte, an undefined value), or a binary's 4-byte length.
TEST(HostileCounts, ListItemsNeedTheBytesOfARealItem) {
    const char* kType = "Invalid type on TMemoryStream::ReadYBArray";
    const char* kCount = "Invalid count on TMemoryStream::ReadYBArray";
    const struct {
        const char* name;
        Bytes bytes;
        int items;        // read with fatal false
        const char* text; // its warning, or null
        int line;
    } variants[] = {
        {"undefined values, a byte each", Cat({Le32(3), {'U', 'U', 'U'}}), 3, nullptr, 0},
        {"one byte short", Cat({Le32(4), {'U', 'U', 'U'}}), 0, kCount, 1175},
        {"unknown letters", Cat({Le32(3), {'Z', 'Z', 'Z'}}), 0, kType, 1195},
        {"stops at the first unknown", Cat({Le32(3), {'L', 1, 0, 'U'}}), 1, kType, 1195},
        // The nested array fails, and with it the item that holds it.
        {"unknown inside a nested array", Cat({Le32(2), {'A'}, Le32(2), {'U', 'q', 'U'}}), 0, kType,
         1195},
    };
    for (const auto& c : variants) {
        SCOPED_TRACE(c.name);
        TMemoryStream s = StreamOf(c.bytes);
        tVariantList list;
        testsupport::LogCapture log;
        s.ReadYBArray(&list, -1, false);
        EXPECT_EQ(list.Count(), c.items);
        if (c.text == nullptr) {
            EXPECT_TRUE(log.Texts().empty());
            EXPECT_TRUE(s.AtEnd());
            continue;
        }
        ASSERT_FALSE(log.Texts().empty());
        EXPECT_EQ(log.Texts().front(), std::string("\n[WARN ][SERVER] ") + c.text);
        s.Rewind();
        tVariantList again;
        EXPECT_FAILURE(s.ReadYBArray(&again, -1, true), "lib_base/memstream", c.line, c.text);
    }

    // Binary items: exactly as many length words as announced pass; one more is refused whole.
    const Bytes empties = Cat({Le32(0), Le32(0), Le32(0)});
    TMemoryStream fits = StreamOf(Cat({Le32(3), empties}));
    tBinaryList three;
    fits.ReadYBBinaryList(&three, -1, true);
    EXPECT_EQ(three.Count(), 3);
    TMemoryStream over = StreamOf(Cat({Le32(4), empties}));
    tBinaryList none;
    EXPECT_FAILURE(over.ReadYBBinaryList(&none, -1, true), "lib_base/memstream", 1175,
                   "Invalid count on TMemoryStream::ReadYBBinaryList");
    EXPECT_EQ(none.Count(), 0);
}

// --- nesting

TEST(HostileNesting, AMillionNestedArraysAreRefused) {
    Bytes deep;
    const int levels = 1000000;
    deep.reserve(levels * 5);
    for (int i = 0; i < levels; ++i) {
        deep.push_back('A');
        const Bytes one = Le32(1);
        deep.insert(deep.end(), one.begin(), one.end());
    }
    TMemoryStream s = StreamOf(deep);
    tVariant v;
    EXPECT_FAILURE(s.ReadYBVariant(&v, -1, true), "lib_base/memstream", 1185,
                   "Invalid nesting on TMemoryStream::ReadYBArray");
    s.Rewind();
    testsupport::LogCapture log;
    s.ReadYBVariant(&v, -1, false);
    EXPECT_EQ(v.GetType(), 'A');
}

TEST(HostileNesting, NestingUpToTheLimitReads) {
    Bytes deep;
    for (int i = 0; i < memstream_detail::kMaxVariantDepth; ++i) {
        deep.push_back('A');
        const Bytes one = Le32(1);
        deep.insert(deep.end(), one.begin(), one.end());
    }
    deep.push_back('L');
    deep.push_back(1);
    TMemoryStream s = StreamOf(deep);
    tVariant v;
    s.ReadYBVariant(&v, -1, true);
    EXPECT_TRUE(s.AtEnd());
    const tVariant* at = &v;
    int depth = 0;
    while (at->GetType() == 'A') {
        at = at->GetList()->Get(0);
        ++depth;
    }
    EXPECT_EQ(depth, memstream_detail::kMaxVariantDepth);
    EXPECT_TRUE(at->GetLogical());
}

} // namespace
