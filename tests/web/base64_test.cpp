// The Base64 coder: the standard alphabet and padding, the bounded decoder and the strict check,
// the coder over OpenSSL's filter, and the NTLM debug decoders.
#include "platform/log.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "web/base64.h"
#include "web/ntlm_messages.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <ntlm.h>

namespace {

// bytes is a std::string so that a case can hold 0 bytes; text is the expected Base64.
struct Pair {
    std::string bytes;
    const char* text;
};

TEST(Base64, EncodesAndDecodesTheStandardForms) {
    // The cases cover no padding, one and two '=' signs, and input bytes of 0x00 and above 0x7F.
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
        // Thirty-two zeroed bytes leave room for the longest case, 14 bytes, and the NUL after it.
        unsigned char out[32] = {};
        ASSERT_EQ(coder.Decode(c.text, out, sizeof out), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0) << "the decoded bytes end in a NUL";
        // DecodedLength is expected to agree with Decode when given the padded text alone.
        EXPECT_EQ(tBase64::DecodedLength(c.text), static_cast<int>(c.bytes.size()));
    }
}

TEST(Base64, TheDecoderNeverWritesPastItsBuffer) {
    tBase64 coder;
    unsigned char out[8];
    // 0x5A fills the buffer so that any write by the refused call would show.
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
    // The strict check is expected to refuse the line breaks and spaces that DecodeString accepts
    // with its skip flag, any length that is not a multiple of four, and data after padding.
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

// Uses the tString's length instead of stopping at its first NUL, so binary results compare in
// full.
std::string Bytes(const tString& text) {
    return std::string(text.c_str(), static_cast<std::size_t>(text.Length()));
}

// Text with a line break after every width characters (CR LF or LF).
std::string BreakLines(const std::string& text, std::size_t width, const char* lineEnd) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += width)
        out += text.substr(i, width) + lineEnd;
    return out;
}

TEST(Base64, BothCodersAgree) {
    std::string hundred;
    // i * 37 + 11 wraps through char and spreads the 100 bytes over many values. They encode to
    // 136 characters, so the 64- and 76-wide forms really do break lines.
    for (int i = 0; i < 100; ++i)
        hundred += static_cast<char>(i * 37 + 11);
    const std::string inputs[] = {"", "a", "ab", "abc", std::string("\0\xff", 2), hundred};
    tBase64 coder;
    for (const std::string& bytes : inputs) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const int length = static_cast<int>(bytes.size());
        const tString plain = coder.Encode(data, length);
        // Starting from "stale" shows that the coder replaces the output rather than appending to
        // it.
        tString filtered("stale");
        ASSERT_TRUE(coder.EncodeBio(data, length, filtered)) << bytes.size();
        EXPECT_EQ(Bytes(filtered), Bytes(plain)) << bytes.size() << " bytes: no line breaks";

        const std::string text = Bytes(plain);
        // Breaks inside groups, and no break after the last line.
        std::string midGroup = BreakLines(text, 7, "\n");
        // An empty text gives an empty string, with no break to drop.
        if (!midGroup.empty()) midGroup.pop_back();
        for (const std::string& form :
             {text, BreakLines(text, 64, "\n"), BreakLines(text, 76, "\r\n"), midGroup}) {
            tString decoded("stale");
            ASSERT_TRUE(
                coder.DecodeBio(tString(form.data(), static_cast<int>(form.size())), decoded))
                << form;
            EXPECT_EQ(Bytes(decoded), bytes) << form;
            EXPECT_EQ(Bytes(coder.DecodeString(form.c_str(), true)), bytes) << form;
        }
    }
}

TEST(Base64, TheFilterDecoderRefusesWhatIsNotBase64) {
    // OpenSSL's filter reads these as an early end without an error of its own.
    tBase64 coder;
    // The texts hold a bad character, missing padding, a bad character on a later line, data after
    // padding, and a space.
    for (const char* text : {"YW!j", "YQ", "YWJjYW!jYWJj\n", "YQ==YWJj", "YW j"}) {
        tString bytes("keep");
        EXPECT_FALSE(coder.DecodeBio(text, bytes)) << text;
        EXPECT_STREQ(bytes.c_str(), "keep");
    }
}

class Base64NtlmDumpTest : public ::testing::Test {
protected:
    // Each test starts from a reset log with one file sink at Verbosity_9 and stderr off, so
    // Logged() holds only what this test wrote.
    void SetUp() override {
        nexlog::Reset();
        ASSERT_TRUE(nexlog::AddFile(log_.c_str(), true, nexlog::Verbosity_9));
        nexlog::StderrOff();
    }
    void TearDown() override { nexlog::Reset(); }

    std::string Logged() const { return testsupport::ReadFile(log_); }

    // Turns a raw message record into the Base64 text that the dump functions take.
    static std::string Encode(const void* record, std::size_t length) {
        return Bytes(
            tBase64().Encode(static_cast<const unsigned char*>(record), static_cast<int>(length)));
    }

    testsupport::TempDir dir_;
    // dir_ is declared first, so it is already constructed when this initialiser asks it for a
    // path.
    std::string log_ = dir_.File("web.log");
};

TEST_F(Base64NtlmDumpTest, EachMessageTypeIsDumpedToTheLogOnly) {
    tSmbNtlmAuthRequest request{};
    buildSmbNtlmAuthRequest(&request, "user", "DOMAIN");
    const std::string challenge = webtest::ChallengeMessage();
    tSmbNtlmAuthChallenge challengeRecord{};
    // The response builder takes the challenge as a record, so its bytes are copied over a zeroed
    // one.
    std::memcpy(&challengeRecord, challenge.data(), challenge.size());
    tSmbNtlmAuthResponse response{};
    buildSmbNtlmAuthResponse(&challengeRecord, &response, "user@DOMAIN", "secret");

    tBase64 coder;
    testsupport::StdoutCapture out;
    EXPECT_TRUE(coder.DumpNtlmRequest(Encode(&request, SmbLength(&request)).c_str()));
    EXPECT_TRUE(coder.DumpNtlmChallenge(Encode(challenge.data(), challenge.size()).c_str()));
    EXPECT_TRUE(coder.DumpNtlmResponse(Encode(&response, SmbLength(&response)).c_str()));
    // Nothing reaches standard output; the dumps must be found in the log file.
    EXPECT_EQ(out.Text(), "");

    const std::string logged = Logged();
    // One line from each message type is enough to show that all three were decoded.
    for (const char* piece : {"NTLM Request:", "User = user", "Domain = DOMAIN", "NTLM Challenge:",
                              "Challenge = 01 02 03 04 05 06 07 08", "NTLM Response:", "mType = 3"})
        EXPECT_NE(logged.find(piece), std::string::npos) << piece << "\n" << logged;
}

TEST_F(Base64NtlmDumpTest, MalformedMessagesAreRefusedUnread) {
    tSmbNtlmAuthRequest request{};
    buildSmbNtlmAuthRequest(&request, "user", "DOMAIN");
    const std::string good(reinterpret_cast<const char*>(&request), SmbLength(&request));
    std::string farField = good;
    webtest::Put32(farField, 20, 0x7FFFFFF0); // the user name's offset, far outside
    std::string longField = good;
    // The length alone equals the whole message, so the field could fit only if it started at byte
    // 0.
    webtest::Put16(longField, 16, static_cast<unsigned>(good.size())); // its length
    std::string badIdent = good;
    // Byte 7 is the 0 that ends the 8-byte NTLMSSP signature.
    badIdent[7] = 'X';
    // Well formed but for its length: more than the record holds.
    const std::string tooLong = good + std::string(sizeof(tSmbNtlmAuthRequest) - good.size(), '\0');

    tBase64 coder;
    // good.substr(0, 8) holds the signature and nothing else.
    for (const std::string& message : {farField, longField, badIdent, tooLong, good.substr(0, 8)})
        EXPECT_FALSE(coder.DumpNtlmRequest(Encode(message.data(), message.size()).c_str()));
    EXPECT_FALSE(coder.DumpNtlmChallenge(Encode(good.data(), good.size()).c_str()))
        << "a type-1 message is no challenge";
    EXPECT_FALSE(coder.DumpNtlmRequest("not base64!"));
    // A null text is refused like a malformed one.
    EXPECT_FALSE(coder.DumpNtlmRequest(nullptr));
    // None of the refused messages writes anything containing NTLM to the log.
    EXPECT_EQ(Logged().find("NTLM"), std::string::npos);
}

} // namespace
