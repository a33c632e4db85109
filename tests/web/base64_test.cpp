// The Base64 coder: the standard alphabet and padding, the bounded decoder and the strict check.
#include "web/base64.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Pair {
    std::string bytes;
    const char* text;
};

TEST(Base64, EncodesAndDecodesTheStandardForms) {
    const Pair cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
        {std::string("\x00\xff\xfe\x10\x80", 5), "AP/+EIA="},
    };
    tBase64 coder;
    for (const Pair& c : cases) {
        const tString encoded = coder.Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                             static_cast<int>(c.bytes.size()));
        EXPECT_STREQ(encoded.c_str(), c.text) << c.text;
        unsigned char out[32] = {};
        ASSERT_EQ(coder.Decode(c.text, out, sizeof out), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0) << "the decoded bytes end in a NUL";
        EXPECT_EQ(tBase64::DecodedLength(c.text), static_cast<int>(c.bytes.size()));
    }
}

TEST(Base64, TheDecoderNeverWritesPastItsBuffer) {
    tBase64 coder;
    unsigned char out[8];
    std::memset(out, 0x5A, sizeof out);
    // "YWJjZGVm" is six bytes: with the NUL they need seven, so a capacity of six is refused.
    EXPECT_EQ(coder.Decode("YWJjZGVm", out, 6), -1);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(coder.Decode("YWJjZGVm", out, 7), 6);
}

TEST(Base64, WholeStringsMaySkipLineBreaks) {
    tBase64 coder;
    EXPECT_STREQ(coder.DecodeString("YWJj\r\nZGVm", true).c_str(), "abcdef");
    EXPECT_STREQ(coder.EncodeString("abcdef").c_str(), "YWJjZGVm");
}

TEST(Base64, TheStrictCheckRefusesWhatIsNotBase64) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},          {"YWJj", true},      {"YWI=", true},  {"YQ==", true},
        {"YQ=", false},      {"YWJ", false},      {"YW!j", false}, {"Y===", false},
        {"YQ==YWJj", false}, {"YWJj\r\n", false}, {"YW j", false},
    };
    tBase64 coder;
    for (const auto& c : cases)
        EXPECT_EQ(coder.IsValid(c.text), c.valid) << '"' << c.text << '"';
}

} // namespace
