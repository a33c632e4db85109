/*
 * Sorts each log line into a kind with plain scans instead of regular expressions. The two helpers
 * match the arrow shape and the variable shape, and classifyLine looks at the block flags first. A
 * line's kind therefore depends on the lines before it, back to the last empty or timed line.
 */
#include "adapter/replay/line_classifier.h"

#include "adapter/replay/log_text.h"

using replay::IsAsciiSpace;
using replay::IsAsciiWord;
using replay::IsDigit;

namespace {

// Past the end this gives 0, which none of the later tests against '(', ')' or '=' accepts, so the
// lookahead compares against it instead of indexing past the string.
unsigned char At(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// "(->\s*<word>)" at or after position from.
bool HasArrow(std::string_view line, std::string_view word, std::size_t from) {
    for (std::size_t i = line.find("->", from); i != std::string_view::npos;
         i = line.find("->", i + 1)) {
        std::size_t k = i + 2;
        while (k < line.size() && IsAsciiSpace(At(line, k)))
            ++k;
        if (line.substr(k, word.size()) == word) return true;
    }
    return false;
}

// ".+\s+\(\w\)\s+\(\d\)\s+\=" anywhere: something, then blanks and "(t)", blanks and "(d)",
// blanks and "=".
bool IsVariableLine(std::string_view line) {
    for (std::size_t j = line.find('('); j != std::string_view::npos; j = line.find('(', j + 1)) {
        // j < 2 asks for at least one byte before the blank that comes before '('.
        if (j < 2 || !IsAsciiSpace(At(line, j - 1))) continue;
        if (!IsAsciiWord(At(line, j + 1)) || At(line, j + 2) != ')') continue;
        std::size_t k = j + 3;
        const std::size_t blanks = k;
        while (IsAsciiSpace(At(line, k)))
            ++k;
        // For "a (C) (1) = 5": the '(' at 2 follows a blank and "C)" closes it, the blank at 5
        // leads to "(1)", and the blank at 9 leads to "=" at 10, so the line matches.
        if (k == blanks || At(line, k) != '(' || !IsDigit(At(line, k + 1)) ||
            At(line, k + 2) != ')')
            continue;
        k += 3;
        const std::size_t more = k;
        while (IsAsciiSpace(At(line, k)))
            ++k;
        if (k > more && At(line, k) == '=') return true;
    }
    return false;
}

} // namespace

bool ReplayLineClassifier::isTimestamped(std::string_view line) {
    static const char shape[] = "<dd:dd:dd:ddd>";
    if (line.size() < sizeof shape - 1) return false;
    // The shape has 14 characters and sizeof counts its terminator too, so i runs from 0 to 13;
    // "<12:34:56:789>" passes.
    for (std::size_t i = 0; i + 1 < sizeof shape; ++i) {
        const bool ok = shape[i] == 'd' ? IsDigit(At(line, i)) : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

ReplayLineClassifier::Kind ReplayLineClassifier::classifyLine(std::string_view line) {
    if (line.empty()) {
        inAadd_ = inDump_ = inReturn_ = false;
        return EmptyLine;
    }
    // The stamp counts at the start of the line only: a value that holds a time is not a step.
    if (isTimestamped(line)) {
        inAadd_ = inDump_ = inReturn_ = false;
        return TimedLine;
    }
    if (inAadd_ || replay::StartsWithNoCase(line, "<AADD>")) {
        // Only an "<AADD>" of an array or object opens a block. Any other "<AADD>" is a single
        // AaddLine and leaves the flag off.
        if (inAadd_ || replay::Contains(line, "ARRAY (") || replay::Contains(line, "OBJECT ("))
            inAadd_ = true;
        return AaddLine;
    }
    if (replay::StartsWithNoCase(line, "<Push>")) return PushLine;
    if (replay::StartsWithNoCase(line, "<Pop>")) return PopLine;
    if (replay::StartsWithNoCase(line, "<OutScope>")) return OutScopeLine;
    // Push, pop and out-scope lines are tested before this, so they keep their own kinds inside a
    // return block. Inside an AADD block they do not, because that test comes first.
    if (replay::StartsWithNoCase(line, "<RETURN>") || inReturn_) {
        inReturn_ = true;
        return ReturnLine;
    }
    if (inDump_) return DumpLine;
    if (HasArrow(line, "ARRAY", 9)) {
        inDump_ = true;
        return DumpLine;
    }
    if (HasArrow(line, "OBJECT", 9)) {
        inDump_ = true;
        return ObjectDumpLine;
    }
    if (IsVariableLine(line)) return VariableLine;
    return OtherLine;
}
