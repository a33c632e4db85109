/*
 * Builds the --help text from the option table and a table of environment settings. UsageText
 * first sizes a help column from the longest option synopsis. It then writes one usage line per
 * mode with UsageLine and Fill, the description, and one Section per mode whose options
 * ListedUnder selects. The settings and the closing notes on logging and exit status come last.
 * Fill wraps word lists at kWidth and gives every paragraph its layout, and Words splits help
 * strings into the lists it wraps.
 */
#include "adapter/entry/usage.h"

#include "adapter/entry/options.h"

#include <algorithm>
#include <cstring>

namespace {

// Fill breaks a line before any item that would pass this column; a single item longer than that
// is still written whole.
constexpr std::size_t kWidth = 79;

// --help lists the settings in this order, and SettingTable hands out the same vector.
const std::vector<SettingHelp> kSettings = {
    {"HOME", "The home folder that holds the key folder .durizev (unset: the home the user "
             "database names)."},
    {"NEXAL_SYSTEM_KEY_FILE", "A PEM file with the system key pair that protects the key folder "
                              "(default: the pair built into the program)."},
    {"NEXAL_TLS_PASSPHRASE", "The pass phrase of encrypted TLS key files, and a PKCS#11 token's "
                             "PIN (default: lobu, never tried as a PIN)."},
    {"NEXAL_TLS_CA_FILE", "A PEM file of the CA certificates to trust instead of the system's."},
    {"NEXAL_TLS_VERIFY", "0, off, no or false: do not check the TLS server's certificate."},
    {"NEXAL_CERT_STORE", "The root folder of the certificate stores."},
    {"NEXAL_OS_CODE", "The operating-system code the handshake sends, 0 to 255 (default 26)."},
    {"NEXAL_CONNECT_TIMEOUT",
     "Seconds that reaching the server may take before a launch fails: the name's resolution, "
     "the TCP connection and the TLS handshake, each (default 10)."},
    {"NEXAL_ANSWER_TIMEOUT",
     "Seconds the server may take for each answer a launch waits for: the answer to the hello "
     "and the session's first information (default 15). A running program may be silent as "
     "long as it likes."},
    {"NEXAL_DRIVE_A ... NEXAL_DRIVE_Z",
     "The folder a drive letter stands for, and all the server's file commands can reach on it "
     "(C: is $XDG_DATA_HOME/nexal-dap/drive-c, else ~/.local/share/nexal-dap/drive-c, unless "
     "set; / for the whole disk; other letters are refused unless set)."},
    {"NEXAL_SERVER_FILES", "off, 0, no or false: every file command of the server is refused."},
    {"NEXAL_CLIENT_NAMESPACE",
     "off, 0, no or false: start the client program without a PID namespace of its own (what it "
     "starts may then outlive the session)."},
    {"NEXAL_DEVICE_LPT1 ... LPT6, NEXAL_DEVICE_COM1 ... COM6",
     "The device node a printer or serial port name stands for."},
    {"NEXAL_REPLAY_DEFAULT_PASSWORD", "The base of a replay archive's password when --password "
                                      "is not given (default: built in)."},
    {"NEXAL_REPLAY_PASSWORD_FILE", "A file whose first line is the base of a replay archive's "
                                   "password, as --password-file."},
    {"NEXAL_REPLAY_MAX_ENTRIES", "The most entries an import extracts (default 1000)."},
    {"NEXAL_REPLAY_MAX_ENTRY_DEPTH",
     "The most levels of an extracted entry's name, folders and itself (default 64)."},
    {"NEXAL_REPLAY_MAX_ENTRY_BYTES", "The most bytes of one extracted entry (default 4 GiB)."},
    {"NEXAL_REPLAY_MAX_TOTAL_BYTES", "The most bytes an import extracts in all (default 8 GiB)."},
    {"NEXAL_REPLAY_MAX_VERSION_BYTES", "The most bytes read of VERSION.TXT (default 4096)."},
    {"NEXAL_REPLAY_MAX_INFO_BYTES", "The most bytes read of EXECUTIONSINFO.TXT (default 1 MiB)."},
    {"NEXAL_REPLAY_MAX_LINE_BYTES", "The longest log line an import takes (default 16 MiB)."},
    {"NEXAL_REPLAY_MAX_HELD_BYTES",
     "The most bytes of log lines held before the next timed line (default 32 MiB)."},
    {"NEXAL_REPLAY_MAX_MEMORY", "The most an import's memory may grow (default 1 GiB)."},
    {"NEXAL_REPLAY_FALLBACK_PASSWORD", "The password a replay archive is tried with when the "
                                       "derived one fails (default: built in)."},
    {"NEXAL_CONTAINER_KEY", "14 hexadecimal digits: the key that scrambles the password stored in "
                            "a multi-file container (default 59425A9C3ED127)."},
    {"TMPDIR", "The folder of temporary files and of the replay databases (default /tmp)."},
    {"XDG_STATE_HOME", "The folder whose nexal-dap folder holds the notes a replay import keeps "
                       "of what it makes until it is done (default ~/.local/state)."},
    {"LANGUAGE, LC_ALL, LC_MESSAGES, LANG",
     "The first one set picks the language the server is told: es, pt, else English."},
};

// Splits on single blanks only. Runs of blanks give empty pieces, which are dropped, so "a  b"
// yields two words and a trailing blank adds none.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The items filled into lines of kWidth, a blank between two on a line; every line but the first
// starts with indent blanks, the first continues the line already begun (used columns wide).
void Fill(std::string& out, const std::vector<std::string>& items, std::size_t used,
          std::size_t indent) {
    std::size_t column = used;
    bool first = true;
    for (const std::string& item : items) {
        // The first item never wraps, even when the begun line is already full. Example: at column
        // 75 a four-letter word would end at 80, past kWidth, so it starts a new line after indent
        // blanks.
        if (!first && column + 1 + item.size() > kWidth) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += item;
        column += item.size();
        first = false;
    }
    // Every call ends its output with a line feed, even with no items.
    out += '\n';
}

void Fill(std::string& out, const char* text, std::size_t used, std::size_t indent) {
    Fill(out, Words(text), used, indent);
}

// Gives the name and the value placeholder, as "--port N"; a switch has a null value and shows its
// name alone.
std::string Synopsis(const OptionSpec& spec) {
    std::string text = spec.name;
    if (spec.value != nullptr) text += std::string(" ") + spec.value;
    return text;
}

// One usage line: the program, the option that picks the mode, the required options, then the
// others in brackets.
std::vector<std::string> UsageLine(const char* program, RunMode mode, unsigned mask) {
    // The program name is the first item, so it is never wrapped away from "Usage: ".
    std::vector<std::string> items{program};
    for (const OptionSpec& spec : OptionTable()) {
        // Adapter is the picks value of ordinary options, so this guard keeps them from being
        // listed as mode selectors; the adapter's line starts with no selecting option.
        if (spec.picks == mode && mode != RunMode::Adapter) items.push_back(Synopsis(spec));
    }
    for (const OptionSpec& spec : OptionTable()) {
        // picks == Adapter leaves out --help, -h and --version, which carry every mode bit but
        // select a mode of their own.
        if ((spec.modes & mask) != 0 && spec.picks == RunMode::Adapter && spec.required)
            items.push_back(Synopsis(spec));
    }
    for (const OptionSpec& spec : OptionTable()) {
        if ((spec.modes & mask) != 0 && spec.picks == RunMode::Adapter && !spec.required)
            items.push_back("[" + Synopsis(spec) + "]");
    }
    return items;
}

// A titled list of the options that keep admits, their help beside them from the column on.
template <typename Keep>
void Section(std::string& out, const char* title, std::size_t column, Keep keep) {
    out += '\n';
    out += title;
    out += '\n';
    for (const OptionSpec& spec : OptionTable()) {
        if (!keep(spec)) continue;
        std::string head = "  " + Synopsis(spec);
        // Help starts at column, and a synopsis that reaches it gets one blank instead. With the
        // shown table the longest synopsis, "--importORXReplay ARCHIVE", has 25 characters, so
        // column is 29. Its head "  --importORXReplay ARCHIVE" has 27 and is padded with two
        // blanks.
        head.append(column > head.size() ? column - head.size() : 1, ' ');
        out += head;
        // Continuation lines of the help are indented to column, so each option's help stays in
        // one block.
        Fill(out, spec.help, head.size(), column);
    }
}

// An option of some modes but not all is listed under the first mode it belongs to.
auto ListedUnder(unsigned mask) {
    return [mask](const OptionSpec& spec) {
        // ~modes + 1 is the two's complement of modes, and modes & -modes keeps only the lowest
        // set bit. For --log-file, kInAdapter | kInImport is 3 and gives kInAdapter, so it appears
        // in the adapter's section only. Options of every mode are excluded here and go to the
        // Help section.
        return spec.modes != kInEveryMode && (spec.modes & (~spec.modes + 1)) == mask;
    };
}

} // namespace

const std::vector<SettingHelp>& SettingTable() {
    return kSettings;
}

std::string UsageText() {
    // Four past the longest synopsis leaves the two blanks of indent and at least two before the
    // help.
    std::size_t column = 0;
    for (const OptionSpec& spec : OptionTable())
        column = std::max(column, Synopsis(spec).size() + 4);

    std::string out;
    const char* const program = "nexal-dap";
    // Continuation of usage lines starts under the first word after the program: 7 + 9 + 1 = 17
    // columns.
    const std::size_t indent = std::strlen("Usage: ") + std::strlen(program) + 1;
    const std::pair<RunMode, unsigned> modes[] = {{RunMode::Adapter, kInAdapter},
                                                  {RunMode::Import, kInImport},
                                                  {RunMode::MakeToken, kInMakeToken}};
    for (const auto& [mode, mask] : modes) {
        // Only the first usage line carries "Usage: "; the others start with seven blanks of the
        // same width, which is why Fill is told 7 columns are used.
        out += mode == RunMode::Adapter ? "Usage: " : "       ";
        Fill(out, UsageLine(program, mode, mask), 7, indent);
    }
    out += "       ";
    out += program;
    out += " --help | --version\n\n";

    // A used column of 0 and an indent of 0 give a plain paragraph wrapped at kWidth.
    Fill(out,
         "The debug adapter for Nexal programs run by the Valdane server. An IDE starts it and "
         "speaks the Debug Adapter Protocol on its standard input and output; a launch "
         "configuration names the program, the client and a connection token (see the launch "
         "arguments in README.md). Options take their value after a blank or an equals sign "
         "(--port=4711); a value that begins with - needs the equals sign.",
         0, 0);

    Section(out, "The debug adapter (the default):", column, ListedUnder(kInAdapter));
    Section(out, "The replay import:", column, ListedUnder(kInImport));
    Section(out, "Connection tokens:", column, ListedUnder(kInMakeToken));
    // Only the options of every mode, --help, -h and --version, land here.
    Section(out, "Help:", column,
            [](const OptionSpec& spec) { return spec.modes == kInEveryMode; });

    out += "\nSettings (environment variables; an empty value counts as unset):\n";
    for (const SettingHelp& setting : kSettings) {
        out += "  ";
        out += setting.name;
        out += '\n';
        // The setting's name stands alone on its line, and its help follows below at six blanks,
        // wrapped at the same six.
        out.append(6, ' ');
        Fill(out, setting.help, 6, 6);
    }

    out += '\n';
    Fill(out,
         "The log: only the file named by --log-file receives it. Standard output carries the "
         "DAP stream and nothing else; standard error stays quiet unless the start fails. A "
         "crash writes core_<thread>.dmp beside the executable. The import prints its texts on "
         "standard output and its progress on standard error.",
         0, 0);
    out += '\n';
    Fill(out,
         "Exit status: 0 when done (the adapter: when its input ends or its socket's client "
         "leaves), 1 when the import or --make-token fails, the port or socket cannot be "
         "listened on now, or standard output is closed where the run writes to it (the adapter "
         "on standard input, --help, --version, --make-token), 2 for a wrong command line or a "
         "--socket PATH that is refused for what it names or holds (a folder that cannot be made "
         "included).",
         0, 0);
    return out;
}
