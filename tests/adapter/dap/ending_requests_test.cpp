// The ending requests seen in the raw input: each counted once however the bytes are cut into
// blocks, and nothing else taken for one.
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

TEST(EndingRequestScannerTest, CountsEachEndingRequestOnceHoweverTheInputIsCut) {
    struct Case {
        const char* name;
        std::string input;
        int found;
    };
    const Case cases[] = {
        {"disconnect", FramedJson(R"({"seq":9,"type":"request","command":"disconnect"})"), 1},
        {"terminate", FramedJson(R"({"command":"terminate","seq":3,"type":"request"})"), 1},
        {"blanks around the colon",
         FramedJson("{\"seq\":1,\"type\":\"request\",\"command\" \r\n:\t \"disconnect\"}"), 1},
        {"two in a row",
         FramedJson(R"({"seq":1,"type":"request","command":"terminate"})") +
             FramedJson(R"({"seq":2,"type":"request","command":"disconnect"})"),
         2},
        {"another command", FramedJson(R"({"seq":1,"type":"request","command":"threads"})"), 0},
        {"the words inside a string",
         FramedJson(R"({"seq":1,"type":"request","command":"evaluate","arguments":{"expression":)"
                    R"("\"command\":\"disconnect\""}})"),
         0},
        {"a longer command name", FramedJson(R"({"command":"disconnectAll","seq":1})"), 0},
        {"far too many blanks",
         FramedJson("{\"command\"" + std::string(40, ' ') + ":\"disconnect\"}"), 0},
        {"a big request before one",
         FramedJson(R"({"seq":1,"type":"request","command":"setBreakpoints","arguments":{"x":")" +
                    std::string(200000, 'y') + "\"}}") +
             FramedJson(R"({"seq":2,"type":"request","command":"disconnect"})"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7),
                                        std::size_t(64), std::size_t(65536), c.input.size()}) {
            EXPECT_EQ(FeedInPieces(c.input, piece), c.found) << "pieces of " << piece;
        }
    }
}

} // namespace
