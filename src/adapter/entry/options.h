// The command line. One table lists every option with the mode it belongs to, its value and its
// help; the parser checks the arguments against it and --help prints it, so the two cannot
// disagree.
//
// An option's value follows an equals sign ("--port=4711") or comes as the next argument
// ("--port 4711"); a value that itself begins with "-" can only be given with the equals sign.
// A later occurrence of an option replaces an earlier one.
#pragma once

#include <map>
#include <string>
#include <vector>

// Option name (with its dashes) to value; a switch has an empty value.
using OptionMap = std::map<std::string, std::string>;

// What a run does. The default is the debug adapter; an option of the table picks another.
enum class RunMode { Adapter, Import, MakeToken, Help, Version };

// The modes an option is accepted in.
enum ModeMask : unsigned {
    kInAdapter = 1u << 0,
    kInImport = 1u << 1,
    kInMakeToken = 1u << 2,
    kInEveryMode = kInAdapter | kInImport | kInMakeToken,
};

struct OptionSpec {
    enum Kind {
        kSwitch,   // no value
        kText,     // any text but the empty one
        kAnyText,  // any text, the empty one too
        kNumber,   // a whole decimal number from min to max
        kVerbosity // a logger verbosity: FATAL, ERROR, WARNING, INFO, or a number from -9 to 9
    };

    const char* name;
    Kind kind;
    const char* value; // the value's name in the help ("FILE"); null for a switch
    unsigned modes;    // ModeMask bits; --help lists the option under the first
    RunMode picks;     // the mode that giving the option selects; Adapter: none
    bool required;     // in its modes
    long long min;     // kNumber only
    long long max;
    const char* help;
};

// The table, in the order --help lists it.
const std::vector<OptionSpec>& OptionTable();

struct CommandLine {
    RunMode mode = RunMode::Adapter;
    OptionMap options;
    // Not empty: the command line is wrong and nothing may run; one plain line without a full
    // stop at the end, such as "unknown option --bogus" (what it quotes of the line is shown
    // as platform/plain_text.h shows a name).
    std::string error;
};

// --help and --version answer whatever else the line holds; otherwise every argument must be an
// option of the chosen mode with a well-formed value.
CommandLine ReadCommandLine(int argc, char* argv[]);

bool HasArgument(const OptionMap& options, const std::string& name);

// The value of an option whose number the parser has checked, or fallback when it is absent.
long long NumberOption(const OptionMap& options, const std::string& name, long long fallback);
