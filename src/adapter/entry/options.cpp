/*
 * Reads argv against one table of option specs. ReadCommandLine calls ReadWords, which answers
 * --help or --version at once; otherwise PickMode chooses the run mode from the options that
 * select one. Each argument is then checked against that mode's options with Find and ValueFault
 * and stored in an OptionMap. After the loop it enforces rules that span arguments: one adapter
 * channel, and every required option of the mode. The first error found ends the parse, and the
 * returned CommandLine carries it with the mode and the options read so far; HasArgument and
 * NumberOption read that map, and usage.cpp prints the same table through OptionTable.
 */
#include "adapter/entry/options.h"

#include "platform/plain_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

using Spec = OptionSpec;

// Order matters in two ways. Find returns the first entry whose name and mode match, so the
// adapter's --port (0 to 65535, optional) and the token's --port (1 to 65535, required) can share
// a name because their mode bits do not overlap. --help also lists the entries in this order. An
// entry whose picks is not Adapter selects a mode; the rest only take values.
const std::vector<OptionSpec> kOptions = {
    {"--help", Spec::kSwitch, nullptr, kInEveryMode, RunMode::Help, false, 0, 0,
     "Print this help and exit."},
    {"-h", Spec::kSwitch, nullptr, kInEveryMode, RunMode::Help, false, 0, 0, "Short for --help."},
    {"--version", Spec::kSwitch, nullptr, kInEveryMode, RunMode::Version, false, 0, 0,
     "Print the version and the versions of the libraries in use, and exit."},

    {"--log-file", Spec::kText, "FILE", kInAdapter | kInImport, RunMode::Adapter, false, 0, 0,
     "Write the log of the whole run to FILE (connection tokens masked): a new file is made "
     "readable by you only; an existing one of yours is added to, never emptied, its mode kept. "
     "A link, another user's file or anything but a regular file is refused, and the adapter "
     "runs without a log. Without it nothing is logged. The import ignores it."},
    {"--wait-for-attach", Spec::kNumber, "MS", kInAdapter | kInImport, RunMode::Adapter, false, 0,
     INT_MAX, "Wait MS milliseconds before anything else: time for a debugger to attach."},
    {"--port", Spec::kNumber, "N", kInAdapter, RunMode::Adapter, false, 0, 65535,
     "Speak DAP over TCP on 127.0.0.1:N and [::1]:N instead of standard input and output (an "
     "editor's debugServer setting): one session, with the first client of your own user that "
     "connects; other users' connections, and every one after it, are closed unread, and the "
     "port stays held on both addresses until the adapter ends, when the client disconnects. 0 "
     "takes a port free on both. The port is announced on standard error."},
    {"--socket", Spec::kText, "PATH", kInAdapter, RunMode::Adapter, false, 0, 0,
     "Speak DAP over a Unix-domain socket made at PATH (0600) instead of standard input and "
     "output (VS Code's DebugAdapterNamedPipeServer): one session, as with --port. PATH's folder "
     "must be yours and closed to everyone else (0700); it is made so when it does not exist, "
     "whatever the umask. Every folder on the way to it must be yours or root's, and one that "
     "others cannot write to unless it has the sticky bit (/tmp is fine); a link on the way is "
     "followed only when it is yours or root's, and where it leads is checked the same way "
     "(/var/run, root's link to /run, is fine). The whole PATH may have up to 107 bytes. The "
     "socket file is removed when the adapter ends."},
    {"-v", Spec::kVerbosity, "LEVEL", kInAdapter, RunMode::Adapter, false, 0, 0,
     "Accepted for compatibility: the logger's verbosity on standard error, which the adapter "
     "switches off as it starts."},

    {"--importORXReplay", Spec::kText, "ARCHIVE", kInImport, RunMode::Import, false, 0, 0,
     "Import the recorded execution ARCHIVE (.orxreplay) into an SQLite replay database and "
     "exit: the progress shows on a terminal, and a summary ends the run. Ctrl-C (or SIGTERM) "
     "stops it and removes what it made."},
    {"--password", Spec::kAnyText, "TEXT", kInImport, RunMode::Adapter, false, 0, 0,
     "The archive's password (default: derived from NEXAL_REPLAY_DEFAULT_PASSWORD). It shows "
     "in the process list: prefer --password-file."},
    {"--password-file", Spec::kText, "FILE", kInImport, RunMode::Adapter, false, 0, 0,
     "Read the archive's password from the first line of FILE (default: the file "
     "NEXAL_REPLAY_PASSWORD_FILE names)."},
    {"--keepExtractedFiles", Spec::kSwitch, nullptr, kInImport, RunMode::Adapter, false, 0, 0,
     "Keep the files extracted from the archive."},
    {"--progress", Spec::kSwitch, nullptr, kInImport, RunMode::Adapter, false, 0, 0,
     "Print the progress on standard error as lines for a program to read (\"progress extract\", "
     "\"progress read N TOTAL\", \"progress index\", \"progress password\"), terminal or not."},

    {"--make-token", Spec::kSwitch, nullptr, kInMakeToken, RunMode::MakeToken, false, 0, 0,
     "Print a connection token for the server, followed by a line feed, signed with your key "
     "folder (~/.durizev, made when missing). Put it in the launch configuration's \"token\": "
     "the adapter accepts it when it runs with the same key folder. Exit status 0 with a token, "
     "1 when none could be made."},
    {"--address", Spec::kText, "HOST", kInMakeToken, RunMode::Adapter, true, 0, 0,
     "The server's host name or IPv4 address."},
    {"--port", Spec::kNumber, "N", kInMakeToken, RunMode::Adapter, true, 1, 65535,
     "The server's TCP port."},
    {"--tls", Spec::kSwitch, nullptr, kInMakeToken, RunMode::Adapter, false, 0, 0,
     "The server speaks TLS (default: plain TCP)."},
    {"--type", Spec::kNumber, "N", kInMakeToken, RunMode::Adapter, false, INT_MIN, INT_MAX,
     "The server type (default 1)."},
    {"--build", Spec::kText, "NAME", kInMakeToken, RunMode::Adapter, false, 0, 0,
     "The server's build, one the adapter knows (default 7.00.170117A)."},
    {"--name", Spec::kText, "TEXT", kInMakeToken, RunMode::Adapter, false, 0, 0,
     "The server's display name (default \"Nexal server\")."},
};

// Names a mode in error messages by the option that selects it; every mode other than the import
// and the token reads as the debug adapter.
const char* ModeOption(RunMode mode) {
    switch (mode) {
    case RunMode::Import:
        return "--importORXReplay";
    case RunMode::MakeToken:
        return "--make-token";
    default:
        return "the debug adapter";
    }
}

// Maps a mode to its ModeMask bit; Adapter, Help and Version all map to kInAdapter.
unsigned MaskOf(RunMode mode) {
    switch (mode) {
    case RunMode::Import:
        return kInImport;
    case RunMode::MakeToken:
        return kInMakeToken;
    default:
        return kInAdapter;
    }
}

// Linear search in table order; an entry of the right name outside modes is skipped, so with
// kInEveryMode the first entry of that name wins (the adapter's --port before the token's).
const OptionSpec* Find(const std::string& name, unsigned modes) {
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.name && (spec.modes & modes) != 0) return &spec;
    }
    return nullptr;
}

// The whole text as a decimal number with an optional minus sign: no blanks, no trailing
// characters, nothing that does not fit.
bool ReadWholeNumber(const std::string& text, long long* value) {
    // The character check comes before strtoll, which would skip leading blanks and accept a plus
    // sign. A misplaced minus such as "1-2" passes the check, but strtoll stops at the second '-',
    // so end is not at the terminator. A lone "-" converts nothing and leaves end at the start.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno, so errno is cleared first:
    // "99999999999999999999" sets ERANGE and is refused.
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end == nullptr || *end != '\0' || end == text.c_str()) return false;
    *value = n;
    return true;
}

// Why the value does not fit the option; empty when it does.
std::string ValueFault(const OptionSpec& spec, const std::string& value) {
    // The value is quoted after the option's name, as in "--port '70000'".
    const std::string quoted = std::string(spec.name) + " '" + value + "'";
    // Only kText, kNumber and kVerbosity can fail; a switch's empty value and any kAnyText value,
    // the empty one included, pass through default.
    switch (spec.kind) {
    case Spec::kText:
        return value.empty() ? std::string(spec.name) + " needs a value (" + spec.value + ")" : "";
    case Spec::kNumber: {
        long long n = 0;
        // Both bounds are inclusive: for the token's --port, "0" fails with "from 1 to 65535"
        // while "65535" passes.
        if (ReadWholeNumber(value, &n) && n >= spec.min && n <= spec.max) return "";
        return quoted + " is not a whole number from " + std::to_string(spec.min) + " to " +
               std::to_string(spec.max);
    }
    case Spec::kVerbosity: {
        // Level names must match exactly, case included, so "info" is refused.
        for (const char* level : {"FATAL", "ERROR", "WARNING", "INFO"}) {
            if (value == level) return "";
        }
        long long n = 0;
        if (ReadWholeNumber(value, &n) && n >= -9 && n <= 9) return "";
        return quoted + " is not a verbosity (FATAL, ERROR, WARNING, INFO or -9 to 9)";
    }
    default:
        return "";
    }
}

// The mode the line asks for, or an error when two options ask for different ones.
RunMode PickMode(int argc, char* argv[], std::string* error) {
    // Adapter is both the default and the picks value of ordinary options, so only entries that
    // select another mode change the result.
    RunMode mode = RunMode::Adapter;
    const char* picked = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        // Values given as separate words are skipped here because they do not start with '-'; a
        // value after an equals sign is cut off before the lookup.
        if (arg.empty() || arg[0] != '-') continue;
        const std::string name = arg.substr(0, arg.find('='));
        const OptionSpec* spec = Find(name, kInEveryMode);
        // Looked up in every mode because the mode is not known yet; unknown names are left for
        // ReadWords to report.
        if (spec == nullptr || spec->picks == RunMode::Adapter) continue;
        // Repeating the same selecting option is accepted. Two different ones, such as
        // --importORXReplay with --make-token, are an error, and the returned mode is whatever the
        // earlier one set.
        if (picked != nullptr && std::strcmp(picked, spec->name) != 0) {
            *error = std::string(picked) + " and " + spec->name + " cannot be combined";
            return mode;
        }
        picked = spec->name;
        mode = spec->picks;
    }
    return mode;
}

CommandLine ReadWords(int argc, char* argv[]) {
    CommandLine line;
    // Help is searched over the whole line before Version, so "--version --help" prints the help.
    // This runs before any other check, so a line that is otherwise wrong still gets its answer;
    // only whole words match here.
    for (const RunMode answer : {RunMode::Help, RunMode::Version}) {
        for (int i = 1; i < argc; ++i) {
            const OptionSpec* spec = argv[i] != nullptr ? Find(argv[i], kInEveryMode) : nullptr;
            if (spec != nullptr && spec->picks == answer) {
                line.mode = answer;
                return line;
            }
        }
    }
    // The mode must be known before the main loop, because which options exist, and the range of
    // --port, depend on it.
    line.mode = PickMode(argc, argv, &line.error);
    if (!line.error.empty()) return line;
    const unsigned mask = MaskOf(line.mode);

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        // Every word must be an option: a lone "-" or a positional word ends the parse. Values are
        // consumed only inside the option branches below.
        if (arg.size() < 2 || arg[0] != '-') {
            line.error = "unexpected argument '" + arg + "'";
            return line;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionSpec* spec = Find(name, mask);
        // The message depends on where the name belongs. In the adapter mode, an import option is
        // sent to --importORXReplay and any other to --make-token, judged by the first entry of
        // that name. In other modes it says the option does not go with the chosen one. Example:
        // "--address x" without --make-token gives "--address goes only with --make-token".
        if (spec == nullptr) {
            const OptionSpec* elsewhere = Find(name, kInEveryMode);
            if (elsewhere == nullptr)
                line.error = "unknown option " + name;
            else if (line.mode == RunMode::Adapter)
                line.error = name + " goes only with " +
                             ModeOption((elsewhere->modes & kInImport) != 0 ? RunMode::Import
                                                                            : RunMode::MakeToken);
            else
                line.error = name + " does not go with " + ModeOption(line.mode);
            return line;
        }
        std::string value;
        // A switch never consumes the next word, so "--tls 5" leaves "5" to fail as an unexpected
        // argument.
        if (spec->kind == Spec::kSwitch) {
            if (equals != std::string::npos) {
                line.error = name + " takes no value";
                return line;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') {
            value = argv[++i];
        } else {
            line.error = name + " needs a value (" + spec->value + ")";
            return line;
        }
        line.error = ValueFault(*spec, value);
        if (!line.error.empty()) return line;
        // Assignment rather than insert, so a repeated option keeps its last value.
        line.options[name] = value;
    }

    // The adapter has one channel.
    if (line.mode == RunMode::Adapter && HasArgument(line.options, "--port") &&
        HasArgument(line.options, "--socket")) {
        // This check runs only after all words are read, so the order of --port and --socket on
        // the line does not matter.
        line.error = "--port and --socket cannot be combined";
        return line;
    }
    // Walks the table rather than the map, so a missing required option is reported in table
    // order: for --make-token, --address before --port.
    for (const OptionSpec& spec : kOptions) {
        if (spec.required && (spec.modes & mask) != 0 && !HasArgument(line.options, spec.name)) {
            line.error = std::string(spec.name) + " is required with " + ModeOption(line.mode);
            return line;
        }
    }
    return line;
}

} // namespace

const std::vector<OptionSpec>& OptionTable() {
    return kOptions;
}

// The error is passed through platform::PlainText after parsing because it may quote argv words,
// and those may hold any bytes but NUL.
CommandLine ReadCommandLine(int argc, char* argv[]) {
    CommandLine line = ReadWords(argc, argv);
    // The words quote the line as it was given (an option's name, a value), and are printed.
    line.error = platform::PlainText(line.error);
    return line;
}

// A switch is stored with an empty value, so presence rather than value tells whether it was
// given.
bool HasArgument(const OptionMap& options, const std::string& name) {
    return options.count(name) != 0;
}

// The parse has already checked the range. An absent option, or a text that does not read as a
// number, yields fallback unchanged.
long long NumberOption(const OptionMap& options, const std::string& name, long long fallback) {
    const auto it = options.find(name);
    long long value = fallback;
    if (it != options.end() && !ReadWholeNumber(it->second, &value)) value = fallback;
    return value;
}
