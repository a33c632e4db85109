// Crash consistency of the import, checked at every system call that can change what is on the
// disk, with strace's fault injection: a recording saved again under a name imported before (the
// import that makes a new database, names it in the map and removes the old one) is imported
// with the import
//   - killed (SIGKILL, as a power cut leaves the files) at each such call in turn, then imported
//     again: nothing is left but the map's folder with its map and the one database the map
//     names, which a replay opens;
//   - given ENOSPC, then EIO, at each write and sync of a file or folder: the import fails in
//     words that give the system's cause (or SQLite's), and the earlier map and database stay
//     exactly as they were, with nothing beside them. Only a failed sync of a folder may let it
//     succeed, whole: SQLite's of the database's folder (SQLite passes over its failure, and the
//     import syncs that folder again when it writes RECORDING.TXT there), and the last, of the
//     map's folder once the map is in place, which the import then says.
//
// How "every call" is covered. A reference run is traced first (the figures go to the output).
// A kill stops the process on entry to the call, before the kernel runs it, so what a kill at a
// call leaves is what the calls before it did. Calls that change nothing on the disk (reads,
// stats, opens without O_CREAT, syncs, writes to pipes and to the run's own output) leave the
// same files as a kill at the next call that does change something: the sweep kills at each
// call that can change the disk (creating opens, writes and pwrites to files, mkdir, rename,
// link, unlink, rmdir, chmod, chown, truncate) and at exit_group, after the last one, and so meets
// every state a kill at any call can leave, the runtime's start (ASan's and Qt's) included. The
// error sweep fails each write and each sync. strace counts each system call apart, per process;
// each injected call is checked against the reference run (name, file, arguments), so that a
// run that differs from it cannot pass unseen.
#include "import_workspace.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include "adapter/replay/replay_map.h"
#include "adapter/timetravel/replay_session.h"
#include "platform/folder_removal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace import_sweep {

using replaytest::Entry;
using replaytest::Exists;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;


// The names in a folder, "." and ".." left out.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

long long Steps(const std::string& database) {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM TIMELINE", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}

// --- the trace

const char* const kChanging[] = {"open",     "openat",    "creat",     "mkdir",     "mkdirat",
                                 "rename",   "renameat",  "renameat2", "link",      "linkat",
                                 "unlink",   "unlinkat",  "rmdir",     "symlink",   "symlinkat",
                                 "write",    "writev",    "pwrite64",  "pwritev",   "pwritev2",
                                 "ftruncate", "truncate", "fallocate", "fchmod",    "fchmodat",
                                 "chmod",    "fchown",    "fchownat",  "chown",     "lchown",
                                 "sendfile", "copy_file_range", "exit_group"};
const char* const kSyncs[] = {"fsync", "fdatasync", "sync_file_range", "syncfs"};
const std::set<std::string> kWrites = {"write", "writev", "pwrite64", "pwritev", "pwritev2",
                                       "sendfile", "copy_file_range", "ftruncate", "fallocate"};

std::string TraceSet() {
    std::string set;
    for (const char* name : kChanging)
        set += std::string(set.empty() ? "" : ",") + name;
    for (const char* name : kSyncs)
        set += std::string(",") + name;
    return set;
}

struct Call {
    std::string name;
    int ordinal = 0;    // among the process's calls of that name, from 1, as strace counts them
    std::string text;   // as the trace shows it, up to its result, with random names masked
    std::string fdPath; // the file of its first argument when that is a descriptor
};

// The call of a trace line of the process, or false for a line that is no call's start.
bool ParseLine(const std::string& line, int* pid, Call* call) {
    // "PID  call(...) = result", the number padded to the widest the system gives.
    std::istringstream in(line);
    if (!(in >> *pid)) return false;
    const std::size_t start = line.find_first_not_of(' ', line.find(' '));
    if (start == std::string::npos) return false;
    const std::string rest = line.substr(start);
    if (rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0 || rest.rfind("<...", 0) == 0)
        return false;
    const std::size_t open = rest.find('(');
    if (open == std::string::npos) return false;
    call->name = rest.substr(0, open);
    std::size_t end = rest.find(" <unfinished ...>");
    if (end == std::string::npos) end = rest.rfind(" = ");
    call->text = rest.substr(0, end);
    call->fdPath.clear();
    const std::size_t fd = open + 1;
    if (fd < rest.size() && std::isdigit(static_cast<unsigned char>(rest[fd]))) {
        const std::size_t lt = rest.find('<', fd);
        const std::size_t gt = rest.find(">, ", lt);
        const std::size_t close = rest.find(">)", lt);
        const std::size_t stop = std::min(gt, close);
        if (lt != std::string::npos && stop != std::string::npos)
            call->fdPath = rest.substr(lt + 1, stop - lt - 1);
    }
    return true;
}

// The parts of a call that differ from run to run and from workplace to workplace: the
// workplace's folder, random names, the inode of an unnamed file, descriptor numbers (the test's
// threads open files while others start their runs) and the bytes written (SQLite's journal
// header holds a random number).
std::string Masked(const Call& call, const std::string& root) {
    static const std::regex random(
        "orxrply[0-9]+(-[A-Za-z0-9]{10})?|extracted-[A-Za-z0-9]{6}|\\.import-[A-Za-z0-9]{10}"
        "(\\.[A-Za-z0-9]{6})?|\\.nexal-import\\.[A-Za-z0-9]{6}|#[0-9]+|\\b[0-9]+<|"
        "/proc/self/fd/[0-9]+");
    static const std::regex bytes("\"(?:[^\"\\\\]|\\\\.)*\"(\\.\\.\\.)?");
    std::string text = call.text;
    const std::string folder = root.substr(0, root.size() - 1);
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
        text.replace(at, folder.size(), "~");
    text = std::regex_replace(text, random, "*");
    if (kWrites.count(call.name) != 0) text = std::regex_replace(text, bytes, "\"*\"");
    return text;
}

// Each call of the first process in a trace file, masked, with its line.
template <class Each>
void EachCall(const std::string& traceFile, const std::string& root, const Each& each) {
    std::istringstream in(testsupport::ReadFile(traceFile));
    std::string line;
    int first = -1;
    while (std::getline(in, line)) {
        int pid = 0;
        Call call;
        if (!ParseLine(line, &pid, &call)) continue;
        if (first < 0) first = pid;
        if (pid != first) continue;
        call.text = Masked(call, root);
        each(line, call);
    }
}

// The calls of the first process in a trace file, each with its ordinal.
std::vector<Call> Calls(const std::string& traceFile, const std::string& root) {
    std::vector<Call> calls;
    std::map<std::string, int> counts;
    EachCall(traceFile, root, [&](const std::string&, Call call) {
        call.ordinal = ++counts[call.name];
        calls.push_back(call);
    });
    return calls;
}

// --- the workplace

// The settings every traced run gets: LeakSanitizer cannot run under a tracer.
const std::vector<std::pair<std::string, std::string>> kTraced = {
    {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:strict_string_checks=1"}};

// A recording imported before, saved again under its name with one step more: the import makes
// a database for it, names it in the map and removes the old one. Each run starts from the same
// files.
class Workplace {
public:
    Workplace() {
        std::vector<Entry> next = FixtureEntries();
        next[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
        archive_ = w_.At("rec.orxreplay");
        ::rename(w_.MakeRawZip("old.orxreplay", FixtureEntries(), true).c_str(),
                 archive_.c_str());
        const ImportRun first = w_.Run({"--importORXReplay", archive_});
        EXPECT_EQ(first.exitCode, 0) << first.err;
        map_ = testsupport::ReadFile(MapPath());
        const std::vector<std::string> folders = w_.DatabaseFolders();
        EXPECT_EQ(folders.size(), 1u);
        if (folders.size() == 1) old_ = folders[0];
        for (const std::string& name : Names(old_))
            oldFiles_[name] = testsupport::ReadFile(old_ + "/" + name);
        ::rename(w_.MakeRawZip("new.orxreplay", next, true).c_str(), archive_.c_str());
    }

    ImportWorkspace& w() { return w_; }
    const ImportWorkspace& w() const { return w_; }
    const std::string& archive() const { return archive_; }
    std::string MapPath() const { return w_.Work() + "/.orxreplay/.dbmap"; }
    std::string Trace() const { return w_.At("trace.txt"); }

    // The files as the earlier import left them.
    void Restore() {
        for (const std::string& name : Names(w_.Temp()))
            platform::RemoveFolderPath(w_.Temp() + "/" + name);
        platform::RemoveFolderPath(w_.Work() + "/.orxreplay");
        for (const std::string& name : Names(w_.At("")))
            if (name.rfind("extracted", 0) == 0) platform::RemoveFolderPath(w_.At(name));
        ::mkdir(old_.c_str(), 0700);
        for (const auto& [name, bytes] : oldFiles_)
            testsupport::WriteFile(old_ + "/" + name, bytes);
        ::mkdir((w_.Work() + "/.orxreplay").c_str(), 0755);
        testsupport::WriteFile(MapPath(), map_);
    }

    ImportRun Traced(const std::vector<std::string>& strace) {
        std::vector<std::string> wrapper = {"strace", "-f", "-y", "-qq", "-o", Trace()};
        wrapper.insert(wrapper.end(), strace.begin(), strace.end());
        return w_.RunUnder(wrapper, {"--importORXReplay", archive_}, kTraced);
    }

    // What stays beside the map and the database, or a failure's words.
    std::string Leftovers(const std::string& database) const {
        std::string left;
        for (const std::string& name : Names(w_.Temp()))
            if (w_.Temp() + "/" + name != database) left += " " + w_.Temp() + "/" + name;
        for (const std::string& name : Names(w_.Work() + "/.orxreplay"))
            if (name != ".dbmap") left += " .orxreplay/" + name;
        for (const std::string& name : Names(w_.At("")))
            if (name.rfind("extracted", 0) == 0) left += " " + name;
        return left;
    }

    // The earlier import's files, as they were and alone.
    std::string Unchanged() const {
        std::string wrong;
        if (testsupport::ReadFile(MapPath()) != map_) wrong += " the map changed;";
        for (const auto& [name, bytes] : oldFiles_)
            if (testsupport::ReadFile(old_ + "/" + name) != bytes) wrong += " " + name + " changed;";
        if (Names(old_).size() != oldFiles_.size()) wrong += " files were added beside the database;";
        const std::string left = Leftovers(old_);
        if (!left.empty()) wrong += " left:" + left;
        return wrong;
    }

    // The recording imported whole: the map names only its database, which holds its steps and
    // which a replay opens, and nothing else is left.
    std::string Imported() const {
        const QJsonObject map = w_.Map();
        if (map.size() != 1) return " the map holds " + std::to_string(map.size()) + " members";
        const std::string folder =
            map.value(QString::fromStdString(archive_)).toString().toStdString();
        if (folder.empty() || folder == old_) return " the map names " + folder;
        std::string wrong;
        if (Steps(folder + "/tmp.rpl") != 6) wrong += " the database lacks the new steps;";
        if (!Exists(folder + "/RECORDING.TXT")) wrong += " no RECORDING.TXT;";
        const std::string left = Leftovers(folder);
        if (!left.empty()) wrong += " left:" + left;
        // As the launch opens it.
        static std::mutex opening;
        std::lock_guard<std::mutex> lock(opening);
        QString error;
        if (timetravel::ReplaySession::Open(QString::fromStdString(folder + "/tmp.rpl"), &error) ==
            nullptr)
            wrong += " the replay refuses it: " + error.toStdString();
        return wrong;
    }

    // After a kill: the map as it was, or naming a database that is whole.
    std::string Consistent() const {
        const std::string bytes = testsupport::ReadFile(MapPath());
        if (bytes == map_) return "";
        const QJsonObject map = QJsonDocument::fromJson(QByteArray::fromStdString(bytes)).object();
        const std::string folder =
            map.value(QString::fromStdString(archive_)).toString().toStdString();
        if (folder.empty() || !Exists(folder + "/RECORDING.TXT") || Steps(folder + "/tmp.rpl") != 6)
            return " the map names no whole database: " + bytes;
        return "";
    }

private:
    ImportWorkspace w_;
    std::string archive_;
    std::string map_;
    std::string old_;
    std::map<std::string, std::string> oldFiles_;
};

// The injected call of a run's trace, masked as the reference's are: the last call of a run that
// was killed (marker null), or the one strace failed.
std::string Injected(const std::string& traceFile, const char* marker, const std::string& root) {
    std::string last;
    EachCall(traceFile, root, [&](const std::string& line, const Call& call) {
        if (marker == nullptr || line.find(marker) != std::string::npos) last = call.text;
    });
    return last;
}

bool IsWrite(const Call& call, const Workplace& place) {
    // A file of the import's: not a pipe, not the run's own output.
    const std::string& path = call.fdPath;
    const std::string root = place.w().At("");
    return path.rfind(root, 0) == 0 && path.find("/run.") == std::string::npos;
}

// The calls that can change what is on the disk, and those that write or sync.
void Select(const std::vector<Call>& calls, const Workplace& place, std::vector<Call>* kills,
            std::vector<Call>* failures) {
    for (const Call& call : calls) {
        const bool sync = std::find(std::begin(kSyncs), std::end(kSyncs), call.name) !=
                          std::end(kSyncs);
        if (sync || kWrites.count(call.name) != 0) {
            if (!IsWrite(call, place)) continue;
            failures->push_back(call);
            if (!sync) kills->push_back(call);
        } else if (call.name == "open" || call.name == "openat") {
            if (call.text.find("O_CREAT") != std::string::npos ||
                call.text.find("O_TMPFILE") != std::string::npos ||
                call.text.find("O_TRUNC") != std::string::npos)
                kills->push_back(call);
        } else {
            kills->push_back(call);
        }
    }
}

// A sync of a folder that the import syncs again before the map names the database (SQLite's of
// the database's folder, whose failure SQLite passes over), or the last one, of the map's folder
// once the map is in place: the import may succeed through its failure, when it does so whole.
bool MaySucceed(const Call& call) {
    if (call.name != "fsync" && call.name != "fdatasync") return false;
    const std::string& path = call.fdPath;
    const std::string last = path.substr(path.rfind('/') + 1);
    return last == ".orxreplay" || last.rfind("orxrply", 0) == 0;
}

// Runs work over the cases, spread over a few workplaces that run at once.
template <class Work>
void Sweep(std::vector<std::unique_ptr<Workplace>>& places, const std::vector<Call>& cases,
           const Work& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (auto& place : places) {
        threads.emplace_back([&, p = place.get()] {
            // Past a few failures the rest would only repeat them.
            for (std::size_t i; (i = next++) < cases.size() && failed < 5;) {
                const std::string wrong = work(*p, cases[i]);
                if (!wrong.empty()) {
                    ++failed;
                    ADD_FAILURE() << cases[i].name << " #" << cases[i].ordinal << " ("
                                  << cases[i].text << "):" << wrong;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
}

class ReplayImportSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::RunProgram({"strace", "-V"}), 0)
            << "strace is missing: scripts/setup installs it";
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < std::min(4u, cores); ++i)
            places_.push_back(std::make_unique<Workplace>());
        Workplace& first = *places_[0];
        first.Restore();
        const ImportRun reference =
            first.Traced({"--seccomp-bpf", "-e", "trace=" + TraceSet()});
        if (reference.exitCode != 0 &&
            testsupport::ReadFile(first.Trace()).find("Operation not permitted") !=
                std::string::npos)
            GTEST_SKIP() << "this machine does not let strace trace (ptrace is not permitted)";
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        ASSERT_EQ(first.Imported(), "");
        calls_ = Calls(first.Trace(), first.w().At(""));
        Select(calls_, first, &kills_, &failures_);
        std::printf("[ sweep    ] the reference import made %zu traced calls: %zu can change the "
                    "disk (the kills), %zu write or sync (the failures), on %zu workplaces\n",
                    calls_.size(), kills_.size(), failures_.size(), places_.size());
        ASSERT_GT(kills_.size(), 50u);
        ASSERT_GT(failures_.size(), 30u);
    }

    std::vector<std::unique_ptr<Workplace>> places_;
    std::vector<Call> calls_;
    std::vector<Call> kills_;
    std::vector<Call> failures_;
};

TEST_F(ReplayImportSweepTest, AKillAtAnyCallLeavesNothingTheNextImportDoesNotSettle) {
    const auto start = std::chrono::steady_clock::now();
    Sweep(places_, kills_, [](Workplace& p, const Call& call) -> std::string {
        p.Restore();
        const ImportRun run = p.Traced(
            {"-e", "trace=" + call.name, "-e",
             "inject=" + call.name + ":signal=SIGKILL:when=" + std::to_string(call.ordinal)});
        if (!run.killed) return " not killed (exit " + std::to_string(run.exitCode) + "): " + run.err;
        const std::string killedAt = Injected(p.Trace(), nullptr, p.w().At(""));
        if (killedAt != call.text) return " killed elsewhere: " + killedAt;
        std::string wrong = p.Consistent();
        const ImportRun again = p.w().Run({"--importORXReplay", p.archive()});
        if (again.exitCode != 0) return wrong + " the next import failed: " + again.err;
        return wrong + p.Imported();
    });
    std::printf("[ sweep    ] %zu kills, each imported again, in %.1f s\n", kills_.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

TEST_F(ReplayImportSweepTest, AFullDiskOrAnIoErrorAtAnyWriteFailsInWordsAndKeepsTheEarlierMap) {
    const auto start = std::chrono::steady_clock::now();
    // The system's words, or SQLite's for its own files (SQLite words a failed sync "disk I/O
    // error" whatever the system said).
    struct Error {
        const char* name;
        std::vector<std::string> system;
        std::vector<std::string> sqlite;
    };
    const Error errors[] = {
        {"ENOSPC", {"No space left on device"}, {"database or disk is full", "disk I/O error"}},
        {"EIO", {"Input/output error"}, {"disk I/O error"}},
    };
    std::atomic<int> succeeded{0};
    for (const Error& error : errors) {
        SCOPED_TRACE(error.name);
        Sweep(places_, failures_, [&](Workplace& p, const Call& call) -> std::string {
            p.Restore();
            const ImportRun run = p.Traced({"--seccomp-bpf", "-e", "trace=" + call.name, "-e",
                                            "inject=" + call.name + ":error=" + error.name +
                                                ":when=" + std::to_string(call.ordinal)});
            const std::string failedAt = Injected(p.Trace(), "(INJECTED)", p.w().At(""));
            if (failedAt != call.text) return " failed elsewhere: " + failedAt;
            if (run.exitCode == 0 && MaySucceed(call)) {
                ++succeeded;
                // The map in place, not yet surely on the disk: said.
                const bool map = call.fdPath.size() >= 11 &&
                                 call.fdPath.compare(call.fdPath.size() - 11, 11, "/.orxreplay") == 0;
                if (map && run.err.find("a power cut may still undo that") == std::string::npos)
                    return " the unsynced map is not said: " + run.err;
                return p.Imported();
            }
            if (run.exitCode != 1) return " exit " + std::to_string(run.exitCode) + ": " + run.err;
            // The reason is the last line.
            const std::size_t reason = run.err.rfind("replay import: ");
            const std::string last = reason == std::string::npos ? "" : run.err.substr(reason);
            const bool sqlite = call.fdPath.find("/tmp.rpl") != std::string::npos;
            const std::vector<std::string>& words = sqlite ? error.sqlite : error.system;
            if (std::none_of(words.begin(), words.end(), [&](const std::string& w) {
                    return last.find(w) != std::string::npos;
                }))
                return " not said: " + run.err;
            return p.Unchanged();
        });
    }
    std::printf("[ sweep    ] %zu writes and syncs failed twice each in %.1f s; %d of the runs "
                "succeeded whole through a failed sync of a folder\n",
                failures_.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                succeeded.load());
}

// A folder that cannot be removed (a file in it held busy, an I/O error) keeps its note: the
// import says so, and the next import removes it.
TEST_F(ReplayImportSweepTest, AFolderThatCannotBeRemovedIsLeftToTheNextImport) {
    std::vector<Call> removals;
    for (const Call& call : calls_)
        if (call.name == "unlinkat" && call.text.find("AT_REMOVEDIR") != std::string::npos)
            removals.push_back(call);
    ASSERT_FALSE(removals.empty());
    Sweep(places_, removals, [&](Workplace& p, const Call& call) -> std::string {
        p.Restore();
        const ImportRun run = p.Traced({"--seccomp-bpf", "-e", "trace=unlinkat", "-e",
                                        "inject=unlinkat:error=EBUSY:when=" +
                                            std::to_string(call.ordinal)});
        const std::string failedAt = Injected(p.Trace(), "(INJECTED)", p.w().At(""));
        if (failedAt != call.text) return " failed elsewhere: " + failedAt;
        if (run.exitCode != 0) return " exit " + std::to_string(run.exitCode) + ": " + run.err;
        if (run.err.find("Device or resource busy") == std::string::npos)
            return " not said: " + run.err;
        const ImportRun again = p.w().Run({"--importORXReplay", p.archive()});
        if (again.exitCode != 0) return " the next import: " + again.err;
        return p.Imported();
    });
}

} // namespace import_sweep
