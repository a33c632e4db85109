// Digests and HMACs by type number against the published test vectors.
#include "lib_ssl/digest.h"
#include "support/log_capture.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Valdane::MessageDigest;

// Copies with the explicit length, so zero bytes inside a result survive; a copy that stops at the
// first zero would cut them off.
std::string Str(const tString& s) {
    return std::string(s.c_str(), s.Length());
}

// Turns each byte into two lowercase hexadecimal digits, high half first, so a raw result can be
// compared with hex text. For example, 0xAB gives "ab", since 0xAB >> 4 is 10 and 0xAB & 15 is 11.
std::string Hex(const std::string& raw) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

TEST(MessageDigest, EveryTypeOverAbcAndTheEmptyText) {
    struct Case {
        int type;
        const char* abc;
        const char* empty;
    };
    // Each row holds one type number with the expected lowercase hexadecimal digest of "abc" and
    // of the empty text.
    const Case cases[] = {
        {1, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
        {2, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {3, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {4, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
         "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {5, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {6,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
         "4898b95b"},
        {7,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
         "877eec2f63b931bd47417a81a538327af927da3e"},
    };
    // Holds any log line written during the loop. The last check needs it to stay empty, so no
    // known type may warn.
    testsupport::LogCapture log;
    for (const Case& c : cases) {
        // Modes 0 and 2 are checked against hexadecimal text. Mode 1 is checked against raw bytes
        // below.
        EXPECT_EQ(Str(GetMessageDigest("abc", c.type, 0)), c.abc) << c.type;
        EXPECT_EQ(Str(GetMessageDigest("", c.type, 2)), c.empty) << c.type;
        const std::string raw = Str(GetMessageDigest("abc", c.type, 1));
        // Raw output is half the length of the hex text, one byte per two digits; a 40-digit row
        // gives 20 bytes.
        EXPECT_EQ(raw.size() * 2, std::string(c.abc).size());
        EXPECT_EQ(Hex(raw), c.abc);
    }
    // These helpers are checked by length, except SHA-512, which must equal the type 7 row. Mode 0
    // gives 64 hex digits for SHA-256 and 96 for SHA-384, while mode 1 gives 64 raw bytes for
    // SHA-512.
    EXPECT_EQ(Str(GetSHA256("", 0)).size(), 64u);
    EXPECT_EQ(Str(GetSHA384("", 0)).size(), 96u);
    EXPECT_EQ(Str(GetSHA512("", 0)), cases[6].empty);
    EXPECT_EQ(Str(GetSHA512("abc", 1)).size(), 64u);
    EXPECT_TRUE(log.Texts().empty());
}

TEST(MessageDigest, ZeroBytesInsideTheTextCount) {
    // The explicit length keeps the zero byte, so all three bytes are hashed rather than only "a".
    const tString withZero("a\0b", 3);
    EXPECT_EQ(Str(GetMessageDigest(withZero, 5, 0)),
              "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
    // Both SHA-1 helpers must agree: one gives the hex text directly, the other 20 raw bytes that
    // render to the same text.
    EXPECT_EQ(Str(GetSHA1Hex("abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(Str(GetSHA1("abc", 3))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Str(GetSHA1("abc", 3)).size(), 20u);
}

TEST(MessageDigest, UnknownTypesWarnOnceAndGiveNothing) {
    // A type below the known range, one above it and a negative one all take the unknown-type
    // path.
    for (int type : {0, 8, -1}) {
        // A fresh capture per type lets the count of exactly two lines be checked per type, one
        // from each call.
        testsupport::LogCapture log;
        EXPECT_EQ(GetMessageDigest("abc", type, 0).Length(), 0) << type;
        EXPECT_EQ(GetHMacMessageDigest("abc", "key", type, 0).Length(), 0) << type;
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u) << type;
        EXPECT_EQ(lines[0].level, 4);
        EXPECT_NE(
            lines[0].text.find("] [Valdane::MessageDigest::GetMessageDigest] - digest type [" +
                               std::to_string(type) + "] unknown - using [EVP_md_null()].\n"),
            std::string::npos)
            << lines[0].text;
        // rfind from position 0 acts as a starts-with test: the line must begin with a newline and
        // the WARN prefix.
        EXPECT_EQ(lines[0].text.rfind("\n[WARN ][SERVER] [Thread ", 0), 0u);
        EXPECT_NE(lines[1].text.find("[Valdane::MessageDigest::GetHMacMessageDigest]"),
                  std::string::npos);
    }
}

TEST(MessageDigest, HmacTestVectors) {
    // Twenty bytes of 0x0b. The length is passed explicitly, so the string is not cut short.
    const tString key20(std::string(20, '\x0b').c_str(), 20);
    // 131 bytes of 0xaa, which is longer than the hash block, so the key is hashed before use as
    // the RFC case demands.
    const tString key131(std::string(131, '\xaa').c_str(), 131);
    struct Case {
        const tString* key;
        const char* data;
        int type;
        const char* mac;
    };
    // The case rows hold pointers to the keys, so every key must outlive the array.
    const tString jefe("Jefe");
    const Case cases[] = {
        // RFC 4231 case 1
        {&key20, "Hi There", 4, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {&key20, "Hi There", 5, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {&key20, "Hi There", 6,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b"
         "2fa9cb6"},
        {&key20, "Hi There", 7,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274ea"
         "ea3f4e4be9d914eeb61f1702e696c203a126854"},
        // RFC 2286 case 1
        {&key20, "Hi There", 2, "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        // RFC 4231 case 2, RFC 2202 case 2
        {&jefe, "what do ya want for nothing?", 5,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {&jefe, "what do ya want for nothing?", 1, "750c783e6ab0b503eaa86e310a5db738"},
        {&jefe, "what do ya want for nothing?", 3, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // RFC 4231 case 6: a key longer than the block is hashed first
        {&key131, "Test Using Larger Than Block-Size Key - Hash Key First", 5,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {&key131, "Test Using Larger Than Block-Size Key - Hash Key First", 7,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215"
         "d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const Case& c : cases) {
        // Mode 0 must give the MAC as hex text. Mode 1 must give raw bytes that render to the same
        // text.
        EXPECT_EQ(Str(GetHMacMessageDigest(c.data, *c.key, c.type, 0)), c.mac) << c.type;
        EXPECT_EQ(Hex(Str(GetHMacMessageDigest(c.data, *c.key, c.type, 1))), c.mac) << c.type;
    }
}

} // namespace
