// The kinds of line in a recorded log. A block (the lines of an "<AADD>" of an array or object,
// of an array or object dump, of a "<RETURN>") lasts until the next empty or timestamped line, so
// the classifier keeps three flags between lines.
#pragma once

#include <string_view>

class ReplayLineClassifier {
public:
    enum Kind {
        AaddLine = 0,        // an "<AADD>" line or a line of its block
        EmptyLine = 1,
        ReturnLine = 2,      // a "<RETURN>" line or a line of its block
        TimedLine = 3,       // starts with "<HH:mm:ss:zzz>"
        PopLine = 4,
        PushLine = 5,
        VariableLine = 6,    // "<name> (<t>) (<scope>) = ..."
        DumpLine = 8,        // an array dump line, or any line inside a dump
        ObjectDumpLine = 9,  // the first line of an object dump
        OutScopeLine = 10,
        OtherLine = 11,
    };

    Kind classifyLine(std::string_view line);

    // "<dd:dd:dd:ddd>" at the start of the line.
    static bool isTimestamped(std::string_view line);

private:
    bool inAadd_ = false;
    bool inDump_ = false;
    bool inReturn_ = false;
};
