// The connection token: making, checking, splitting and decoding it.
#include "key_store_fixture.h"
#include "lib_comm_toolchains/crypto.h"
#include "lib_comm_toolchains/security_manager.h"

#include <climits>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using sectest::LogCapture;
using sectest::TempHome;

// The text of the runtime error the call raises, or "" when it raises none.
std::string ErrorOf(const std::function<void()>& call) {
    // Only std::runtime_error and types derived from it are caught, so any other exception still
    // escapes and fails the test; a caught error whose what() is empty reads the same as no error.
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The TempHome member is constructed before SetUp runs and destroyed after the test body, so it
// surrounds every call made through the manager. manager_ holds the address of the object
// sectest::Start returns by reference; the fixture never deletes it.
class ConnectionTokenTest : public ::testing::Test {
protected:
    void SetUp() override { manager_ = &sectest::Start(); }
    // Dereferences manager_ without a check, so it may be called only after SetUp has set it.
    const SecurityManager& M() const { return *manager_; }

    TempHome home_;
    SecurityManager* manager_ = nullptr;
};

TEST_F(ConnectionTokenTest, MadeTokenVerifiesSplitsAndDecodes) {
    // The two clock readings bracket the making of the token, so the time it embeds must fall
    // between them even if the second ticks over during the call.
    const std::time_t before = std::time(nullptr);
    std::string server, login, token;
    M().EncodeServerInfo("Main server", 3, "db.example", 4455, true, "7.00.170117A", server);
    M().EncodeLoginInfo("alice", "ws-7", "pa:ss|wo.rd", login);
    M().MakeConnectionToken(server, login, 42, true, token);
    const std::time_t after = std::time(nullptr);

    // The signature is everything after the first dot. A 256-byte value encodes as 85 full groups
    // of three bytes plus one leftover byte, so 86 groups of four characters make 344, the last
    // group ending in two padding characters.
    EXPECT_EQ(token.size() - token.find('.') - 1, 344u) << "signature of 256 bytes in Base64";
    bool authentic = false;
    // IsAuthentic reports through its bool argument, so the argument starts false and only a true
    // written by the call passes.
    M().IsAuthentic(token, authentic);
    EXPECT_TRUE(authentic);

    std::string s, l, e;
    // The server and login parts come back exactly as they were passed in; the extra part is the
    // one MakeConnectionToken built itself from the time, 42 and true.
    M().ParseConnectionToken(token, s, l, e);
    EXPECT_EQ(s, server);
    EXPECT_EQ(l, login);

    bool current = false;
    std::string name, address, build;
    int type = 0, port = 0;
    bool secure = false;
    // As in the v2 cases of the three-form test below, current comes back true and the secure flag
    // survives, which the older forms cannot carry.
    M().DecodeServerInfo(current, s, name, type, address, port, secure, build);
    EXPECT_TRUE(current);
    EXPECT_EQ(name, "Main server");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(address, "db.example");
    EXPECT_EQ(port, 4455);
    EXPECT_TRUE(secure);
    EXPECT_EQ(build, "7.00.170117A");

    std::string first, second, password;
    // The password holds ':', '|' and '.', the same characters that separate the token's parts,
    // yet it comes back whole through encode, make, parse and decode.
    M().DecodeLoginInfo(current, l, first, second, password);
    EXPECT_TRUE(current);
    EXPECT_EQ(first, "alice");
    EXPECT_EQ(second, "ws-7");
    EXPECT_EQ(password, "pa:ss|wo.rd");

    std::int64_t seconds = 0;
    int number = 0;
    bool flag = false;
    // The extra part carries the time of making together with the number and flag given to
    // MakeConnectionToken.
    M().DecodeExtraInfo(current, e, seconds, number, flag);
    EXPECT_TRUE(current);
    EXPECT_GE(seconds, std::int64_t(before));
    EXPECT_LE(seconds, std::int64_t(after));
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(flag);
}

// Changes one character of the token at the given offset from the start (or from the end when
// negative) to another character of the Base64 alphabet.
std::string Flip(std::string token, long offset) {
    // A negative offset counts back from the end, so -10 picks size() - 10. There is no bounds
    // check, so the offset must land inside the token. Swapping between 'A' and 'B' always changes
    // the character and keeps it in the Base64 alphabet, so the damaged text still decodes.
    std::size_t i = offset >= 0 ? std::size_t(offset) : token.size() - std::size_t(-offset);
    token[i] = token[i] == 'A' ? 'B' : 'A';
    return token;
}

TEST_F(ConnectionTokenTest, DamagedTokensAreRefusedWithTheirTexts) {
    const std::string token = sectest::MintToken(M());
    // The separators lay the token out as server:login|extra.signature. Flip(token, 2) lands in
    // the server part, colon + 3 in the login part, bar + 2 in the extra part and -10 in the
    // signature.
    const std::size_t colon = token.find(':');
    const std::size_t bar = token.find('|');
    // Cutting the last four characters drops exactly one Base64 group, 344 down to 340, so the cut
    // signature still decodes, to 255 bytes, and is refused by the check itself rather than by the
    // decoding.
    const std::size_t dot = token.find('.');
    // The foreign token is minted by a manager started under another temporary home. Once that
    // home is gone, Start is called again so that M() refers to the manager obtained with only the
    // fixture's home in place.
    std::string foreign;
    {
        TempHome other;
        foreign = sectest::MintToken(sectest::Start());
    }
    manager_ = &sectest::Start();

    // isAuthentic holds TRUE or FALSE when IsAuthentic returns, or else the text it raised. parse
    // is "" when the parts must match the intact token, "unchanged" when ParseConnectionToken
    // returns quietly without writing, or else the text it raised. Only the empty token and a
    // token with no dot make IsAuthentic raise; text with a dot but misplaced separators is merely
    // not authentic.
    const struct {
        const char* what;
        std::string token;
        std::string isAuthentic; // "TRUE", "FALSE" or the error text
        std::string parse;       // "" (parts given), "unchanged" or the error text
    } cases[] = {
        {"intact", token, "TRUE", ""},
        {"empty", "", "Connection token must be informed.", "Connection token must be informed."},
        {"no dot", "abc", "Could not parse connection token.", "unchanged"},
        {"server part changed", Flip(token, 2), "FALSE", "Connection token invalid."},
        {"login part changed", Flip(token, long(colon) + 3), "FALSE", "Connection token invalid."},
        {"extra part changed", Flip(token, long(bar) + 2), "FALSE", "Connection token invalid."},
        {"signature changed", Flip(token, -10), "FALSE", "Connection token invalid."},
        {"signature cut", token.substr(0, token.size() - 4), "FALSE", "Connection token invalid."},
        {"signature not Base64", token.substr(0, dot + 1) + "***", "FALSE",
         "Connection token invalid."},
        {"signature missing", token.substr(0, dot + 1), "FALSE", "Connection token invalid."},
        {"signed by another key store", foreign, "FALSE", "Connection token invalid."},
        {"dot but no colon", "abc|def.ghi", "FALSE", "unchanged"},
        {"bar before colon", "abc|def:ghi.jkl", "FALSE", "unchanged"},
        {"colon after dot", "abc|def.ghi:jkl", "FALSE", "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string isAuthentic;
        // Whichever way the call ends, the single string compared is the raised text if there was
        // one, otherwise TRUE or FALSE.
        const std::string error = ErrorOf([&] {
            bool authentic = false;
            M().IsAuthentic(c.token, authentic);
            isAuthentic = authentic ? "TRUE" : "FALSE";
        });
        EXPECT_EQ(error.empty() ? isAuthentic : error, c.isAuthentic);

        // These are sentinels: any part the parser writes replaces its letter, so "SLE" afterwards
        // proves nothing was written.
        std::string s = "S", l = "L", e = "E";
        const std::string parseError = ErrorOf([&] { M().ParseConnectionToken(c.token, s, l, e); });
        // This branch also takes the cases that expect an error, which must leave the outputs
        // untouched too. An unexpected error in a case that expects parts fails here, because its
        // expected text is "".
        if (c.parse == "unchanged" || !parseError.empty()) {
            EXPECT_EQ(parseError, c.parse == "unchanged" ? "" : c.parse);
            EXPECT_EQ(s + l + e, "SLE");
        } else {
            // Reached only when the parse raised nothing, so a case that expected an error fails
            // on this line.
            EXPECT_EQ(c.parse, "");
            // Only the intact case expects parts, so they are compared with the pieces of the
            // intact token around its colon, bar and dot.
            EXPECT_EQ(s, token.substr(0, colon));
            EXPECT_EQ(l, token.substr(colon + 1, bar - colon - 1));
            EXPECT_EQ(e, token.substr(bar + 1, dot - bar - 1));
        }
    }
}

// Gathers the seven outputs of DecodeServerInfo so that one EXPECT_EQ compares them all, and the
// stream operator below lets gtest print both sides when they differ.
struct ServerInfo {
    bool current = false;
    std::string name;
    int type = 0;
    std::string address;
    int port = 0;
    bool secure = false;
    std::string build;
    bool operator==(const ServerInfo& o) const {
        return current == o.current && name == o.name && type == o.type && address == o.address &&
               port == o.port && secure == o.secure && build == o.build;
    }
};

std::ostream& operator<<(std::ostream& out, const ServerInfo& s) {
    return out << s.current << "|" << s.name << "|" << s.type << "|" << s.address << "|" << s.port
               << "|" << s.secure << "|" << s.build;
}

// Plain text name:address:port:build decodes with type 1 and with current and secure false. The
// v1: form adds the type after the name. The v2: form adds a secure field before the build, where
// any nonzero value reads as true, and it sets current. The build takes the rest of the text,
// colons included, so "::::" gives an empty name and address, port 0 and build ":".
TEST_F(ConnectionTokenTest, ServerInfoDecodesInAllThreeForms) {
    const struct {
        std::string text; // before Base64
        ServerInfo expected;
    } cases[] = {
        {"srv:10.0.0.5:1234:7.00.170117A",
         {false, "srv", 1, "10.0.0.5", 1234, false, "7.00.170117A"}},
        {"v1:srv:2:host:1234:7.00.170117A", {false, "srv", 2, "host", 1234, false, "7.00.170117A"}},
        {"v2:srv:2:host:1234:1:7.00.170117A", {true, "srv", 2, "host", 1234, true, "7.00.170117A"}},
        {"v2:srv:2:host:1234:2:7.00.170117A", {true, "srv", 2, "host", 1234, true, "7.00.170117A"}},
        {"v2:srv:2:host:1234:0:7.00.170117A",
         {true, "srv", 2, "host", 1234, false, "7.00.170117A"}},
        {"v2:srv:2:host:1234:1:7.00:170117A", {true, "srv", 2, "host", 1234, true, "7.00:170117A"}},
        {"srv:h:12ab:b", {false, "srv", 1, "h", 12, false, "b"}},
        {"srv:h: 80:b", {false, "srv", 1, "h", 80, false, "b"}},
        {"srv:h:x:b", {false, "srv", 1, "h", 0, false, "b"}},
        {"srv:h:-5:b", {false, "srv", 1, "h", -5, false, "b"}},
        {"srv:h:99999999999:b", {false, "srv", 1, "h", INT_MAX, false, "b"}},
        {"srv:h:70000:b", {false, "srv", 1, "h", 70000, false, "b"}},
        {"::::", {false, "", 1, "", 0, false, ":"}},
        {std::string("srv:h:1:b\0tail", 14), {false, "srv", 1, "h", 1, false, "b"}},
    };
    // The port is read from its leading number: "12ab" gives 12, " 80" gives 80, "x" gives 0, -5
    // stays negative, 99999999999 stops at INT_MAX and 70000 is kept. Bytes after an embedded NUL
    // are ignored.
    for (const auto& c : cases) {
        ServerInfo got;
        // The decoder takes Base64 text, so each case is encoded first. The NUL case is built with
        // an explicit length of 14 so that the bytes after the NUL are really in the string.
        M().DecodeServerInfo(got.current, Base64Encode(c.text), got.name, got.type, got.address,
                             got.port, got.secure, got.build);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

// The three lambdas share the outputs by reference, and only the raised text is compared. Server
// texts cut short of their build, a word with no colon at all, and text that is not Base64 all
// give the same text as too few fields.
TEST_F(ConnectionTokenTest, DecodersRaiseTheirTexts) {
    const std::string tooFew = "Unexpected token decode error.";
    bool current = false;
    std::string a, b, c2, d;
    int i = 0, j = 0;
    bool flag = false;
    std::int64_t seconds = 0;
    const auto server = [&](const std::string& encoded) {
        return ErrorOf([&] { M().DecodeServerInfo(current, encoded, a, i, b, j, flag, c2); });
    };
    const auto login = [&](const std::string& encoded) {
        return ErrorOf([&] { M().DecodeLoginInfo(current, encoded, a, b, d); });
    };
    const auto extra = [&](const std::string& encoded) {
        return ErrorOf([&] { M().DecodeExtraInfo(current, encoded, seconds, i, flag); });
    };
    EXPECT_EQ(server(""), "Encoded server info must be informed.");
    EXPECT_EQ(login(""), "Encoded login info must be informed.");
    EXPECT_EQ(extra(""), "Encoded extra info must be informed.");
    for (const char* text : {"v2:srv:2:host:1234", "v1:srv:2:host:1234", "srv:host:1234", "plain"})
        EXPECT_EQ(server(Base64Encode(text)), tooFew) << text;
    EXPECT_EQ(server("not*base64"), tooFew);
    // Login needs three fields after v1: or three in the plain form. Extra needs three numbers in
    // either form, so two are too few.
    EXPECT_EQ(login(Base64Encode("v1:a:b")), tooFew);
    EXPECT_EQ(login(Base64Encode("a:b")), tooFew);
    EXPECT_EQ(extra(Base64Encode("v1:1:2")), tooFew);
    EXPECT_EQ(extra(Base64Encode("1:2")), tooFew);
    // A password part that is not sealed with this store's key.
    EXPECT_EQ(login(Base64Encode("v1:a:b:" + Base64Encode(std::string(32, 'x')))),
              "Could not decrypt the password.");
}

// The plain login form is made from a real sealed login by dropping its first three characters,
// "v1:", and encoding again. current starts true so that the false seen after each decode is
// written by the decoder.
TEST_F(ConnectionTokenTest, LoginAndExtraInfoAcceptThePlainForm) {
    std::string sealedLogin;
    M().EncodeLoginInfo("x", "y", "pw", sealedLogin);
    const std::string text = Base64Decode(sealedLogin.c_str());
    // rfind at position 0 is a starts-with test, so the decoded login must begin with the prefix
    // and both names, followed by the sealed password.
    ASSERT_EQ(text.rfind("v1:x:y:", 0), 0u);
    bool current = true;
    std::string first, second, password;
    M().DecodeLoginInfo(current, Base64Encode(text.substr(3)), first, second, password);
    EXPECT_FALSE(current);
    EXPECT_EQ(first + "/" + second + "/" + password, "x/y/pw");

    std::int64_t seconds = 0;
    int number = 0;
    bool flag = false;
    // The plain extra form is seconds:number:flag; a negative time is kept and "0" reads as false.
    M().DecodeExtraInfo(current, Base64Encode("-12:7:0"), seconds, number, flag);
    EXPECT_FALSE(current);
    EXPECT_EQ(seconds, -12);
    EXPECT_EQ(number, 7);
    EXPECT_FALSE(flag);
}

TEST_F(ConnectionTokenTest, ExtraInfoRoundTripsTimesOfTheThirtyTwoBitField) {
    const struct {
        std::int64_t seconds;
        std::int64_t decoded;
    } cases[] = {
        {0, 0},
        {1700000000, 1700000000},
        {-1, -1},
        {INT_MAX, INT_MAX},
        // The field is 32 bits wide: a time past 2038-01-19 stops at its limit.
        {std::int64_t(INT_MAX) + 1, INT_MAX},
    };
    for (const auto& c : cases) {
        std::string encoded;
        // Each time is encoded with the number -3 and the flag true, and both must also survive
        // the round trip.
        M().EncodeExtraInfo(c.seconds, -3, true, encoded);
        bool current = false;
        std::int64_t seconds = 0;
        int number = 0;
        bool flag = false;
        M().DecodeExtraInfo(current, encoded, seconds, number, flag);
        EXPECT_TRUE(current);
        EXPECT_EQ(seconds, c.decoded) << c.seconds;
        EXPECT_EQ(number, -3);
        EXPECT_TRUE(flag);
    }
}

TEST_F(ConnectionTokenTest, OverlongPayloadIsRefusedNotCut) {
    std::string server, token;
    M().EncodeServerInfo("n", 1, "h", 1, false, "b", server);
    std::string extra;
    M().EncodeExtraInfo(std::time(nullptr), 0, false, extra);
    // The 2 counts the ':' and '|' that join the three parts, so a login of room characters makes
    // a payload of exactly 1023 characters, which is accepted, while one more is refused whole.
    // For a 40-character server part and a 20-character extra part, room = 1023 - 40 - 2 - 20 =
    // 961. The extra is encoded with the same 0 and false passed below, so its length matches the
    // one the token carries.
    const std::size_t room = 1023 - server.size() - 2 - extra.size();
    // The login need not be an encoded login: the payload limit applies to whatever text is joined
    // and signed.
    M().MakeConnectionToken(server, std::string(room, 'L'), 0, false, token);
    EXPECT_TRUE(sectest::Authentic(M(), token));
    EXPECT_EQ(ErrorOf([&] {
                  M().MakeConnectionToken(server, std::string(room + 1, 'L'), 0, false, token);
              }),
              "Connection token payload is too long.");
}

TEST_F(ConnectionTokenTest, NoTokenSignatureOrPasswordReachesTheLog) {
    // LogCapture collects the log while the whole cycle of encode, make, check, parse and decode
    // runs.
    LogCapture log;
    const std::string password = "Sup3r-Secret";
    std::string server, login, token;
    M().EncodeServerInfo("srv", 1, "h", 1, false, "b", server);
    M().EncodeLoginInfo("first", "second", password, login);
    M().MakeConnectionToken(server, login, 0, false, token);
    bool authentic = false;
    M().IsAuthentic(token, authentic);
    std::string s, l, e;
    M().ParseConnectionToken(token, s, l, e);
    bool current = false;
    std::string first, second, decoded;
    M().DecodeLoginInfo(current, l, first, second, decoded);
    ASSERT_EQ(decoded, password);

    const std::string text = log.Text();
    const std::string signature = token.substr(token.find('.') + 1);
    // The decoded login is "v1:first:second:" followed by the sealed password. That prefix is 3 +
    // 6 + 7 = 16 characters, so substr(16) is the sealed password as it stands in the login.
    const std::string sealedPassword = Base64Decode(login.c_str()).substr(16);
    // The 40-character prefixes catch a log that shows only the start of a long value.
    for (const std::string& secret : {token, signature, signature.substr(0, 40), login,
                                      login.substr(0, 40), sealedPassword, password})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    // The log must still show the outcome and the server info, so the absence checks above cannot
    // pass merely because nothing was captured.
    EXPECT_NE(text.find("authentic TRUE"), std::string::npos);
    EXPECT_NE(text.find("encodedServerInfo: " + server), std::string::npos);
}

} // namespace
