// The check of a socket client's bytes: DAP header blocks pass, reduced to Content-Length, and
// anything else refuses the stream at once, however the bytes are cut.
#include "adapter/dap/frame_gate.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

const std::string kBody = R"({"seq":1,"type":"request","command":"initialize"})";
const std::string kCanonical = "Content-Length: 49\r\n\r\n" + kBody;

struct Outcome {
    bool refused = false;
    bool headerSeen = false;
    std::string why;
    std::string out;
    bool refusedBlockAddedNothing = true;
};

// In two blocks, cut after `cut` bytes (the whole at once when cut is 0).
Outcome Feed(const std::string& input, std::size_t cut) {
    DAP::FrameGate gate;
    QByteArray out;
    Outcome outcome;
    for (const auto& [from, size] : {std::pair(std::size_t(0), cut), std::pair(cut, input.size() - cut)}) {
        const QByteArray before = out;
        const bool ok = gate.Feed(input.data() + from, size, &out);
        EXPECT_EQ(ok, !gate.Refused());
        if (!ok && out != before) outcome.refusedBlockAddedNothing = false;
    }
    outcome.refused = gate.Refused();
    outcome.headerSeen = gate.HeaderSeen();
    outcome.why = gate.why();
    outcome.out = out.toStdString();
    return outcome;
}

TEST(FrameGateTest, DapHeadersPassAndAnythingElseRefusesTheStream) {
    struct Case {
        const char* name;
        std::string input;
        std::string out; // what the framer gets (when it passes)
        const char* why; // part of the refusal's reason; null: it passes
    };
    const std::string browser =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: https://example.com\r\n"
        "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: 49\r\n\r\n" +
        kBody;
    const Case cases[] = {
        {"Content-Length alone", kCanonical, kCanonical, nullptr},
        {"two frames", kCanonical + kCanonical, kCanonical + kCanonical, nullptr},
        {"Content-Type after it",
         "Content-Length: 49\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" +
             kBody,
         kCanonical, nullptr},
        {"Content-Type before it, names in any case, no blank after the colon",
         "content-type:application/json\r\nCONTENT-LENGTH:49 \r\n\r\n" + kBody, kCanonical,
         nullptr},
        {"a header with no body yet", "Content-Length: 49\r\n\r\n",
         "Content-Length: 49\r\n\r\n", nullptr},
        {"a length with leading zeros, longer than the number's digits",
         "Content-Length: " + std::string(20, '0') + "49\r\n\r\n" + kBody, kCanonical, nullptr},
        {"a length of five digits", "Content-Length: 10000\r\n\r\n",
         "Content-Length: 10000\r\n\r\n", nullptr},

        {"the browser's request", browser, "", R"(the header line "POST / HTTP/1.1", which is not)"},
        {"another method", "GET /json HTTP/1.1\r\n\r\n", "", R"("GET /json HTTP/1.1")"},
        {"a Host header", "Host: 127.0.0.1\r\n" + kCanonical, "", R"("Host: 127.0.0.1")"},
        {"an Origin header after Content-Length",
         "Content-Length: 49\r\nOrigin: https://example.com\r\n\r\n" + kBody, "",
         R"("Origin: https://example.com")"},
        {"a header that begins like Content-Length",
         "Content-Lengthy: 49\r\n\r\n" + kBody, "", R"("Content-Lengthy: 49")"},
        {"a name cut short", "Content-Len\r\n\r\n", "", R"("Content-Len", which is not)"},
        {"garbage before the header", "x" + kCanonical, "", R"(the header line "xContent-Length)"},
        {"a header after a good frame", kCanonical + "Host: x\r\n\r\n", "",
         "the header line (7 bytes, not shown), which is not"},
        {"a bare line feed", "Content-Length: 49\n\n" + kBody, "", "does not end with CR LF"},
        {"a carriage return alone", "Content-Length: 49\r\r\n" + kBody, "",
         "does not end with CR LF"},
        {"no Content-Length", "Content-Type: text/plain\r\n\r\n{}", "",
         "a header without Content-Length"},
        {"a blank line first", "\r\n" + kCanonical, "", "a header without Content-Length"},
        {"a length of 0", "Content-Length: 0\r\n\r\n", "", R"(Content-Length "0", which is not)"},
        {"a length of zeros", "Content-Length: 0000\r\n\r\n", "", R"(Content-Length "0000")"},
        {"a length past the limit behind zeros", "Content-Length: 00000000016777217\r\n\r\n", "",
         "not a length from 1 to 16777216"},
        {"a length past the limit", "Content-Length: 16777217\r\n\r\n", "",
         "not a length from 1 to 16777216"},
        {"a length that is no number", "Content-Length: 4x\r\n\r\n", "", R"("4x")"},
        {"two lengths", "Content-Length: 49\r\nContent-Length: 49\r\n\r\n" + kBody, "",
         "a second Content-Length line"},
        {"a control character in the type", "Content-Type: a\x01\r\n" + kCanonical, "",
         R"(control characters: "Content-Type: a\x01")"},
        {"a line too long", "Content-Type: " + std::string(300, 'a') + "\r\n", "",
         "a header line longer than 256 bytes"},
        {"a body that is no object", "Content-Length: 2\r\n\r\n[]", "",
         "a message body that does not begin with '{': (2 bytes, not shown)"},
    };
    // The reason, without what it shows of the bytes (a block cut short shows fewer).
    const auto kind = [](const std::string& why) {
        return why.substr(0, why.find_first_of("\"("));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = Feed(c.input, 0);
        if (c.why != nullptr) {
            EXPECT_NE(whole.why.find(c.why), std::string::npos) << whole.why;
        }
        for (std::size_t cut = 0; cut < c.input.size(); ++cut) {
            const Outcome outcome = Feed(c.input, cut);
            ASSERT_EQ(outcome.refused, c.why != nullptr) << "cut after " << cut << ": " << outcome.why;
            if (c.why == nullptr) {
                ASSERT_EQ(outcome.out, c.out) << "cut after " << cut;
                ASSERT_TRUE(outcome.headerSeen);
            } else {
                ASSERT_EQ(kind(outcome.why), kind(whole.why)) << "cut after " << cut;
                // Nothing of the block that was refused is handed on.
                ASSERT_TRUE(outcome.refusedBlockAddedNothing) << "cut after " << cut;
            }
        }
    }
}

// Once a header block has passed, what is refused is most often the rest of a body whose
// Content-Length was short (a client counting characters, not bytes): the end of a launch, with
// its connection token. The log holds no frame's own bytes, so the reason gives their count only.
TEST(FrameGateTest, AfterAHeaderBlockTheReasonShowsNoneOfTheRefusedBytes) {
    const std::string launch =
        R"({"seq":2,"type":"request","command":"launch","arguments":{"token":"SECRET"}})";
    struct Case {
        const char* name;
        std::string input;
        const char* why; // part of the refusal's reason, for the whole input at once
    };
    const Case cases[] = {
        {"a Content-Length 20 bytes short",
         kCanonical + "Content-Length: " + std::to_string(launch.size() - 20) + "\r\n\r\n" +
             launch + kCanonical,
         "the header line (38 bytes, not shown), which is not a DAP header"},
        {"a body that is no object", kCanonical + "Content-Length: 8\r\n\r\n[SECRET]",
         "does not begin with '{': (8 bytes, not shown)"},
        {"a length that is no number", kCanonical + "Content-Length: SECRET\r\n\r\n",
         "the Content-Length (6 bytes, not shown), which is not"},
        {"a control character in the type", kCanonical + "Content-Type: SECRET\x01\r\n",
         "control characters: (21 bytes, not shown)"},
        {"a line too long", kCanonical + "Content-Type: SECRET" + std::string(300, 'a') + "\r\n",
         "longer than 256 bytes: (320 bytes, not shown)"},
        {"a line feed alone", kCanonical + "Content-Type: SECRET\n",
         "does not end with CR LF: (20 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = Feed(c.input, 0);
        EXPECT_NE(whole.why.find(c.why), std::string::npos) << whole.why;
        for (std::size_t cut = 0; cut < c.input.size(); ++cut) {
            const Outcome outcome = Feed(c.input, cut);
            ASSERT_TRUE(outcome.refused) << "cut after " << cut;
            ASSERT_EQ(outcome.why.find("SECRET"), std::string::npos)
                << "cut after " << cut << ": " << outcome.why;
            ASSERT_NE(outcome.why.find(" bytes, not shown)"), std::string::npos)
                << "cut after " << cut << ": " << outcome.why;
        }
    }
}

// A request line is refused at its first byte, before the rest of it has come: nothing waits for a
// line end that may never come.
TEST(FrameGateTest, ARequestLineIsRefusedAtItsFirstByte) {
    DAP::FrameGate gate;
    QByteArray out;
    EXPECT_FALSE(gate.Feed("P", 1, &out));
    EXPECT_NE(gate.why().find(R"("P")"), std::string::npos) << gate.why();
    EXPECT_FALSE(gate.Feed(kCanonical.data(), kCanonical.size(), &out)) << "refused for good";
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(gate.HeaderSeen());
}

} // namespace
