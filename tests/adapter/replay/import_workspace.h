// A workplace for running the import as the program runs it: a child nexal-dap with its own
// working folder, temporary folder and state folder (where the import keeps its notes), archives
// made by independent tools (7-Zip, QuaZip), and the derived password worked out with OpenSSL.
#pragma once

#include "support/temp_dir.h"

#include <QJsonObject>

#include <csignal>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace replaytest {

struct Entry {
    std::string name;
    std::string bytes;
};

// What the import says when it is cancelled.
inline constexpr char kCancelled[] =
    "replay import: cancelled; the import stops and keeps nothing\n";

bool Exists(const std::string& path);

// Why text is not what the program may print (empty when it is): valid UTF-8, no control
// character but the line feed that ends each line (no C0, DEL or C1 character, no line or
// paragraph separator), and, with a prefix, every line one message that begins with it.
std::string NotPlain(const std::string& text, const std::string& prefix = std::string());

// Gives the folder and everything in it to the user uid (and the group of that number).
void ChownTree(const std::string& folder, uid_t uid);

// Every file under folder with its bytes, and every folder and link: what must stay as it was.
std::string Contents(const std::string& folder);
// The same named from the folder itself, wherever it is (a folder moved keeps its Inside).
std::string Inside(const std::string& folder);

// The recorded log of the fixture archive, and the rest of its entries.
const std::string& FixtureLog();
std::vector<Entry> FixtureEntries(const std::string& version = "11.4.7.201901011200");

// The built-in passwords, as archives made for the import use them.
extern const char kDefaultPassword[];
extern const char kFallbackPassword[];
// Hex MD5 of base and the log's size, then six times hex SHA-512.
std::string DerivedPassword(const std::string& base, std::size_t logSize);

// A log of about lines lines as a recorder writes them (CRLF): steps of a main function, each
// changing a variable, and a call of another function every tenth step.
std::string GeneratedLog(int lines);

struct ImportRun {
    int exitCode = -1;
    bool killed = false; // ended by SIGKILL
    std::string out;
    std::string err;
    long peakRssKiB = 0; // the import's own peak resident set (nexal-peak-rss)
    double secondsAfterSignal = -1; // from the signal to the end (RunAndStop), -1: not signalled
    double secondsToText = -1;      // from the start to the text RunAndStop waits for, -1: never
};

class ImportWorkspace {
public:
    // workName: the name of the working folder the import runs in.
    explicit ImportWorkspace(const std::string& workName = "work");

    // A zip archive made by 7-Zip (the entries written to a folder of their own first).
    std::string MakeZip(const std::string& name, const std::vector<Entry>& entries,
                        const std::string& password);
    // A zip archive made by QuaZip, entry names as given, byte for byte (no password); stored:
    // without compression, so that entries of the same sizes make archives of the same size.
    std::string MakeRawZip(const std::string& name, const std::vector<Entry>& entries,
                           bool stored = false);
    // A 7z archive made by libarchive's writer, entry names as given (UTF-8, which the archive
    // stores in UTF-16).
    std::string MakeRaw7z(const std::string& name, const std::vector<Entry>& entries);
    // The same with entries too large to hold: each is written from its generator, which fills
    // the buffer it is given and returns how many bytes it put there (0 at the end).
    using Generator = std::function<std::size_t(char* buffer, std::size_t size)>;
    std::string MakeStreamedZip(const std::string& name,
                                const std::vector<std::pair<std::string, Generator>>& entries);

    // nexal-dap with the arguments, run in the working folder with the given settings (an empty
    // value unsets one).
    ImportRun Run(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& settings = {});
    // The same, sent the signal as soon as its standard error holds stopAfter (no peak
    // measured); signal 0: none, the run only timed to that text.
    ImportRun RunAndStop(const std::vector<std::string>& args, const std::string& stopAfter,
                         int signal = SIGTERM,
                         const std::vector<std::pair<std::string, std::string>>& settings = {});

    // The same in another working folder.
    ImportRun RunIn(const std::string& folder, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& settings = {});

    // nexal-dap with the arguments, run by the wrapper command (a tracer) in the working folder.
    ImportRun RunUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& settings = {});

    // What every run on an existing archive prints first.
    std::string PathLines() const;
    std::vector<std::string> DatabaseFolders() const;
    QJsonObject Map() const;

    std::string At(const std::string& name) const { return dir_.File(name); }
    const std::string& Work() const { return work_; }
    const std::string& Temp() const { return temp_; }
    // The state folder its runs get (XDG_STATE_HOME), and the import's notes' folder in it.
    std::string State() const { return dir_.File("state"); }
    std::string Notes() const { return State() + "/nexal-dap"; }

private:
    ImportRun Execute(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& settings,
                      const std::string& stopAfter, int signal,
                      const std::vector<std::string>& wrapper = {},
                      const std::string& folder = std::string());

    testsupport::TempDir dir_;
    std::string work_;
    std::string temp_;
};

// The database the replay's launch opens for archive in the working folder, with the temporary
// folder whose imports made it (TMPDIR; none: unset), checked to open as a replay (its path's
// bytes); empty, with why, when none.
std::string Launched(const std::string& working, const std::optional<std::string>& temporary,
                     const std::string& archive, std::string* why);

// The rows of the fixture archive's database, table by table, against those worked out by hand.
void ExpectFixtureRows(const std::string& databasePath);

} // namespace replaytest
