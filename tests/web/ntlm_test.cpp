// The NTLM messages, checked against libntlm's own functions, and the challenge's checks.
#include "web/ntlm.h"
#include "web/ntlm_messages.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace webtest;

// A negative decode result becomes an empty string, so a bad message shows up as a mismatch rather
// than as bytes read past the buffer.
std::string Decoded(const tString& text) {
    tBase64 coder;
    unsigned char out[4096];
    const int n = coder.Decode(text.c_str(), out, sizeof out);
    return n < 0 ? std::string() : std::string(reinterpret_cast<char*>(out), n);
}

tString Encoded(const std::string& bytes) {
    return tBase64().Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
}

// The text splits at a separator that has something before it, so A\B/c splits at the backslash
// and keeps B/c as the user; a leading separator stays part of the user and leaves the domain
// empty.
TEST(NtlmAuth, TheUserTextMayNameTheDomain) {
    const struct {
        const char* text;
        const char* user;
        const char* domain;
    } cases[] = {
        {"DOMAIN\\name", "name", "DOMAIN"},
        {"DOMAIN/name", "name", "DOMAIN"},
        {"\\name", "\\name", ""},
        {"/name", "/name", ""},
        {"name", "name", ""},
        {"A\\B/c", "B/c", "A"},
    };
    for (const auto& c : cases) {
        NtlmAuth auth(c.text, "pw");
        EXPECT_STREQ(auth.User().c_str(), c.user) << c.text;
        EXPECT_STREQ(auth.Domain().c_str(), c.domain) << c.text;
    }
}

// The negotiate message must equal libntlm's type-1 request byte for byte: 42 bytes, with the
// 8-byte signature including its NUL and the type 1 at offset 8.
TEST(NtlmAuth, TheNegotiateMessageIsLibntlmsTypeOne) {
    NtlmAuth auth("DOMAIN\\user", "pw");
    tString text;
    ASSERT_TRUE(auth.NtlmBuildNegotiate(text));
    const std::string m = Decoded(text);
    tSmbNtlmAuthRequest expected{};
    buildSmbNtlmAuthRequest(&expected, "user", "DOMAIN");
    ASSERT_EQ(m.size(), static_cast<std::size_t>(SmbLength(&expected)));
    EXPECT_EQ(m.size(), 42u);
    EXPECT_EQ(m, std::string(reinterpret_cast<const char*>(&expected), m.size()));
    EXPECT_EQ(std::memcmp(m.data(), "NTLMSSP", 8), 0);
    EXPECT_EQ(Le32(m, 8), 1u);
}

// The NT response field (header at 20) must equal ntlm_smb_nt_encrypt over kChallenge. The user
// field (36) and domain field (28) are UTF-16, and the domain falls back to the challenge's SRV
// when the user text names none.
TEST(NtlmAuth, TheAuthenticateMessageAnswersTheChallenge) {
    const struct {
        const char* user;
        const char* domainInMessage;
    } cases[] = {
        {"CORP\\alice", "CORP"},
        {"alice", "SRV"}, // without a domain of its own it is the challenge's
    };
    for (const auto& c : cases) {
        NtlmAuth auth(c.user, "Secret1");
        tString text;
        ASSERT_TRUE(auth.NtlmBuildAuthenticate(Encoded(ChallengeMessage()), text)) << c.user;
        const std::string m = Decoded(text);
        ASSERT_GE(m.size(), 64u);
        EXPECT_EQ(std::memcmp(m.data(), "NTLMSSP", 8), 0);
        EXPECT_EQ(Le32(m, 8), 3u);
        unsigned char answer[24];
        ntlm_smb_nt_encrypt("Secret1", kChallenge, answer);
        EXPECT_EQ(Field(m, 20), std::string(reinterpret_cast<char*>(answer), 24)) << c.user;
        // The texts travel in UTF-16: compare their low bytes.
        EXPECT_EQ(Narrow(Field(m, 36)), "alice");
        EXPECT_EQ(Narrow(Field(m, 28)), c.domainInMessage);
    }
}

// The record's size is the limit: a message that fills it exactly is accepted, and one byte more
// is refused. A domain offset past the end or a length of 200 beyond the 54-byte message is
// refused too, as are 31 bytes, a bad or CRLF-ended Base64 text, an empty text and type 3.
TEST(NtlmAuth, AChallengeThatDoesNotFitItsRecordIsRefused) {
    std::string tooLong = ChallengeMessage();
    tooLong.resize(sizeof(tSmbNtlmAuthChallenge) + 1, 'A');
    std::string longest = ChallengeMessage();
    longest.resize(sizeof(tSmbNtlmAuthChallenge), 'A');
    std::string wrongType = ChallengeMessage();
    Put32(wrongType, 8, 3);
    std::string domainOutside = ChallengeMessage();
    Put32(domainOutside, 16, 0xFFFFFF00u);
    std::string domainTooLong = ChallengeMessage();
    Put16(domainTooLong, 12, 200);
    const struct {
        const char* what;
        tString text;
        bool accepted;
    } cases[] = {
        {"the well-formed challenge", Encoded(ChallengeMessage()), true},
        {"one that fills the record", Encoded(longest), true},
        {"one byte more than the record", Encoded(tooLong), false},
        {"a hostile length", Encoded(std::string(40000, 'N')), false},
        {"shorter than its header", Encoded(ChallengeMessage().substr(0, 31)), false},
        {"not Base64", tString("TlRMTVNTUAACAAAA*AAA"), false},
        {"Base64 with its line end", Encoded(ChallengeMessage()) + "\r\n", false},
        {"empty", tString(), false},
        {"another message type", Encoded(wrongType), false},
        {"a domain beyond the message", Encoded(domainOutside), false},
        {"a domain longer than the message", Encoded(domainTooLong), false},
    };
    for (const auto& c : cases) {
        NtlmAuth auth("alice", "pw");
        tString text("untouched");
        EXPECT_EQ(auth.NtlmBuildAuthenticate(c.text, text), c.accepted) << c.what;
        // A refused challenge must leave the output text as it was.
        if (!c.accepted) {
            EXPECT_STREQ(text.c_str(), "untouched") << c.what;
        }
    }
}

} // namespace
