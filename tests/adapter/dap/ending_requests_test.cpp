// The ending requests seen in the raw input: only a frame whose own top level is a disconnect or
// terminate request counts, once, however the bytes are cut into blocks.
#include "adapter/dap/ending_requests.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string FramedJson(const std::string& json) {
    return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

int FeedInPieces(const std::string& input, std::size_t piece) {
    DAP::EndingRequestScanner scanner;
    int found = 0;
    for (std::size_t at = 0; at < input.size(); at += piece)
        found += scanner.Feed(input.data() + at, std::min(piece, input.size() - at));
    return found;
}

// In two blocks, cut after `cut` bytes.
int FeedCutAt(const std::string& input, std::size_t cut) {
    DAP::EndingRequestScanner scanner;
    return scanner.Feed(input.data(), cut) + scanner.Feed(input.data() + cut, input.size() - cut);
}

TEST(EndingRequestScannerTest, OnlyAFramesOwnTopLevelCommandEndsTheSession) {
    struct Case {
        const char* name;
        std::string input;
        int found;
    };
    const std::string disconnect = FramedJson(R"({"seq":2,"type":"request","command":"disconnect"})");
    const Case cases[] = {
        {"disconnect", disconnect, 1},
        {"terminate, members in another order",
         FramedJson(R"({"command":"terminate","seq":3,"type":"request"})"), 1},
        {"blanks around the colons and braces",
         FramedJson("{ \"seq\" : 1 ,\"type\":\"request\",\"command\" \r\n:\t \"disconnect\" }"), 1},
        {"with arguments", FramedJson(R"({"seq":4,"type":"request","command":"disconnect",)"
                                      R"("arguments":{"terminateDebuggee":true,"x":[1,{"y":"}"}]}})"),
         1},
        {"the name escaped, as JSON reads it",
         FramedJson(R"({"seq":1,"type":"request","comm\u0061nd":"disconnect"})"), 1},
        {"the value escaped", FramedJson(R"({"seq":1,"type":"re\u0071uest","command":"t\u0065rminate"})"),
         1},
        {"an unknown escape, which the parser reads as its letter",
         FramedJson(R"({"seq":1,"type":"request","comm\and":"disconnect"})"), 1},
        {"the last of two command members counts",
         FramedJson(R"({"seq":1,"type":"request","command":"threads","command":"disconnect"})"), 1},
        {"two in a row", FramedJson(R"({"seq":1,"type":"request","command":"terminate"})") + disconnect,
         2},
        {"garbage before the header, as the framer skips it", "xyz\r\n" + disconnect, 1},
        {"a big request before one",
         FramedJson(R"({"seq":1,"type":"request","command":"setBreakpoints","arguments":{"x":")" +
                    std::string(200000, 'y') + "\"}}") + disconnect,
         1},

        {"another command", FramedJson(R"({"seq":1,"type":"request","command":"threads"})"), 0},
        {"the member nested in the arguments",
         FramedJson(R"({"seq":1,"type":"request","command":"evaluate",)"
                    R"("arguments":{"command":"disconnect","expression":"x"}})"),
         0},
        {"the member nested deeper, with the type too",
         FramedJson(R"({"seq":1,"command":"evaluate","arguments":{"a":[{"type":"request",)"
                    R"("command":"terminate"}]},"type":"request"})"),
         0},
        {"the words inside a string",
         FramedJson(R"({"seq":1,"type":"request","command":"evaluate","arguments":{"expression":)"
                    R"("\"command\":\"disconnect\""}})"),
         0},
        {"the words inside a top-level string",
         FramedJson(R"({"seq":1,"type":"request","command":"evaluate","x":"\"command\":\"disconnect\""})"),
         0},
        {"an escaped quote that does not end the string",
         FramedJson(R"({"seq":1,"type":"request","command":"evaluate","x":"\",\"command\":\"disconnect"})"),
         0},
        {"a name that only begins like it",
         FramedJson(R"({"seq":1,"type":"request","commands":"disconnect"})"), 0},
        {"a longer command name", FramedJson(R"({"command":"disconnectAll","type":"request"})"), 0},
        {"a command that is no string",
         FramedJson(R"({"seq":1,"type":"request","command":["disconnect"]})"), 0},
        {"the disconnect overridden by a later command",
         FramedJson(R"({"seq":1,"type":"request","command":"disconnect","command":"threads"})"), 0},
        {"an event", FramedJson(R"({"seq":1,"type":"event","command":"disconnect"})"), 0},
        {"no type", FramedJson(R"({"seq":1,"command":"disconnect"})"), 0},
        {"a body that does not end with '}'",
         FramedJson(R"({"seq":1,"type":"request","command":"disconnect"} )"), 0},
        {"something after the object",
         FramedJson(R"({"seq":1,"type":"request","command":"disconnect"}{})"), 0},
        {"a top level that is no object's",
         FramedJson(R"({"seq":1,"type":"request","command" "disconnect"})"), 0},
        {"no header", R"({"seq":1,"type":"request","command":"disconnect"})", 0},
        {"a header whose length is short of the body",
         "Content-Length: 30\r\n\r\n" + std::string(R"({"seq":1,"type":"request","command":"disconnect"})"),
         0},
        {"a header line too long for the framer",
         "Content-Length: " + std::string(50, ' ') + "51\r\n\r\n" +
             R"({"seq":2,"type":"request","command":"disconnect"})",
         0},
        {"a frame inside a body that the framer takes whole",
         FramedJson(R"({"seq":1,"type":"request","command":"evaluate","x":")" + disconnect + "\"}"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedInPieces(c.input, c.input.size()), c.found) << "whole";
        EXPECT_EQ(FeedInPieces(c.input, 1), c.found) << "byte by byte";
        if (c.input.size() > 10000) {
            EXPECT_EQ(FeedInPieces(c.input, 4096), c.found) << "in blocks";
            continue;
        }
        for (std::size_t cut = 1; cut < c.input.size(); ++cut)
            ASSERT_EQ(FeedCutAt(c.input, cut), c.found) << "cut after " << cut << " bytes";
    }
}

// Deep nesting and endless names are skipped by counting, and the frame after them is still
// seen.
TEST(EndingRequestScannerTest, DeepNestingAndEndlessNamesAreSkipped) {
    DAP::EndingRequestScanner scanner;
    const std::string nesting = FramedJson("{\"a\":" + std::string(1 << 20, '[') + "}");
    EXPECT_EQ(scanner.Feed(nesting.data(), nesting.size()), 0);
    const std::string name = std::string(1 << 20, 'c');
    const std::string names = FramedJson("{\"" + name + "\":1,\"" + name + "\":\"disconnect\"}");
    EXPECT_EQ(scanner.Feed(names.data(), names.size()), 0);
    const std::string disconnect = FramedJson(R"({"seq":2,"type":"request","command":"disconnect"})");
    EXPECT_EQ(scanner.Feed(disconnect.data(), disconnect.size()), 1);
}

} // namespace
