/*
 * Test helpers for the replay import: they build archives of several kinds in a scratch folder,
 * run the program under test on them as a child process, and inspect what it leaves behind.
 * ImportWorkspace owns a scratch directory dir_ that holds a work folder and a tmp folder. The
 * Make methods write archives into dir_, and every Run variant goes through Execute, which starts
 * the program in the work folder with TMPDIR and XDG_STATE_HOME pointed into the workspace.
 * PathLines, DatabaseFolders and Map then read the results. Free functions supply the fixture log
 * and entries, a generated log of any length, the rows the fixture must produce, password
 * derivation, and text and folder listings.
 */
#include "import_workspace.h"

#include "support/run_program.h"
#include "support/scoped_env.h"

#include "adapter/replay/replay_map.h"
#include "adapter/timetravel/replay_session.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTextCodec>
#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fcntl.h>
#include <locale.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

// Execute reads this to copy this process's environment into the child's.
extern char** environ;

namespace replaytest {

// access with F_OK follows links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Returns an empty string when text passes every check, and otherwise a sentence naming the first
// fault found. The text must be whole UTF-8, must end in a newline unless it is empty, must hold
// no control character other than newline, and every line must start with prefix.
std::string NotPlain(const std::string& text, const std::string& prefix) {
    QTextCodec::ConverterState state;
    const QString decoded = QTextCodec::codecForName("UTF-8")->toUnicode(
        text.data(), static_cast<int>(text.size()), &state);
    // remainingChars is nonzero when the text stops partway through a multi-byte sequence.
    if (state.invalidChars != 0 || state.remainingChars != 0) return "it is not UTF-8";
    // This check also lets the prefix loop below end: with a final newline, the last find lands on
    // it and at becomes text.size().
    if (!text.empty() && text.back() != '\n') return "its last line has no end";
    for (const QChar c : decoded) {
        const ushort u = c.unicode();
        // These are the bidirectional marks, embeddings, overrides and isolates, which can change
        // how a line is displayed without changing its bytes.
        const bool reorders = u == 0x061C || u == 0x200E || u == 0x200F ||
                              (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        // Tab and carriage return fall under u < 0x20 too. For example, ESC (0x1b) is reported as
        // U+001b, padded to four hex digits.
        if ((u < 0x20 && u != '\n') || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029 ||
            reorders)
            return "it holds the control character U+" +
                   QString::number(u, 16).rightJustified(4, '0').toStdString();
    }
    // at moves to the character after each newline. For "ab\ncd\n" the loop checks offsets 0 and
    // 3, then stops at 6.
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        if (text.compare(at, prefix.size(), prefix) != 0)
            return "a line does not begin with \"" + prefix + "\": " +
                   text.substr(at, text.find('\n', at) - at);
    return {};
}

// Sets both owner and group to uid, using lchown so that links themselves change and their targets
// do not. The iterator does not descend through directory links, and every return value is
// ignored.
void ChownTree(const std::string& folder, uid_t uid) {
    ::lchown(folder.c_str(), uid, uid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ::lchown(entry.path().c_str(), uid, uid);
}

// Runs the import the way a launch would, from working with TMPDIR set from temporary, then checks
// that a replay session opens on the result. Returns the database path, or an empty string with
// the reason in *why.
std::string Launched(const std::string& working, const std::optional<std::string>& temporary,
                     const std::string& archive, std::string* why) {
    testsupport::ScopedEnv tmp("TMPDIR", temporary);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(working));
    // As the launch finds it: the folder checked, held, and the database read through it.
    platform::HeldFolder folder;
    const QString database =
        replay::ImportedDatabase(QString::fromStdString(archive), why, &folder);
    // The previous folder is restored before any early return, so a failed import leaves the
    // test's working folder as it was.
    QDir::setCurrent(previous);
    if (database.isEmpty()) return {};
    QString error;
    // The session is opened through the held folder's descriptor rather than by path. Its own
    // failure text replaces *why.
    if (timetravel::ReplaySession::OpenIn(folder.fd(), "tmp.rpl", database, nullptr, &error) ==
        nullptr) {
        *why = error.toStdString();
        return {};
    }
    // encodeName gives the path's bytes in the local file-name encoding, so a std::string path
    // matches what is on disk.
    return QFile::encodeName(database).toStdString();
}

// Lists a tree recursively, sorted by name and including hidden entries, as one line per entry:
// "path/" for a folder, followed by its contents; "path (link)" for a link, which is not followed;
// and "path: bytes" for a file.
std::string Contents(const std::string& folder) {
    std::string contents;
    const QDir dir(QString::fromStdString(folder));
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name)) {
        const std::string path = folder + "/" + name.toStdString();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        // For example, folder /w holding folder a with file b that contains x gives
        // "/w/a/\n/w/a/b: x\n".
        contents += path + (S_ISDIR(st.st_mode)  ? "/\n" + Contents(path)
                            : S_ISLNK(st.st_mode) ? " (link)\n"
                                                  : ": " + testsupport::ReadFile(path) + "\n");
    }
    return contents;
}

// Gives the listing from Contents with every "folder/" removed, so results from different scratch
// folders compare equal. Occurrences inside file bytes are removed too.
std::string Inside(const std::string& folder) {
    std::string contents = Contents(folder);
    const std::string prefix = folder + "/";
    // Each pass restarts the search from the start. "/w/a/\n/w/a/b: x\n" with folder /w becomes
    // "a/\na/b: x\n".
    for (std::size_t at; (at = contents.find(prefix)) != std::string::npos;)
        contents.erase(at, prefix.size());
    return contents;
}

const char kDefaultPassword[] = "F7zYx0GYJuegX7UrvWWj5GiB7jkFKIMoXQKizDbNV321QWeUffz6LuRTyYsZbzhh";
const char kFallbackPassword[] =
    "zLTNnf6jIyxxgduLOQJYsNQitpmelTGmEXwRqHMyT2f0uozPtYPDNMGW9xOXIlGF7B1yWA4IYwOVvMmJjp85mF2Lv"
    "NS6NvmQReMy8tH1fgsl8BRWnsW3kMgPu2oZj6BQqXWLSeqSJsp5fyw7QGrmnqnzQoNkfHqddhUE09fJO6O25qHK"
    "vDmqx9gBYcvVUIhZZbfccHZepvdd0XbpztH7LP3ZHRqP2uOOIlqcaGCjQxShxjwKZBhHX7nPeaxp68Nh";

// The recording that ExpectFixtureRows checks, with CRLF line ends. Its stamps sit 0, 5, 10, 20
// and 30 ms after the first, and the last offset equals recordingEnd minus recordingStart in
// FixtureEntries.
const std::string& FixtureLog() {
    static const std::string log = "<Push>U_MAIN\r\n"
                                   "<10:00:00:000> PROG.NXS-10-01/01/2019 09:00:00\r\n"
                                   "nTotal (N) (4) = 10\r\n"
                                   "pGlobal (C) (1) = \"g\"\r\n"
                                   "aItens (A) (4) -> ARRAY (2)\r\n"
                                   "aItens (A) (4)[1] -> C (1) [A]\r\n"
                                   "aItens (A) (4)[2] -> N (2) [5]\r\n"
                                   "\r\n"
                                   "oCli (O) (2) -> OBJECT (1)\r\n"
                                   "oCli (O) (2):NOME -> C (3) [ANA]\r\n"
                                   "<10:00:00:005> PROG.NXS-11-01/01/2019 09:00:00\r\n"
                                   "<Push>CALC\r\n"
                                   "nRes (N) (4) = 42\r\n"
                                   "<10:00:00:010> LIB.NXS-20-02/01/2019\r\n"
                                   "<Pop>CALC\r\n"
                                   "<10:00:00:020> LIB.NXS-21-02/01/2019\r\n"
                                   "<RETURN> [E]nRes (N) (4)\r\n"
                                   "nTot (N) (4) [RF]\r\n"
                                   "nRef (N) (4) = [E]@nTotal (N) (4)\r\n"
                                   "<OutScope>pGlobal (C) (1)\r\n"
                                   "<10:00:00:030> PROG.NXS-12-01/01/2019 09:00:00\r\n";
    return log;
}

// The three files of a minimal recording, with the version text chosen by the caller. The alias is
// written in UTF-8, yet each of its two-byte sequences appears as a single byte in the EXECUTION
// row that ExpectFixtureRows expects.
std::vector<Entry> FixtureEntries(const std::string& version) {
    return {{"VERSION.TXT", version},
            {"EXECUTIONSINFO.TXT",
             "{\"replayVersion\":\"1.0\",\n\"e1\":{\"id\":7,\"recordingStart\":1546336800000,"
             "\"recordingEnd\":1546336800030,\"Alias\":\"grava\xC3\xA7\xC3\xA3o\","
             "\"serverBuild\":\"7.00.170117A\",\"startProgram\":\"PEDIDOS\"}}\n"},
            {"orxreplay.log", FixtureLog()}};
}

namespace {

// Digests text with md and writes each byte as two lowercase hex digits; byte 0xa3 gives "a3",
// from the high nibble 10 and the low nibble 3.
std::string Hex(const EVP_MD* md, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

} // namespace

// MD5 of base followed by the decimal log size, then SHA-512 applied six times to the previous hex
// text. The result is always 128 hex characters. For base "x" and size 42, the first digest is
// taken of "x42".
std::string DerivedPassword(const std::string& base, std::size_t logSize) {
    std::string password = Hex(EVP_md5(), base + std::to_string(logSize));
    for (int i = 0; i < 6; ++i)
        password = Hex(EVP_sha512(), password);
    return password;
}

// dir_ is listed before work_ and temp_, which are built from it. mkdir's result is ignored, so a
// folder that already exists is kept.
ImportWorkspace::ImportWorkspace(const std::string& workName)
    : work_(dir_.File(workName)), temp_(dir_.File("tmp")) {
    ::mkdir(work_.c_str(), 0700);
    ::mkdir(temp_.c_str(), 0700);
}

// Writes each entry as a file under src-name, then has 7zz pack them from that folder. The archive
// is named ../name, so it lands in dir_ with entry names relative to the source folder. An empty
// password means no encryption.
std::string ImportWorkspace::MakeZip(const std::string& name, const std::vector<Entry>& entries,
                                     const std::string& password) {
    const std::string source = dir_.File("src-" + name);
    ::mkdir(source.c_str(), 0700);
    std::vector<std::string> args = {"7zz", "a", "-tzip", "-bd", "-y", "../" + name};
    if (!password.empty()) args.push_back("-p" + password);
    for (const Entry& e : entries) {
        testsupport::WriteFile(source + "/" + e.name, e.bytes);
        args.push_back(e.name);
    }
    std::string output;
    // A nonzero exit fails the test with 7zz's output, but the path is still returned.
    EXPECT_EQ(testsupport::RunProgram(args, &output, source), 0) << output;
    return dir_.File(name);
}

// Builds a zip through QuaZip with the entry names given byte for byte, so tests can feed names
// that are not UTF-8. With stored set, data is written uncompressed (method 0); otherwise it is
// deflated.
std::string ImportWorkspace::MakeRawZip(const std::string& name, const std::vector<Entry>& entries,
                                        bool stored) {
    QuaZip zip(QString::fromStdString(dir_.File(name)));
    // Each byte a character and back: a name that is no UTF-8 keeps its bytes.
    zip.setFileNameCodec("ISO-8859-1");
    EXPECT_TRUE(zip.open(QuaZip::mdCreate));
    for (const Entry& e : entries) {
        QuaZipFile file(&zip);
        const QString entry = QString::fromLatin1(e.name.data(), static_cast<int>(e.name.size()));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry), nullptr, 0,
                              stored ? 0 : Z_DEFLATED));
        file.write(e.bytes.data(), static_cast<qint64>(e.bytes.size()));
        file.close();
    }
    zip.close();
    return dir_.File(name);
}

std::string ImportWorkspace::MakeRaw7z(const std::string& name, const std::vector<Entry>& entries) {
    // The names are UTF-8, which the writer stores as UTF-16 only in a locale of that encoding
    // (in the C locale it drops what is not ASCII).
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    // uselocale changes only this thread's locale. If C.UTF-8 is missing, the archive is written
    // in the current locale.
    const locale_t previous = utf8 != nullptr ? ::uselocale(utf8) : nullptr;
    // Writes a 7z archive through libarchive, one regular file of mode 0600 per entry.
    struct archive* a = archive_write_new();
    EXPECT_EQ(archive_write_set_format_7zip(a), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open_filename(a, dir_.File(name).c_str()), ARCHIVE_OK);
    // One entry object is reused, cleared before each file, and freed after the loop.
    struct archive_entry* e = archive_entry_new();
    for (const Entry& entry : entries) {
        archive_entry_clear(e);
        archive_entry_copy_pathname(e, entry.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0600);
        // The declared size is checked against the count that archive_write_data reports as
        // written.
        archive_entry_set_size(e, static_cast<la_int64_t>(entry.bytes.size()));
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << entry.name;
        EXPECT_EQ(archive_write_data(a, entry.bytes.data(), entry.bytes.size()),
                  static_cast<la_ssize_t>(entry.bytes.size()));
    }
    archive_entry_free(e);
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    if (utf8 != nullptr) {
        ::uselocale(previous);
        ::freelocale(utf8);
    }
    return dir_.File(name);
}

// Builds a zip whose entries come from generators, so very large entries never have to be held in
// memory whole.
std::string
ImportWorkspace::MakeStreamedZip(const std::string& name,
                                 const std::vector<std::pair<std::string, Generator>>& entries) {
    QuaZip zip(QString::fromStdString(dir_.File(name)));
    EXPECT_TRUE(zip.open(QuaZip::mdCreate));
    // One 1 MiB buffer is shared by all entries.
    std::vector<char> buffer(1 << 20);
    for (const auto& [entry, generate] : entries) {
        QuaZipFile file(&zip);
        // The fastest level: a hostile archive is mostly one byte repeated.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromStdString(entry)),
                              nullptr, 0, Z_DEFLATED, 1));
        // A generator fills up to the given count of bytes and returns how many it wrote;
        // returning 0 ends that entry.
        for (std::size_t n; (n = generate(buffer.data(), buffer.size())) > 0;)
            file.write(buffer.data(), static_cast<qint64>(n));
        file.close();
    }
    zip.close();
    return dir_.File(name);
}

// Builds a log of at least lines lines. After the opening line, each step adds two lines, and
// every tenth step adds four more for a CALC call. The loop stops once the count reaches lines, so
// it can go over by up to five. For lines = 10: 1, then 7 after step 0, 9 after step 1, and 11
// after step 2.
std::string GeneratedLog(int lines) {
    std::string log = "<Push>U_MAIN\r\n";
    char line[128];
    for (int step = 0, written = 1; written < lines; ++step) {
        // The millisecond field counts steps, and seconds advance every 1000 steps. The minute
        // stays 00, so stamps repeat after 60000 steps. Source lines cycle from 10 to 59.
        const int ms = step % 1000;
        const int s = step / 1000 % 60;
        std::snprintf(line, sizeof line,
                      "<10:00:%02d:%03d> PROG.NXS-%d-01/01/2019 09:00:00\r\n"
                      "nTotal (N) (4) = %d\r\n",
                      s, ms, 10 + step % 50, step);
        log += line;
        written += 2;
        if (step % 10 == 0) {
            std::snprintf(line, sizeof line,
                          "<Push>CALC\r\n<10:00:%02d:%03d> LIB.NXS-20-02/01/2019\r\n"
                          "nRes (N) (4) = %d\r\n<Pop>CALC\r\n",
                          s, ms, step);
            log += line;
            written += 4;
        }
    }
    return log;
}

// Runs in the work folder with the peak-memory wrapper and no signal.
ImportRun ImportWorkspace::Run(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& settings) {
    return Execute(args, settings, "", 0);
}

// Like Run, but the child starts in folder instead of the work folder.
ImportRun ImportWorkspace::RunIn(const std::string& folder, const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& settings) {
    return Execute(args, settings, "", 0, {}, folder);
}

// The wrapper command runs the program in place of the peak-memory wrapper, so peakRssKiB comes
// from whatever run.peak already holds.
ImportRun ImportWorkspace::RunUnder(const std::vector<std::string>& wrapper,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& settings) {
    return Execute(args, settings, "", 0, wrapper);
}

// Waits until stopAfter appears on the child's stderr, then sends it signal; a signal of 0 only
// measures the time until the text appears.
ImportRun ImportWorkspace::RunAndStop(const std::vector<std::string>& args,
                                      const std::string& stopAfter, int signal,
                                      const std::vector<std::pair<std::string, std::string>>& settings) {
    return Execute(args, settings, stopAfter, signal);
}

// Starts the program with a fixed environment and working folder, sends its output to files,
// optionally stops it, and gathers its exit state, peak memory and output into an ImportRun. Any
// failure to start or wait adds a test failure and returns a mostly empty run.
ImportRun ImportWorkspace::Execute(const std::vector<std::string>& args,
                                   const std::vector<std::pair<std::string, std::string>>& settings,
                                   const std::string& stopAfter, int signal,
                                   const std::vector<std::string>& wrapper,
                                   const std::string& folder) {
    // The environment of this process with the workspace's folders and the given settings.
    std::map<std::string, std::string> env;
    // Entries without "=" are dropped. A repeated name keeps its last value.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    env["TMPDIR"] = temp_;
    env["XDG_STATE_HOME"] = State();
    env["TZ"] = "UTC";
    // Removed so that values inherited from the shell cannot change which passwords the run tries;
    // settings can add them back.
    env.erase("NEXAL_REPLAY_DEFAULT_PASSWORD");
    env.erase("NEXAL_REPLAY_FALLBACK_PASSWORD");
    // An empty value removes the variable rather than setting it empty.
    for (const auto& [name, value] : settings) {
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    }
    // envp points into envText's strings, so envText must not change until the spawn is done. The
    // map keeps the child's environment sorted by name.
    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Measured from a small parent: the child's peak would count this process's memory. A run
    // to be stopped gets the signal itself.
    const std::string peakFile = dir_.File("run.peak");
    std::vector<std::string> argText = {NEXAL_PEAK_RSS, peakFile, NEXAL_DAP};
    // A run to be stopped has no wrapper in front, so the pid that gets the signal is the
    // program's own.
    if (!stopAfter.empty()) argText = {NEXAL_DAP};
    // A wrapper overrides both layouts above, including one set up for a stop.
    if (!wrapper.empty()) {
        argText = wrapper;
        argText.push_back(NEXAL_DAP);
    }
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Its output goes to files, read once it has ended, so that nothing waits on a full pipe.
    const std::string outFile = dir_.File("run.out");
    const std::string errFile = dir_.File("run.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null, so a child that reads it sees end of file instead of blocking.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The child starts in folder when one is given, and in the work folder otherwise.
    posix_spawn_file_actions_addchdir_np(&actions,
                                         folder.empty() ? work_.c_str() : folder.c_str());
    pid_t pid = -1;
    ImportRun run;
    // posix_spawnp searches PATH for argv[0] when it has no slash.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "nexal-dap could not be started";
        return run;
    }
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    std::chrono::steady_clock::time_point signalled;
    if (!stopAfter.empty()) {
        // Polled for up to two minutes; a run that ends before it shows the text is not
        // signalled.
        for (int i = 0; i < 12000 && !ended; ++i) {
            // The whole stderr file is reread on every poll, at most 12000 times 10 ms.
            if (testsupport::ReadFile(errFile).find(stopAfter) != std::string::npos) {
                run.secondsToText = std::chrono::duration<double>(
                                        std::chrono::steady_clock::now() - started)
                                        .count();
                break;
            }
            // If the child has already ended, it is reaped here, so the blocking wait below is
            // skipped.
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) ::usleep(10000);
        }
        // A child that ended first, or a signal of 0, means no signal is sent.
        if (!ended && signal != 0) {
            signalled = std::chrono::steady_clock::now();
            ::kill(pid, signal);
        }
    }
    // The tests' own time-out ends a run that never does.
    if (!ended && ::waitpid(pid, &status, 0) != pid) {
        // The child cannot be waited for, so its output and peak memory are not read.
        ADD_FAILURE() << "the import could not be waited for";
        return run;
    }
    // Measured only for a run that was signalled: the time from kill to the end of waitpid.
    if (!stopAfter.empty() && !ended && signal != 0)
        run.secondsAfterSignal =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // killed is true only for SIGKILL; any other fatal signal just makes exitCode -1.
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // An exit code of 128 or more is reported as -1, as is a signal.
    run.exitCode = WIFEXITED(status) && WEXITSTATUS(status) < 128 ? WEXITSTATUS(status) : -1;
    // atol gives 0 when run.peak is missing or empty.
    run.peakRssKiB = std::atol(testsupport::ReadFile(peakFile).c_str());
    run.out = testsupport::ReadFile(outFile);
    run.err = testsupport::ReadFile(errFile);
    return run;
}

// The work folder and its .orxreplay folder, each on its own line; a work folder of /d/w gives
// "/d/w\n/d/w/.orxreplay\n".
std::string ImportWorkspace::PathLines() const { return work_ + "\n" + work_ + "/.orxreplay\n"; }

// The full paths of the subfolders of tmp, sorted by name.
std::vector<std::string> ImportWorkspace::DatabaseFolders() const {
    std::vector<std::string> folders;
    for (const QString& name : QDir(QString::fromStdString(temp_)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders.push_back(temp_ + "/" + name.toStdString());
    return folders;
}

// The JSON object in .orxreplay/.dbmap. A file that cannot be opened, or text that is not a JSON
// object, gives an empty object.
QJsonObject ImportWorkspace::Map() const {
    QFile file(QString::fromStdString(work_ + "/.orxreplay/.dbmap"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs sql and returns every row with every column as text, with SQL NULL written as "NULL". A
// statement that cannot be prepared fails the test and gives no rows. Stepping stops on the first
// result that is not a row, so an error partway through just ends the rows.
Rows Read(sqlite3* db, const std::string& sql) {
    Rows rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

} // namespace

// Compares every table that the import of FixtureEntries fills, row by row, against values worked
// out from FixtureLog. All values are compared as text, and ids start at 500.
void ExpectFixtureRows(const std::string& databasePath) {
    sqlite3* db = nullptr;
    // ASSERT returns from this function on failure, so nothing below runs without an open
    // database.
    ASSERT_EQ(sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // t0 plus a two-digit offset gives recordingStart plus that many milliseconds; t0 + "05" is
    // 1546336800005, the 10:00:00:005 line.
    const std::string t0 = "15463368000";
    const std::vector<std::pair<const char*, Rows>> tables = {
        {"EXECUTION",
         {{"7", "grava\xE7\xE3o", "", "", "", "", "1546336800030", "1546336800000", "1.0", "",
           "7.00.170117A", "", "PEDIDOS", ""}}},
        {"TARGET", {{"500", "1234", "7"}}},
        {"THREAD", {{"500", "500"}}},
        {"SOURCE", {{"500", "01/01/2019 09:00:00", "", "PROG.NXS"},
                    {"501", "02/01/2019", "", "LIB.NXS"}}},
        {"EXECUTION_SOURCE", {{"7", "500"}, {"7", "501"}}},
        {"STACK_FRAME", {{"500", "U_MAIN", "[PROG.NXS] U_MAIN", "500", "500"},
                         {"501", "CALC", "[LIB.NXS] CALC", "501", "500"}}},
        {"STACK_MOMENT", {{"500", "10", "0", "500", "500"}, {"501", "11", "0", "500", "501"},
                          {"502", "20", "0", "500", "502"}, {"503", "20", "1", "501", "502"},
                          {"504", "21", "0", "500", "503"}, {"505", "12", "0", "500", "504"}}},
        {"TIMELINE", {{"500", t0 + "00", "500", "500"}, {"501", t0 + "05", "501", "500"},
                      {"502", t0 + "10", "503", "500"}, {"503", t0 + "20", "504", "500"},
                      {"504", t0 + "30", "505", "500"}}},
        {"CONTEXT", {{"500", "U_MAIN"}, {"501", "2"}, {"502", "CALC"}}},
        {"VARIABLE", {{"500", "4", "nTotal", "0"}, {"501", "1", "pGlobal", "0"},
                      {"502", "4", "aItens", "0"}, {"503", "4", "aItens[1]", "1"},
                      {"504", "4", "aItens[2]", "1"}, {"505", "2", "oCli", "0"},
                      {"506", "2", "oCli:NOME", "1"}, {"507", "4", "nRes", "0"},
                      {"508", "4", "nTot", "0"}, {"509", "4", "nRef", "0"}}},
        {"VARIABLE_VALUE", {{"500", "N", "10"}, {"501", "C", "\"g\""},
                            {"502", "A", "{ size=2 }"}, {"503", "C", "A"}, {"504", "N", "5"},
                            {"505", "O", "[ size=1 ]"}, {"506", "C", "ANA"}, {"507", "N", "42"}}},
        {"VARIABLEMOMENTENTITY",
         {{"500", "500", "500", "500", "NULL", "NULL", "501", "501", "NULL"},
          {"501", "501", "501", "-1", "NULL", "NULL", "501", "501", "503"},
          {"502", "502", "502", "500", "NULL", "NULL", "501", "501", "NULL"},
          {"503", "503", "503", "500", "502", "NULL", "501", "501", "NULL"},
          {"504", "504", "504", "500", "502", "NULL", "501", "501", "NULL"},
          {"505", "505", "505", "501", "NULL", "NULL", "501", "501", "NULL"},
          {"506", "506", "506", "501", "505", "NULL", "501", "501", "NULL"},
          {"507", "507", "507", "502", "NULL", "NULL", "503", "502", "NULL"},
          {"508", "508", "NULL", "500", "NULL", "507", "505", "504", "NULL"},
          {"509", "509", "NULL", "500", "NULL", "500", "505", "504", "NULL"}}},
        {"ORX_SEQ", {{"CONTEXT_SEQ_COUNT", "502"}, {"SOURCE_SEQ_COUNT", "501"},
                     {"STACKFRAME_SEQ_COUNT", "501"}, {"STACKMOMENT_SEQ_COUNT", "505"},
                     {"TARGET_SEQ_COUNT", "500"}, {"THREAD_SEQ_COUNT", "500"},
                     {"TIMELINE_SEQ_COUNT", "504"}, {"VARIABLEMOMENT_SEQ_COUNT", "509"},
                     {"VARIABLEVALUE_SEQ_COUNT", "507"}, {"VARIABLE_SEQ_COUNT", "509"}}},
        // The steps a replay reads, with their levels, hit numbers and links, worked out by hand:
        // U_MAIN at 500, 501, 503, 504 and CALC at 502.
        {"REPLAY_STEP",
         {{"500", "0", "10", "500", "500", "1", "501", "NULL", "NULL", "NULL"},
          {"501", "0", "11", "500", "500", "1", "503", "NULL", "500", "NULL"},
          {"502", "1", "20", "501", "501", "1", "503", "503", "501", "501"},
          {"503", "0", "21", "500", "500", "1", "504", "NULL", "501", "NULL"},
          {"504", "0", "12", "500", "500", "1", "NULL", "NULL", "503", "NULL"}}},
        {"FUNCTION", {}},
        {"TABLE_KOVA", {}},
        {"TABLE_MEMBER", {}},
        {"TABLEMOMENTENTITY", {}},
    };
    // Sorting by the first two columns makes the order fixed, so whole tables can be compared at
    // once.
    for (const auto& [table, rows] : tables)
        EXPECT_EQ(Read(db, std::string("SELECT * FROM ") + table + " ORDER BY 1, 2"), rows) << table;
    // The stamp of this version's import: "NXRP", format 1.
    EXPECT_EQ(Read(db, "PRAGMA application_id"), Rows{{"1314411088"}});
    // The schema version is 1.
    EXPECT_EQ(Read(db, "PRAGMA user_version"), Rows{{"1"}});
    sqlite3_close(db);
}

} // namespace replaytest
