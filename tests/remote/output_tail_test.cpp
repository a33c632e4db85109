// The last lines of a program's stream: which lines are kept, how they end, and the bounds that
// hold whatever the program writes.
#include "remote/output_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string Numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

Lines NumberedLines(int from, int to) {
    Lines lines;
    for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST(OutputTailTest, KeepsTheLastLinesAsWritten) {
    const std::string longLine(1500, 'x');
    const std::string cutLine = std::string(1000, 'x') + OutputTail::kCutMark;
    // "é" is two bytes: the cut falls between them, and neither half is kept.
    const std::string split = std::string(999, 'a') + "\xC3\xA9" + "tail\n";
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        Lines lines;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"fewer than the bound", {"a\nb\n"}, {"a", "b"}},
        {"the last twenty of thirty", {Numbered(1, 30)}, NumberedLines(11, 30)},
        {"an unended last line counts", {Numbered(1, 20) + "partial"},
         [] {
             Lines l = NumberedLines(2, 20);
             l.push_back("partial");
             return l;
         }()},
        {"carriage returns and empty lines", {"dos\r\n\nunix\n"}, {"dos", "", "unix"}},
        {"lines split across writes", {"hel", "lo\nwor", "ld\n"}, {"hello", "world"}},
        {"a long line keeps its start", {longLine + "\nnext\n"}, {cutLine, "next"}},
        {"a long line in pieces", {longLine.substr(0, 700), longLine.substr(700)}, {cutLine}},
        {"a cut never splits a character", {split},
         {std::string(999, 'a') + OutputTail::kCutMark}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputTail tail;
        for (const std::string& write : c.writes) tail.Append(write.data(), write.size());
        EXPECT_EQ(tail.Lines(), c.lines);
    }
}

// A program that writes without end, with or without line ends, costs a fixed amount.
TEST(OutputTailTest, StaysBoundedWhateverTheProgramWrites) {
    // 100 MiB in one line; half a million lines.
    const std::string noLineEnd(1 << 20, 'z');
    const std::string shortLines = Numbered(1, 50000);
    for (const auto& [chunk, times] : {std::make_pair(&noLineEnd, 100), std::make_pair(&shortLines, 10)}) {
        OutputTail tail;
        for (int i = 0; i < times; ++i) tail.Append(chunk->data(), chunk->size());
        std::size_t bytes = 0;
        for (const std::string& line : tail.Lines()) bytes += line.size();
        EXPECT_LE(tail.Lines().size(), OutputTail::kLines);
        EXPECT_LE(bytes, OutputTail::kLines * (OutputTail::kLineBytes + sizeof OutputTail::kCutMark));
        EXPECT_FALSE(tail.Lines().empty());
    }
}

} // namespace
