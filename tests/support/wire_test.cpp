/*
 * Checks the test server's wire helpers against hand-written byte sequences and against zlib
 * directly. It covers body fields and their failure rule, the plain and compressed packet layouts
 * and the 128-byte switch between them, the refusal of malformed packs with a reason, and the
 * fixed offsets of the handshake blocks.
 */
#include "support/wire_body.h"
#include "support/wire_frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace testserver {
namespace {

// Each int becomes one char, so values 0 to 255 spell raw bytes.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v)
        s.push_back(static_cast<char>(b));
    return s;
}

TEST(WireBodyTest, FieldsAreLittleEndianWithTheirTerminatorsAndLengths) {
    const std::string body = BodyWriter()
                                 .U8(0xF1)
                                 .U16(0x1234)
                                 .I32(-2)
                                 .I64(0x0102030405060708)
                                 .Str("ab")
                                 .Bin(std::string("\0z", 2))
                                 .StrList({"x", ""})
                                 .Bytes();
    // Left to right: -2 as FE FF FF FF, the 64-bit value low byte first, 'ab' and its 0, the
    // binary as length 2 then 0 and 'z', and the list as count 2, then 'x' 0, then the empty
    // text's lone 0.
    EXPECT_EQ(body,
              Bytes({0xF1, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 8,   7, 6, 5, 4, 3,   2, 1, 'a',
                     'b',  0,    2,    0,    0,    0,    0,    'z', 2, 0, 0, 0, 'x', 0, 0}));

    BodyReader r(body);
    EXPECT_EQ(r.U8(), 0xF1);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_EQ(r.I64(), 0x0102030405060708);
    EXPECT_EQ(r.Str(), "ab");
    EXPECT_EQ(r.Bin(), std::string("\0z", 2));
    EXPECT_EQ(r.StrList(), (std::vector<std::string>{"x", ""}));
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(r.AtEnd());
}

TEST(WireBodyTest, ShortOrHostileBodiesFailTheReader) {
    struct Case {
        const char* name;
        std::string body;
        int read; // 0 U32, 1 Str, 2 Bin, 3 StrList
    };
    // Each body is too short for its read: the binary claims 9 bytes but has one, and the list
    // count is far above the two bytes left.
    const Case cases[] = {
        {"three bytes for a u32", Bytes({1, 2, 3}), 0},
        {"text without its 0", "abc", 1},
        {"binary longer than the body", Bytes({9, 0, 0, 0, 'a'}), 2},
        {"list count of 4 billion", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}), 3},
    };
    for (const auto& c : cases) {
        BodyReader r(c.body);
        if (c.read == 0) r.U32();
        if (c.read == 1) r.Str();
        if (c.read == 2) r.Bin();
        if (c.read == 3) {
            // The count is refused before any text is read, so the list comes back empty.
            EXPECT_TRUE(r.StrList().empty()) << c.name;
        }
        EXPECT_FALSE(r.Ok()) << c.name;
        EXPECT_EQ(r.U8(), 0) << c.name << ": a failed reader stays failed";
    }
}

TEST(WireFrameTest, PlainPacketBytes) {
    const std::string packet =
        EncodePacket({Record{1, 0x8151, BodyWriter().U32(7).Bytes()}}, Framing::Auto);
    // The pack is 6 header bytes, an 8-byte record header and a 4-byte body, 18 in all; the length
    // word makes 22, under the limit, so Auto sends it plain.
    EXPECT_EQ(packet, Bytes({18,   0,    0,  0,                   // length word: the pack
                             0x21, 0xAB, 18, 0, 0, 0,             // magic, pack length
                             8,    0,    0,  0, 1, 0, 0x51, 0x81, // record length, channel, code
                             7,    0,    0,  0}));                // body
}

TEST(WireFrameTest, PacketsOver128BytesGoCompressed) {
    // A pack of 124 bytes makes a plain packet of exactly 128.
    for (size_t packSize : {size_t(124), size_t(125)}) {
        // Taking away the 6-byte pack header and the 8-byte record header leaves the body size
        // that makes the pack exactly packSize.
        const Record r{2, 0x0001, std::string(packSize - 6 - 8, 'q')};
        const std::string packet = EncodePacket({r});
        const uint32_t word = BodyReader(packet).U32();
        if (packSize == 124) {
            EXPECT_EQ(word, 124u);
            EXPECT_EQ(packet.size(), 128u);
            continue;
        }
        ASSERT_NE(word & kCompressedBit, 0u);
        // The low 31 bits count everything after the word: the 4-byte uncompressed size and the
        // zlib data.
        EXPECT_EQ(word & ~kCompressedBit, packet.size() - 4);
        BodyReader rest(std::string_view(packet).substr(4));
        EXPECT_EQ(rest.U32(), 125u);
        const std::string zipped = rest.Rest();
        std::string pack(125, '\0');
        uLongf size = pack.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(pack.data()), &size,
                             reinterpret_cast<const Bytef*>(zipped.data()), zipped.size()),
                  Z_OK);
        EXPECT_EQ(pack, EncodePack({r}));
    }
}

TEST(WireFrameTest, BothFormsDecodeToTheSameRecords) {
    const std::vector<Record> records = {{1, 0x027C, "ab"}, {3, 0x413A, ""}};
    // Forcing each framing tests the compressed form even for records far under the limit.
    for (Framing f : {Framing::Plain, Framing::Compressed}) {
        const std::string packet = EncodePacket(records, f);
        const uint32_t word = BodyReader(packet).U32();
        Packet p;
        std::string error;
        ASSERT_TRUE(DecodePacket(word, std::string_view(packet).substr(4), &p, &error)) << error;
        EXPECT_EQ(p.compressed, f == Framing::Compressed);
        // wireSize includes the length word, so it equals the whole encoded packet.
        EXPECT_EQ(p.wireSize, packet.size());
        EXPECT_EQ(p.records, records);
    }
}

TEST(WireFrameTest, BadPacksAreRefusedWithAReason) {
    // The good pack is 18 bytes: 6 of header, 8 of record header and 4 of body.
    const std::string good = EncodePack({{1, 0x8151, "abcd"}});
    std::string badMagic = good;
    // Byte 0 is the low byte of the magic, 0x21.
    badMagic[0] = 0;
    // The header still says 18 while the pack now has 19 bytes.
    std::string longer = good + "x";
    std::string recordPastEnd = good;
    // Byte 6 is the low byte of the record length, and 100 exceeds the 8 bytes available after its
    // word.
    recordPastEnd[6] = 100;
    const std::pair<const char*, std::string> cases[] = {
        {"magic", badMagic},
        {"length", longer},
        {"short", good.substr(0, 5)},
        {"record length", recordPastEnd},
    };
    for (const auto& [name, pack] : cases) {
        std::vector<Record> records;
        std::string error;
        EXPECT_FALSE(DecodePack(pack, &records, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // A compressed packet that claims an absurd uncompressed size is refused before any
    // allocation of that size.
    Packet p;
    std::string error;
    // Twelve bytes follow the word: a size of 0xFFFFFFF0 and eight bytes that are not zlib data.
    // The size is over kMaxPacketBytes, so the size check fails first.
    EXPECT_FALSE(DecodePacket(kCompressedBit | 12,
                              BodyWriter().U32(0xFFFFFFF0).Raw("zzzzzzzz").Bytes(), &p, &error));
    EXPECT_NE(error.find("claims"), std::string::npos);
}

TEST(WireFrameTest, HelloAndAnswerFields) {
    std::string hello(kHelloSize, '\0');
    hello.replace(0, 14, "--MERIDOSTIX--");
    hello[15] = 3;
    hello.replace(16, 32, std::string(32, 'u')); // a full user field has no terminator
    hello.replace(82, 4, "host");
    hello.replace(115, 14, "20170117104539");
    hello[132] = 26;
    hello[133] = 1;
    const Hello h = ParseHello(hello);
    EXPECT_EQ(h.magic, "--MERIDOSTIX--");
    EXPECT_EQ(h.flags, 3);
    EXPECT_EQ(h.user, std::string(32, 'u'));
    EXPECT_EQ(h.machine, "host");
    EXPECT_EQ(h.build, "20170117104539");
    EXPECT_EQ(h.os, 26);
    EXPECT_EQ(h.first, 1);

    const std::string a = MakeAnswer(5, 7, "elsewhere", "4242", true);
    ASSERT_EQ(a.size(), kAnswerSize);
    EXPECT_EQ(a[16], 5);
    EXPECT_EQ(a[17], 7);
    EXPECT_EQ(a.substr(18, 10), std::string("elsewhere\0", 10));
    EXPECT_EQ(a.substr(273, 5), std::string("4242\0", 5));
    EXPECT_EQ(a[538], 1);
    // Every byte is 0 except the attribute, the refusal code, the nine letters of the name, the
    // four of the port text and the TLS byte.
    EXPECT_EQ(std::count(a.begin(), a.end(), '\0'), 539 - 2 - 9 - 4 - 1);
}

} // namespace
} // namespace testserver
