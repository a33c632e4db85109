// The words of a connection that was not made, and the bounds of its waits from the settings.
#include "cliconn/connect_failure.h"
#include "cliconn/wait_bounds.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace {

using End = tSSLSocketAPI::HandshakeEnd;
using testsupport::ScopedEnv;

// Builds a lookup answer whose gaiError is always -2, so the cases below differ only in status and
// reason, and the expected sentences follow from those two alone.
platform::HostLookupResult LookupAnswer(platform::HostLookupResult::Status status,
                                        const char* reason = "") {
    platform::HostLookupResult r;
    r.status = status;
    r.gaiError = -2;
    r.reason = reason;
    return r;
}

// Each case pairs a factory call with the exact sentence it must give. Most sentences begin with
// host:port, but the certificate case begins with the refusal instead.
TEST(ConnectFailureTest, EverySentenceNamesTheAddressAndTheCause) {
    const std::string h = "127.0.0.1";
    const uint16_t p = 4711;
    // A hundred zero bytes match neither foreign pattern, so the Answer cases that use them can
    // only report the byte count and how the peer ended.
    const std::string zeros(100, '\0');
    struct Case {
        ConnectFailure failure;
        const char* sentence;
    };
    // The last argument is the bound in seconds, and it appears only where a wait ran out: the
    // timed-out lookup (3 s), Tcp with code 0 (2 s), and an empty or partial answer from a peer
    // that stayed open. A Tcp code without a sentence of its own, such as 10064, keeps its number
    // in parentheses. In Answer, the bool says whether the peer closed. A Tls NotTls with a
    // 15-byte HTTP prefix gives the same sentence as a plain HTTP answer.
    const Case cases[] = {
        {ConnectFailure::Lookup("nosuch.invalid", p,
                                LookupAnswer(platform::HostLookupResult::Status::NotFound,
                                             "Name or service not known"),
                                3),
         "nosuch.invalid:4711: host not found (Name or service not known)"},
        {ConnectFailure::Lookup("slow.example", p,
                                LookupAnswer(platform::HostLookupResult::Status::TimedOut), 3),
         "slow.example:4711: host not found: the name's resolution took more than 3 s"},
        {ConnectFailure::Tcp(h, p, 10061, 2), "127.0.0.1:4711: connection refused"},
        {ConnectFailure::Tcp(h, p, 10060, 2), "127.0.0.1:4711: connection timed out"},
        {ConnectFailure::Tcp(h, p, 0, 2), "127.0.0.1:4711: connection timed out after 2 s"},
        {ConnectFailure::Tcp(h, p, 10051, 2), "127.0.0.1:4711: network unreachable"},
        {ConnectFailure::Tcp(h, p, 10065, 2), "127.0.0.1:4711: host unreachable"},
        {ConnectFailure::Tcp(h, p, 10054, 2), "127.0.0.1:4711: connection reset"},
        {ConnectFailure::Tcp(h, p, 10064, 2), "127.0.0.1:4711: host is down (socket error 10064)"},
        {ConnectFailure::Answer(h, p, "", false, 2),
         "127.0.0.1:4711 accepted the connection but sent nothing in 2 s: is this a Valdane "
         "server?"},
        {ConnectFailure::Answer(h, p, "", true, 2),
         "127.0.0.1:4711 closed the connection without answering"},
        {ConnectFailure::Answer(h, p, "HTTP/1.1 400 Bad Request\r\n", false, 2),
         "127.0.0.1:4711 answered with something that is not the Valdane protocol (it looks "
         "like HTTP)"},
        {ConnectFailure::Answer(h, p, std::string("\x15\x03\x03\x00\x02\x02\x32", 7), true, 2),
         "127.0.0.1:4711: the server expects TLS; the token says plain"},
        {ConnectFailure::Answer(h, p, zeros, true, 2),
         "127.0.0.1:4711 sent 100 bytes of its answer and closed the connection"},
        {ConnectFailure::Answer(h, p, zeros, false, 2),
         "127.0.0.1:4711 sent 100 bytes of its answer and then nothing in 2 s"},
        {ConnectFailure::Tls(h, p, End::TimedOut, "", "", 2),
         "127.0.0.1:4711 accepted the connection but sent nothing in 2 s: is this a Valdane "
         "server? The token asks for TLS, and a plain server does not answer a TLS handshake: "
         "if the server is plain, make the token without --tls."},
        {ConnectFailure::Tls(h, p, End::NotTls, std::string(16, '\0'), "", 2),
         "127.0.0.1:4711: the server expects a plain connection; the token says TLS"},
        {ConnectFailure::Tls(h, p, End::NotTls, "HTTP/1.1 400 Ba", "", 2),
         "127.0.0.1:4711 answered with something that is not the Valdane protocol (it looks "
         "like HTTP)"},
        {ConnectFailure::Tls(h, p, End::Closed, "", "", 2),
         "127.0.0.1:4711 closed the connection during the TLS handshake"},
        {ConnectFailure::Tls(h, p, End::Certificate, "", "self-signed certificate (18)", 2),
         "The server's certificate was refused: self-signed certificate (18)"},
        {ConnectFailure::SessionNotBegun(h, p, true, 15),
         "127.0.0.1:4711 closed the connection before the session began"},
        {ConnectFailure::SessionNotBegun(h, p, false, 15),
         "127.0.0.1:4711 did not begin the session in 15 s"},
        {ConnectFailure::TooManyMoves(h, p, 9),
         "127.0.0.1:4711 kept sending the connection elsewhere (9 times)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.failure.sentence, c.sentence);
    // address holds host:port alone, without the cause that follows it in the sentence.
    EXPECT_EQ(cases[0].failure.address, "nosuch.invalid:4711");
}

TEST(ConnectFailureTest, TheServersRefusalIsItsOwnTextInTheUsersLanguage) {
    struct Case {
        const char* language;
        std::int8_t code;
        const char* sentence;
    };
    // Code 7 has a catalogue text in both languages. -56 has none, and the sentence falls back to
    // "Undefined".
    const Case cases[] = {
        {"en_GB", 7,
         "10.0.0.5:4711 refused the debugger: Communication error: Unsupported operating system"},
        // Code page 1252 in the catalogue, UTF-8 in the sentence.
        {"es_ES", 7,
         "10.0.0.5:4711 refused the debugger: Error de comunicacion: El sistema operativo no "
         "est\xc3\xa1 soportado"},
        {"en_GB", -56, "10.0.0.5:4711 refused the debugger: Communication error: Undefined"},
    };
    for (const Case& c : cases) {
        // LANGUAGE is held only for this iteration, so each Refused call reads its own case's
        // language.
        ScopedEnv language("LANGUAGE", std::string(c.language));
        const ConnectFailure f = ConnectFailure::Refused("10.0.0.5", 4711, c.code);
        EXPECT_EQ(f.sentence, c.sentence);
        // The sentence shows only the server's text, so the numeric code must survive in detail.
        EXPECT_NE(f.detail.find(std::to_string(c.code)), std::string::npos) << f.detail;
    }
}

TEST(ConnectFailureTest, OnlyHttpAndTlsAnswersEndTheWaitEarly) {
    // "HTTP" is not enough but "HTTP/" is. A three-byte prefix of 0x15 or 0x16 followed by 0x03
    // counts, while two such bytes, or a second byte of 0x02, do not. The hello's own magic and a
    // long run of zeros are not foreign.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"HTTP", false},
        {"HTTP/", true},
        {std::string("\x15\x03\x01", 3), true},
        {std::string("\x16\x03\x03", 3), true},
        {std::string("\x15\x03", 2), false},
        {std::string("\x15\x02\x00", 3), false},
        {"--MERIDOSTIX--", false},
        {std::string(539, '\0'), false},
    };
    for (const auto& [bytes, foreign] : cases)
        EXPECT_EQ(AnswerIsForeign(bytes), foreign) << HexBytes(bytes);
}

TEST(WaitBoundsTest, EachSettingTakesWholeSecondsWithinItsRange) {
    struct Case {
        std::optional<std::string> value;
        int seconds;
        bool warned;
    };
    // Only whole numbers from 1 to 3600 are taken. Unset or empty gives the default silently. 0,
    // negative numbers, 3601, fractions, words and a value past any integer range all give the
    // default plus a warning.
    const Case cases[] = {
        {std::nullopt, WaitBounds::kDefaultConnectSeconds, false},
        {std::string(""), WaitBounds::kDefaultConnectSeconds, false},
        {std::string("3"), 3, false},
        {std::string("3600"), 3600, false},
        {std::string("0"), WaitBounds::kDefaultConnectSeconds, true},
        {std::string("-1"), WaitBounds::kDefaultConnectSeconds, true},
        {std::string("3601"), WaitBounds::kDefaultConnectSeconds, true},
        {std::string("2.5"), WaitBounds::kDefaultConnectSeconds, true},
        {std::string("ten"), WaitBounds::kDefaultConnectSeconds, true},
        {std::string("99999999999999999999"), WaitBounds::kDefaultConnectSeconds, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv connect(kConnectTimeoutSetting, c.value);
        // The answer setting is fixed at 7 throughout, which shows that each setting is read on
        // its own and a rejected connect value does not disturb it.
        ScopedEnv answer(kAnswerTimeoutSetting, std::string("7"));
        std::string warnings;
        const WaitBounds b = WaitBounds::FromSettings(&warnings);
        EXPECT_EQ(b.connectSeconds, c.seconds);
        EXPECT_EQ(b.answerSeconds, 7);
        // The warning must name the connect setting exactly when its value was rejected, and never
        // for the two silent defaults.
        EXPECT_EQ(warnings.find(kConnectTimeoutSetting) != std::string::npos, c.warned) << warnings;
    }
}

} // namespace
