// Where the object that refused bytes begin ends, however the bytes are cut: its closing brace
// found through strings, escapes and nesting, and its own command noted, never one nested in its
// arguments.
#include "adapter/dap/object_end.h"
#include "dap_test_util.h"
#include "qt_print.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace object_end_tests {
namespace {

using testsupport::Bytewise;

// What the object came to: its state, how many bytes were taken, and the command noted.
struct Ended {
    // The state Where() reports once every piece has been fed.
    DAP::ObjectEnd::State state;
    // The sum of what each Feed call returned, so the count from a cut text must match the count
    // from the whole text.
    int took;
    QByteArray command;
};

// Feeds the text in pieces split at the given cuts, which must rise and lie within the text, then
// reports the outcome; for example, cuts {3} on a 10-byte text feed bytes 0 to 3 and then 3 to 10,
// and no cuts feed the whole text at once.
Ended EndAt(const QByteArray& text, const std::vector<int>& cuts) {
    DAP::ObjectEnd end;
    int took = 0;
    int at = 0;
    // Runs one more time than there are cuts, so the last piece runs from the last cut to the end
    // of the text.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const int to = i < cuts.size() ? cuts[i] : int(text.size());
        // Feed is told where the piece starts and how long it is, and each call resumes from the
        // state the previous call left.
        took += end.Feed(text.constData() + at, to - at);
        at = to;
    }
    return {end.Where(), took, end.Command()};
}

TEST(ObjectEndTest, TheObjectEndsAtItsOwnClosingBraceAndNotesItsOwnCommand) {
    using State = DAP::ObjectEnd::State;
    const struct {
        const char* name;
        QByteArray text;
        State state;
        // This is the count up to and including the closing brace; in the first case, 26 leaves "
        // junk" untaken.
        int took; // -1: all of it
        const char* command;
    } cases[] = {
        {"a request", R"({"command":"next","seq":7} junk)", State::kClosed, 26, "next"},
        {"blanks before it", " \r\n\t{\"seq\":1}", State::kClosed, -1, ""},
        {"braces and quotes inside strings",
         R"({"command":"evaluate","arguments":{"expression":"a}\"}]{["},"seq":77}x)",
         State::kClosed, 69, "evaluate"},
        {"an escaped backslash before the closing quote", R"({"a":"\\"}})", State::kClosed, 10,
         ""},
        {"a command nested in the arguments, the object's own behind it",
         R"({"arguments":{"command":"inner","seq":5},"command":"outer","seq":6})",
         State::kClosed, -1, "outer"},
        {"a command nested alone", R"({"arguments":{"command":"inner"},"seq":6})", State::kClosed,
         -1, ""},
        {"a command that is a value, not a key", R"({"x":"command","y":"next"})", State::kClosed,
         -1, ""},
        {"a command that is no text", R"({"command":7,"type":"request"})", State::kClosed, -1, ""},
        {"the first command kept", R"({"command":"a","command":"b"})", State::kClosed, -1, "a"},
        {"a key that begins like it", R"({"commands":"a","command2":"b"})", State::kClosed, -1,
         ""},
        {"cut in its seq", R"({"command":"next","type":"request","seq":7)", State::kOpen, -1,
         "next"},
        {"cut in its command", R"({"command":"ne)", State::kOpen, -1, "ne"},
        {"a long command, noted in part", "{\"command\":\"" + QByteArray(100, 'c') + "\"}",
         State::kClosed, -1, QByteArray(DAP::ObjectEnd::kMostNoted, 'c')},
        {"an escape kept as it stands", R"({"command":"ne\u0078t"})", State::kClosed, -1,
         R"(ne\u0078t)"},
        {"no object", R"(["seq",1]{)", State::kNone, 1, ""},
        {"text", "Content-Length: 5\r\n", State::kNone, 1, ""},
        {"nothing but blanks", "  ", State::kBefore, -1, ""},
        {"a bracket that closes it", R"({"a":1])", State::kClosed, -1, ""},
    };
    // Each case must come out the same whether it is fed whole, byte by byte, or cut once at any
    // point.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns -1 into the text's length; in "blanks before it", four blanks plus the 9 bytes of
        // the object make 13.
        const int took = c.took < 0 ? int(c.text.size()) : c.took;
        const auto same = [&](const Ended& got) {
            return got.state == c.state && got.took == took && got.command == c.command;
        };
        ASSERT_TRUE(same(EndAt(c.text, {}))) << "whole";
        ASSERT_TRUE(same(EndAt(c.text, Bytewise(c.text)))) << "byte by byte";
        // Cuts run from 1 to size minus 1, so neither piece is ever empty.
        for (int cut = 1; cut < c.text.size(); ++cut)
            ASSERT_TRUE(same(EndAt(c.text, {cut}))) << "cut after " << cut;
    }
}

} // namespace
} // namespace object_end_tests
