// Crash consistency of the import, checked at every system call that can change what is on the
// disk, and its failures at every write and sync, in four scenarios:
//   - replacing a recording: one imported before is saved again under its name, and the import
//     makes a database for it, names it in the map and removes the old one;
//   - two imports at once: the same, while another import of another archive in the same working
//     folder stands still half-way (its notes, marks and folders held);
//   - a cancel: the same, cancelled (SIGTERM) while its database is committed, so that it undoes
//     it all;
//   - the cleanup after a killed import: the same again, from what an import killed just before
//     it named its database left.
// In each, the import is
//   - killed (SIGKILL, as a power cut leaves the files) at each such call in turn, then imported
//     again: nothing is left but the map's folder with its map and the one database the map
//     names, which a replay opens (and what the other import holds, untouched);
//   - given ENOSPC, then EIO, at each write and sync of a file or folder: the import fails in
//     words that give the system's cause, and the earlier map and database stay exactly as they
//     were, with nothing beside them. Only a failed sync of a folder may let it succeed, whole:
//     SQLite's of the database's folder (SQLite passes over its failure, and the import syncs that
//     folder again when it writes there), and the last, of the map's folder once the map is in
//     place, which the import then says.
//
// How "every call" is covered, cheaply. The import runs in a child that is a fork of this test
// (the program's import, without the program's start), under a seccomp filter that stops it at the
// entry of each call that can change the disk (syscall_stops.h). A kill at a call's entry leaves
// what the calls before it did; so one run of each scenario, stopped at every such call while the
// test copies what its folders hold, gives every state that a kill at any call leaves (the calls
// that change nothing leave the state of the next one that does). Each state is then put back and
// imported again. The failures are injected at the call's entry in one run each. A test traces the
// program itself (nexal-dap) too, and checks that it makes the same calls as the fork does.
#include "import_workspace.h"
#include "syscall_stops.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include "adapter/replay/replay_importer.h"
#include "adapter/timetravel/replay_session.h"
#include "platform/folder_removal.h"
#include "platform/stop_request.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace import_sweep {

using replaytest::Entry;
using replaytest::Exists;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;
using sweeptest::Call;
using sweeptest::StoppedChild;

// --- what a call does

const std::vector<std::string> kChanging = {
    "open",     "openat",    "creat",     "mkdir",     "mkdirat",   "rename",    "renameat",
    "renameat2", "link",     "linkat",    "unlink",    "unlinkat",  "rmdir",     "symlink",
    "symlinkat", "write",    "writev",    "pwrite64",  "pwritev",   "pwritev2",  "ftruncate",
    "truncate", "fallocate", "fchmod",    "fchmodat",  "chmod",     "fchown",    "fchownat",
    "chown",    "lchown",    "sendfile",  "copy_file_range", "exit_group"};
const std::vector<std::string> kSyncs = {"fsync", "fdatasync", "sync_file_range", "syncfs"};
const std::set<std::string> kWrites = {"write",    "writev",   "pwrite64",        "pwritev",
                                       "pwritev2", "sendfile", "copy_file_range", "ftruncate",
                                       "fallocate"};

std::vector<std::string> TracedCalls() {
    std::vector<std::string> calls = kChanging;
    calls.insert(calls.end(), kSyncs.begin(), kSyncs.end());
    return calls;
}

bool IsSync(const Call& call) {
    return std::find(kSyncs.begin(), kSyncs.end(), call.name) != kSyncs.end();
}

// The bits of a call that decide what it does to the disk.
std::string Flags(const Call& call) {
    std::string flags;
    long bits = -1;
    if (call.name == "openat") bits = static_cast<long>(call.args[2]);
    if (call.name == "open") bits = static_cast<long>(call.args[1]);
    if (bits >= 0) {
        if ((bits & O_CREAT) != 0) flags += " O_CREAT";
        if ((bits & O_EXCL) != 0) flags += " O_EXCL";
        if ((bits & O_TRUNC) != 0) flags += " O_TRUNC";
        if ((bits & O_TMPFILE) == O_TMPFILE) flags += " O_TMPFILE";
    }
    if (call.name == "unlinkat" && (call.args[2] & AT_REMOVEDIR) != 0) flags += " AT_REMOVEDIR";
    return flags;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A failure as one line of a worker's result: the import's own lines joined.
std::string OneLine(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}

// The one path a call acts on (empty for none).
std::string PathOf(const Call& call) { return call.paths.empty() ? std::string() : call.paths[0]; }

// --- the workplace

// What a folder holds, by path under the workplace: a folder, a file with its bytes, or a link.
struct Node {
    char kind = 'f';
    mode_t mode = 0;
    std::string bytes;
    bool operator==(const Node& other) const {
        return kind == other.kind && mode == other.mode && bytes == other.bytes;
    }
};
using Snapshot = std::map<std::string, Node>;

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

// A file's bytes, read in large blocks (thousands of snapshots read every file the import made).
std::string Bytes(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    char block[65536];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
        bytes.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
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

// The import as the program runs it, in this process: the working folder, the temporary and state
// folders, and the archive of a workplace.
int ImportIn(const std::string& work, const std::string& temp, const std::string& state,
             const std::string& archive) {
    if (::chdir(work.c_str()) != 0) return 2;
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::unsetenv("NEXAL_REPLAY_DEFAULT_PASSWORD");
    ::unsetenv("NEXAL_REPLAY_FALLBACK_PASSWORD");
    ReplayImporter::PrepareProcess();
    ReplayImporter importer(OptionMap{{"--importORXReplay", archive}});
    return importer.run();
}

// A recording imported before, saved again under its name with one step more, and another
// archive beside it for a second import. Each run starts from what the folders hold (a Snapshot).
class Workplace {
public:
    Workplace() {
        std::vector<Entry> next = FixtureEntries();
        next[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
        archive_ = w_.At("rec.orxreplay");
        other_ = w_.MakeRawZip("other.orxreplay", FixtureEntries(), true);
        ::rename(w_.MakeRawZip("old.orxreplay", FixtureEntries(), true).c_str(),
                 archive_.c_str());
        const ImportRun first = Import(archive_);
        EXPECT_EQ(first.exitCode, 0) << first.err;
        map_ = Bytes(MapPath());
        const std::vector<std::string> folders = DatabaseFolders();
        EXPECT_EQ(folders.size(), 1u);
        if (folders.size() == 1) old_ = folders[0];
        for (const std::string& name : Names(old_))
            oldFiles_[name] = Bytes(old_ + "/" + name);
        ::rename(w_.MakeRawZip("new.orxreplay", next, true).c_str(), archive_.c_str());
    }

    const std::string& archive() const { return archive_; }
    const std::string& other() const { return other_; }
    std::string Root() const { return w_.At(""); }
    std::string MapPath() const { return w_.Work() + "/.orxreplay/.dbmap"; }

    // The folders an import writes in: the map's, the temporary one, the notes' and the
    // extraction folders beside the archives.
    Snapshot Take() const {
        Snapshot snapshot;
        for (const std::string& name : Names(Root()))
            if (Swept(name)) Add(name, &snapshot);
        return snapshot;
    }

    // Puts the folders back as the snapshot has them. The map's folder itself stays (a database
    // keeps its identity), and so does every file whose bytes are the same (one another import
    // holds locked).
    void Restore(const Snapshot& snapshot) const {
        for (const std::string& name : Names(Root()))
            if (Swept(name)) Prune(name, snapshot);
        for (const auto& [path, node] : snapshot) {
            const std::string full = Root() + "/" + path;
            struct stat st {};
            const bool there = ::lstat(full.c_str(), &st) == 0;
            if (node.kind == 'd') {
                if (!there) ::mkdir(full.c_str(), node.mode);
            } else if (node.kind == 'l') {
                if (!there) ::symlink(node.bytes.c_str(), full.c_str());
                continue;
            } else if (!there || static_cast<std::size_t>(st.st_size) != node.bytes.size() ||
                       Bytes(full) != node.bytes) {
                testsupport::WriteFile(full, node.bytes);
            }
            ::chmod(full.c_str(), node.mode);
        }
    }

    // An import of archive in a child of this process, as the program runs it.
    ImportRun Import(const std::string& archive) const {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int err = ::open(Err().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(3);
            const int status = ImportIn(w_.Work(), w_.Temp(), w_.State(), archive);
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(status);
        }
        int status = 0;
        ImportRun run;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        run.out = testsupport::ReadFile(Out());
        run.err = testsupport::ReadFile(Err());
        return run;
    }

    // The same, stopped at the entry of each call named; its output in files of its own when
    // apart is true.
    bool Start(StoppedChild* child, const std::string& archive,
               const std::vector<std::string>& calls, std::string* why, bool apart = false) const {
        const std::string also = apart ? ".apart" : "";
        return child->Start(
            calls, Out() + also, Err() + also,
            [this, archive] { return ImportIn(w_.Work(), w_.Temp(), w_.State(), archive); }, why);
    }
    // The program itself, stopped so.
    bool StartProgram(StoppedChild* child, const std::vector<std::string>& calls,
                      std::string* why) const {
        return child->Start(calls, Out(), Err(), [this] {
            if (::chdir(w_.Work().c_str()) != 0) return 2;
            ::setenv("TMPDIR", w_.Temp().c_str(), 1);
            ::setenv("XDG_STATE_HOME", w_.State().c_str(), 1);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            const char* argv[] = {NEXAL_DAP, "--importORXReplay", archive_.c_str(), nullptr};
            ::execv(NEXAL_DAP, const_cast<char**>(argv));
            return 127;
        }, why);
    }
    ImportRun Ended(const StoppedChild& child, bool apart = false) const {
        ImportRun run;
        run.exitCode = child.exitCode();
        run.killed = child.killed();
        run.out = testsupport::ReadFile(apart ? Out() + ".apart" : Out());
        run.err = testsupport::ReadFile(apart ? Err() + ".apart" : Err());
        return run;
    }

    // A call on a file or folder of the workplace: not the runs' own output, and not the files
    // the thread checker's runtime keeps in the temporary folder ("tsan.rodata.<pid>").
    bool Ours(const Call& call) const {
        const std::string root = Root();
        for (const std::string& path : call.paths)
            if (path.rfind(root, 0) == 0 && path.find("/run.") == std::string::npos &&
                path.find("/tsan.") == std::string::npos)
                return true;
        return call.name == "exit_group";
    }

    // The call as the runs of any workplace make it: the workplace and random names left out.
    std::string Text(const Call& call) const {
        std::string text = call.name;
        const std::string root = Root();
        for (std::string path : call.paths) {
            if (path.rfind(root, 0) == 0) path = "~/" + path.substr(root.size());
            text += " " + Masked(path);
        }
        return text + Flags(call);
    }

    // Text with the names a run draws at random (and descriptors' numbers) left out.
    static std::string Masked(const std::string& text) {
        static const std::regex random(
            "orxrply[0-9]+(-[A-Za-z0-9]{10})?|extracted-[A-Za-z0-9]{6}|"
            "replay-import-[A-Za-z0-9]{10}|\\.nexal-import\\.[A-Za-z0-9]{6}|"
            "/proc/[0-9]+/fd/[0-9]+|/proc/self/fd/[0-9]+|\\(deleted\\)|#[0-9]+");
        return std::regex_replace(text, random, "*");
    }

    // The other import's files, which no run may touch: those of snapshot beyond the earlier
    // import's.
    void KeepAside(const Snapshot& withOther, const Snapshot& without) {
        for (const auto& [path, node] : withOther)
            if (without.count(path) == 0) others_.insert(path);
    }
    // A file that an ended import left and that only the next write of the map replaces.
    void Allow(const std::string& relative) { others_.insert(relative); }

    // What stays beside the map and the database (a path under the workplace, empty when
    // nothing), counting only what an import makes.
    std::string Leftovers(const std::string& database) const {
        std::string left;
        const auto other = [&](const std::string& relative) {
            return others_.count(relative) != 0;
        };
        for (const std::string& name : Names(w_.Temp()))
            if (name.rfind("orxrply", 0) == 0 && w_.Temp() + "/" + name != database &&
                !other("tmp/" + name))
                left += " tmp/" + name;
        for (const std::string& name : Names(w_.Notes()))
            if (!other("state/nexal-dap/" + name)) left += " state/nexal-dap/" + name;
        for (const std::string& name : Names(w_.Work() + "/.orxreplay"))
            if (name != ".dbmap" && name != ".dbmap.lock" && !other("work/.orxreplay/" + name))
                left += " .orxreplay/" + name;
        for (const std::string& name : Names(Root()))
            if (name.rfind("extracted", 0) == 0 && !other(name)) left += " " + name;
        if (Exists(database + "/.nexal-import")) left += " the database's mark";
        return left;
    }

    // The earlier import's files, as they were and alone.
    std::string Unchanged() const {
        std::string wrong;
        if (Bytes(MapPath()) != map_) wrong += " the map changed;";
        for (const auto& [name, bytes] : oldFiles_)
            if (Bytes(old_ + "/" + name) != bytes) wrong += " " + name + " changed;";
        if (Names(old_).size() != oldFiles_.size()) wrong += " files were added beside the database;";
        const std::string left = Leftovers(old_);
        if (!left.empty()) wrong += " left:" + left;
        return wrong;
    }

    // The recording imported whole: the map names its new database, which holds its steps,
    // keeps what made it and which a replay opens, and nothing else is left.
    std::string Imported() const {
        const QJsonObject map = Map();
        const std::string folder =
            map.value(QString::fromStdString(archive_)).toString().toStdString();
        if (folder.empty() || folder == old_) return " the map names " + folder;
        if (map.size() != 1 + (map.contains(QString::fromStdString(other_)) ? 1 : 0))
            return " the map holds " + std::to_string(map.size()) + " members";
        std::string wrong;
        if (Steps(folder + "/tmp.rpl") != 6) wrong += " the database lacks the new steps;";
        for (const char* kept : {"/RECORDING.TXT", "/MAP.TXT"})
            if (!Exists(folder + kept)) wrong += std::string(" no ") + (kept + 1) + ";";
        const std::string left = Leftovers(folder);
        if (!left.empty()) wrong += " left:" + left;
        QString error;
        if (timetravel::ReplaySession::Open(QString::fromStdString(folder + "/tmp.rpl"), &error) ==
            nullptr)
            wrong += " the replay refuses it: " + error.toStdString();
        return wrong;
    }

    // After a kill: the map as it was, or naming a database that is whole.
    std::string Consistent() const {
        const std::string bytes = Bytes(MapPath());
        if (bytes == map_) return "";
        const std::string folder =
            Map().value(QString::fromStdString(archive_)).toString().toStdString();
        if (folder.empty() || !Exists(folder + "/RECORDING.TXT") || !Exists(folder + "/MAP.TXT") ||
            Steps(folder + "/tmp.rpl") != 6)
            return " the map names no whole database: " + bytes;
        return "";
    }

    QJsonObject Map() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(Bytes(MapPath())))
            .object();
    }

    std::string Out() const { return w_.At("run.out"); }
    std::string Err() const { return w_.At("run.err"); }
    const ImportWorkspace& w() const { return w_; }

private:
    static bool Swept(const std::string& name) {
        return name == "work" || name == "tmp" || name == "state" ||
               name.rfind("extracted", 0) == 0;
    }
    std::vector<std::string> DatabaseFolders() const {
        std::vector<std::string> folders;
        for (const std::string& name : Names(w_.Temp()))
            if (name.rfind("orxrply", 0) == 0) folders.push_back(w_.Temp() + "/" + name);
        return folders;
    }
    void Add(const std::string& path, Snapshot* snapshot) const {
        const std::string full = Root() + "/" + path;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) return;
        Node node;
        node.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            node.kind = 'd';
            (*snapshot)[path] = node;
            for (const std::string& name : Names(full))
                Add(path + "/" + name, snapshot);
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
            node.kind = 'l';
            node.bytes.assign(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else {
            node.bytes = Bytes(full);
        }
        (*snapshot)[path] = node;
    }
    void Prune(const std::string& path, const Snapshot& snapshot) const {
        const std::string full = Root() + "/" + path;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) return;
        const auto kept = snapshot.find(path);
        const char kind = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f';
        if (kept == snapshot.end() || kept->second.kind != kind) {
            if (kind == 'd')
                platform::RemoveFolderPath(full);
            else
                ::unlink(full.c_str());
            return;
        }
        if (kind == 'd')
            for (const std::string& name : Names(full))
                Prune(path + "/" + name, snapshot);
    }

    ImportWorkspace w_;
    std::string archive_;
    std::string other_;
    std::string map_;
    std::string old_;
    std::map<std::string, std::string> oldFiles_;
    std::set<std::string> others_;
};

// --- the runs

// The child that runs the imports of a workplace, one after the other, each as the program runs
// it: a fork of this process, traced at every call that can change the disk. It pays for its
// start (the fork of a process of the address checker's size) once, not at each of the
// thousand runs of a sweep; each run starts with a fresh importer, and with the flag a cancel
// sets cleared and its signals taken again. A lock or descriptor one run left would show in the
// next, which finds the folders of its own process held.
class Runner {
public:
    explicit Runner(const Workplace& place) : place_(place) {}
    ~Runner() {
        if (requests_ >= 0) ::close(requests_);
    }

    // What a run does at each call of its own (on the workplace's files): the call and its
    // ordinal among the run's calls of that name; it may fail the call, or signal the child.
    using AtCall = std::function<void(StoppedChild&, const Call&, int)>;

    // Imports archive; at (when given) is asked at each call of the run's own.
    ImportRun Run(const std::string& archive, const AtCall& at, std::string* why) {
        if (!child_ && !Start(why)) return {};
        const std::string request = archive + "\n";
        if (::write(requests_, request.data(), request.size()) !=
            static_cast<ssize_t>(request.size())) {
            *why = "the runner cannot be asked";
            return {};
        }
        ImportRun run;
        std::map<std::string, int> counts;
        bool begun = false;
        bool ended = false;
        Call call;
        while (child_->Next(&call)) {
            if (call.name == sweeptest::kMarkCall) {
                if (call.args[0] == 1) begun = true;
                if (call.args[0] != 2) continue;
                run.exitCode = static_cast<int>(call.args[1]);
                ended = true;
                break;
            }
            if (!begun || !place_.Ours(call)) continue;
            const int ordinal = ++counts[call.name];
            if (at) at(*child_, call, ordinal);
        }
        run.out = Bytes(place_.Out());
        run.err = Bytes(place_.Err());
        // Ended by a crash or the checker's report: the next run starts another runner.
        if (!ended) {
            run.exitCode = -1;
            child_.reset();
            ::close(requests_);
            requests_ = -1;
        }
        return run;
    }

private:
    bool Start(std::string* why) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            *why = "no pipe";
            return false;
        }
        std::vector<std::string> calls = TracedCalls();
        calls.push_back(sweeptest::kMarkCall);
        child_ = std::make_unique<StoppedChild>();
        const Workplace* place = &place_;
        const int answers = fds[0];
        const bool started = child_->Start(calls, "/dev/null", "/dev/null", [place, answers] {
            return Serve(*place, answers);
        }, why);
        ::close(fds[0]);
        requests_ = fds[1];
        if (!started) child_.reset();
        return started;
    }

    // The runner's loop: an archive a line, each imported with its output in the workplace's
    // files, between two marks that the tracer reads.
    static int Serve(const Workplace& place, int requests) {
        std::string line;
        for (char c; ::read(requests, &c, 1) == 1;) {
            if (c != '\n') {
                line += c;
                continue;
            }
            constexpr int kMade = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
            const int out = ::open(place.Out().c_str(), kMade, 0600);
            const int err = ::open(place.Err().c_str(), kMade, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 3;
            ::close(out);
            ::close(err);
            platform::SetStopRequested(false);
            sweeptest::Mark(1);
            const ImportWorkspace& w = place.w();
            const int status = ImportIn(w.Work(), w.Temp(), w.State(), line);
            std::fflush(stdout);
            std::fflush(stderr);
            sweeptest::Mark(2, status);
            line.clear();
        }
        return 0;
    }

    const Workplace& place_;
    std::unique_ptr<StoppedChild> child_;
    int requests_ = -1;
};

// --- the scenarios

enum class Scenario { Replace, TwoAtOnce, Cancel, Cleanup };

// A call of the reference run: what it is, and (for one that can change the disk) what the
// folders held at its entry.
struct Stop {
    Call call;
    std::string text;
    // Among the run's calls of that name on the workplace's files: what the sanitisers' own
    // calls (the checker writes to a pipe to probe memory, as often as its caches miss) leave out.
    int ordinal = 0;
    bool changing = false;
    bool writes = false; // a write or sync of a file or folder of the import's
    std::size_t state = 0; // index of its snapshot, for a changing call
};

// A scenario in a workplace: where each run starts, the other import standing still
// (TwoAtOnce), the call at whose entry the cancel is sent (Cancel), and the reference run.
class ScenarioRun {
public:
    ScenarioRun(Workplace& place, Scenario scenario)
        : place_(place), scenario_(scenario), runner_(place) {}

    bool Prepare(std::string* why) {
        base_ = place_.Take();
        if (scenario_ == Scenario::TwoAtOnce) {
            // Stopped once it made its folders and begins its database.
            if (!place_.Start(&other_, place_.other(), {"openat"}, why, true)) return false;
            Call call;
            while (other_.Next(&call))
                if (EndsWith(PathOf(call), "/tmp.rpl") && (call.args[2] & O_CREAT) != 0) break;
            const Snapshot with = place_.Take();
            place_.KeepAside(with, base_);
            base_ = with;
        }
        if (scenario_ == Scenario::Cleanup) {
            // What an import killed just before it named its database left.
            ScenarioRun replace(place_, Scenario::Replace);
            replace.only_ = "/.dbmap.new ~/work/.orxreplay/.dbmap";
            if (!replace.Prepare(why)) return false;
            for (const Stop& stop : replace.stops_)
                if (stop.text.find("/.dbmap.new ~/work/.orxreplay/.dbmap") != std::string::npos)
                    base_ = replace.states_[stop.state];
            if (base_ == place_.Take()) {
                *why = "the replace's run renames no map";
                return false;
            }
            // The map it was writing, never put in place: a failed import leaves it for the next
            // write of the map to replace, and a reader never reads it.
            place_.Allow("work/.orxreplay/.dbmap.new");
        }
        place_.Restore(base_);
        reference_ = runner_.Run(
            place_.archive(),
            [this](StoppedChild& child, const Call& call, int ordinal) {
                const std::string text = place_.Text(call);
                Stop stop{call, text, ordinal};
                const bool opening = call.name == "open" || call.name == "openat";
                const bool making = text.find("O_CREAT") != std::string::npos ||
                                    text.find("O_TMPFILE") != std::string::npos ||
                                    text.find("O_TRUNC") != std::string::npos;
                stop.writes = IsSync(call) || kWrites.count(call.name) != 0;
                stop.changing = !IsSync(call) && (!opening || making);
                if (stop.changing && (only_.empty() || text.find(only_) != std::string::npos)) {
                    stop.state = states_.size();
                    states_.push_back(place_.Take());
                }
                // Cancelled while the database is being committed: its statement is interrupted,
                // and the import undoes a database written in part.
                if (scenario_ == Scenario::Cancel && signalAt_.first.empty() &&
                    call.name == "pwrite64" && EndsWith(PathOf(call), "/tmp.rpl")) {
                    signalAt_ = {call.name, ordinal};
                    signalStop_ = stops_.size();
                    child.Signal(SIGTERM);
                }
                stops_.push_back(stop);
            },
            why);
        if (reference_.exitCode < 0) {
            *why = "the reference run did not end: " + *why + reference_.err;
            return false;
        }
        // The end of the process: what a kill after the last call leaves.
        Stop end;
        end.call.name = end.text = "exit_group";
        end.ordinal = 1;
        end.changing = true;
        end.state = states_.size();
        states_.push_back(place_.Take());
        stops_.push_back(end);
        if (scenario_ == Scenario::Cancel && signalAt_.first.empty()) {
            *why = "the run commits no database to cancel";
            return false;
        }
        return true;
    }

    // The end every run of the scenario must reach without a kill or a failure.
    std::string ReferenceWrong() const {
        if (scenario_ == Scenario::Cancel) {
            if (reference_.exitCode != 1 ||
                reference_.err.find(replaytest::kCancelled) == std::string::npos)
                return " not cancelled: " + reference_.err;
            return place_.Unchanged();
        }
        if (reference_.exitCode != 0) return " failed: " + reference_.err;
        return place_.Imported();
    }

    // The calls that matter here: all of them, or for a cancel those from the signal on (the
    // ones before are the replace's).
    std::vector<const Stop*> Swept(bool changing) const {
        std::vector<const Stop*> swept;
        for (std::size_t i = scenario_ == Scenario::Cancel ? signalStop_ : 0; i < stops_.size();
             ++i) {
            const Stop& stop = stops_[i];
            if (changing ? stop.changing : stop.writes) swept.push_back(&stop);
        }
        return swept;
    }

    const Snapshot& State(const Stop& stop) const { return states_[stop.state]; }
    // The folders as each run of the scenario finds them.
    void Restore() const { place_.Restore(base_); }

    // An import from what the folders hold now, run to its end.
    ImportRun Again() {
        std::string why;
        ImportRun run = runner_.Run(place_.archive(), nullptr, &why);
        run.err += why;
        return run;
    }

    // A run from the scenario's start whose call of stop fails with error; the text of the call
    // it failed in *at.
    ImportRun Failing(const Stop& stop, int error, std::string* at) {
        place_.Restore(base_);
        std::string why;
        ImportRun run = runner_.Run(
            place_.archive(),
            [&](StoppedChild& child, const Call& call, int ordinal) {
                if (call.name == signalAt_.first && ordinal == signalAt_.second)
                    child.Signal(SIGTERM);
                if (call.name == stop.call.name && ordinal == stop.ordinal) {
                    *at = place_.Text(call);
                    child.Fail(error);
                }
            },
            &why);
        run.err += why;
        return run;
    }

    // The other import, let go: it ends, and names its database beside the recording's.
    std::string LetTheOtherGo() {
        if (scenario_ != Scenario::TwoAtOnce) return "";
        Call call;
        while (other_.Next(&call)) {
        }
        const ImportRun run = place_.Ended(other_, true);
        if (run.exitCode != 0) return " the other import failed: " + run.err;
        const QJsonObject map = place_.Map();
        const std::string folder =
            map.value(QString::fromStdString(place_.other())).toString().toStdString();
        if (folder.empty() || Steps(folder + "/tmp.rpl") != 5)
            return " the other import's database is not named whole in the map";
        return "";
    }

    const std::vector<Stop>& stops() const { return stops_; }

private:
    Workplace& place_;
    Scenario scenario_;
    Runner runner_;
    Snapshot base_;
    StoppedChild other_;
    std::vector<Stop> stops_;
    std::vector<Snapshot> states_;
    std::pair<std::string, int> signalAt_;
    std::size_t signalStop_ = 0;
    ImportRun reference_;
    // Copies the folders only at the call whose text holds this (empty: at every one).
    std::string only_;
};

// --- the runs, shared by a few processes

// How many processes share a sweep: two, which its ctest entry reserves (NEXAL_TEST_PROCESSORS),
// so that sweeps run beside other tests on a machine of many cores, and alone on one of two.
int Workers() { return 2; }

// Runs work(index, count) in count processes forked from this one (which runs no other thread),
// each in a workplace of its own; what each returns (its failures, one a line, after a first line
// of figures that must be the same in all) comes back.
std::vector<std::string> Shared(const std::function<std::string(int, int)>& work) {
    const int count = Workers();
    std::vector<std::pair<pid_t, int>> children;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < count; ++i) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            // Its workplace in memory where there is such a file system: a sync costs nothing
            // there, and the import syncs some twenty times.
            if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
            const std::string result = work(i, count);
            std::size_t done = 0;
            while (done < result.size()) {
                const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        children.emplace_back(pid, fds[0]);
    }
    std::vector<std::string> results;
    for (const auto& [pid, fd] : children) {
        std::string result;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            result.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status))
            result += "\nthe worker " + std::to_string(pid) + " ended by a signal";
        results.push_back(result);
    }
    return results;
}

// The figures line of each result must be the same; the failures are reported, at most a few.
void Report(const std::vector<std::string>& results, const char* what,
            std::chrono::steady_clock::time_point start) {
    ASSERT_FALSE(results.empty());
    const std::string figures = results[0].substr(0, results[0].find('\n'));
    int reported = 0;
    for (const std::string& result : results) {
        std::istringstream lines(result);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, figures) << "the workers' reference runs differ";
        while (std::getline(lines, line)) {
            if (line.rfind("= ", 0) == 0)
                std::printf("[ sweep    ] %s\n", line.c_str() + 2);
            else if (!line.empty() && reported++ < 8)
                ADD_FAILURE() << line;
        }
    }
    std::printf("[ sweep    ] %s: %s, on %zu workers, in %.1f s\n", what, figures.c_str(),
                results.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

const char* Named(Scenario scenario) {
    switch (scenario) {
    case Scenario::Replace: return "replacing a recording";
    case Scenario::TwoAtOnce: return "two imports at once";
    case Scenario::Cancel: return "a cancel";
    default: return "the cleanup after a killed import";
    }
}

// Every state a kill leaves, imported again.
std::string KillSweep(Scenario scenario, int index, int count) {
    Workplace place;
    ScenarioRun setup(place, scenario);
    std::string why;
    if (!setup.Prepare(&why)) return "\nnot set up: " + why;
    const std::vector<const Stop*> swept = setup.Swept(true);
    std::string result = std::to_string(setup.stops().size()) + " calls, " +
                         std::to_string(swept.size()) + " kill states";
    if (index == 0) {
        const std::string wrong = setup.ReferenceWrong();
        if (!wrong.empty()) result += "\n" + OneLine("the run itself:" + wrong);
    }
    for (std::size_t i = index; i < swept.size(); i += count) {
        const Stop& stop = *swept[i];
        place.Restore(setup.State(stop));
        std::string wrong = place.Consistent();
        const ImportRun again = setup.Again();
        if (again.exitCode != 0)
            wrong += " the next import failed: " + again.err;
        else if (const std::string imported = place.Imported(); !imported.empty())
            wrong += imported + "; the next import said: " + again.err;
        if (!wrong.empty())
            result += "\n" + OneLine("killed at " + stop.text + " #" +
                                     std::to_string(stop.ordinal) + ":" + wrong);
    }
    const std::string other = setup.LetTheOtherGo();
    if (!other.empty()) result += "\n" + OneLine(other);
    return result;
}

// An error, the words a failure's last line gives for it, and the calls it is given at: writes
// and syncs, or the makings of files and folders.
struct Error {
    int code;
    const char* words;
    bool writes;
    bool makings;
};

// Each error at every call it is given at.
std::string ErrorSweep(Scenario scenario, const std::vector<Error>& errors, int index, int count) {
    Workplace place;
    ScenarioRun setup(place, scenario);
    std::string why;
    if (!setup.Prepare(&why)) return "\nnot set up: " + why;
    const std::vector<const Stop*> writes = setup.Swept(false);
    std::vector<const Stop*> makings;
    for (const Stop* stop : setup.Swept(true))
        if (stop->text.find("O_CREAT") != std::string::npos ||
            stop->text.find("O_TMPFILE") != std::string::npos || stop->call.name == "mkdir" ||
            stop->call.name == "mkdirat")
            makings.push_back(stop);
    if (std::none_of(errors.begin(), errors.end(), [](const Error& e) { return e.makings; }))
        makings.clear();
    std::string result = std::to_string(writes.size()) + " writes and syncs, " +
                         std::to_string(makings.size()) + " makings";
    int succeeded = 0;
    std::size_t n = 0;
    for (const Error& error : errors) {
        std::vector<const Stop*> swept = error.writes ? writes : std::vector<const Stop*>();
        if (error.makings) swept.insert(swept.end(), makings.begin(), makings.end());
        for (const Stop* stop : swept) {
            if (n++ % count != static_cast<std::size_t>(index)) continue;
            std::string at;
            const ImportRun run = setup.Failing(*stop, error.code, &at);
            std::string wrong;
            if (at != stop->text) {
                wrong = " failed elsewhere: " + at + ": " + run.err;
            } else if (run.exitCode == 0 && IsSync(stop->call) &&
                       (EndsWith(PathOf(stop->call), "/.orxreplay") ||
                        PathOf(stop->call).find("/orxrply") != std::string::npos)) {
                ++succeeded;
                // The map in place, not yet surely on the disk: said.
                if (EndsWith(PathOf(stop->call), "/.orxreplay") &&
                    run.err.find("a power cut may still undo that") == std::string::npos)
                    wrong = " the unsynced map is not said: " + run.err;
                else
                    wrong = place.Imported();
            } else if (run.exitCode != 1) {
                wrong = " exit " + std::to_string(run.exitCode) + ": " + run.err;
            } else {
                // The reason is the last line.
                const std::size_t reason = run.err.rfind("replay import: ");
                const std::string last = reason == std::string::npos ? "" : run.err.substr(reason);
                const bool cancelled = scenario == Scenario::Cancel &&
                                       last.find(replaytest::kCancelled) != std::string::npos;
                // The file, or for one without a name yet the folder it was being made in.
                std::string file = PathOf(stop->call);
                if (EndsWith(file, " (deleted)")) file = file.substr(0, file.rfind('/'));
                if (!cancelled && (last.find(error.words) == std::string::npos ||
                                   Workplace::Masked(last).find(Workplace::Masked(file)) ==
                                       std::string::npos))
                    wrong = " not said with " + file + ": " + run.err;
                else
                    wrong = place.Unchanged();
            }
            if (!wrong.empty())
                result += "\n" + OneLine(std::string(error.words) + " at " + stop->text + " #" +
                                         std::to_string(stop->ordinal) + ":" + wrong);
        }
    }
    const std::string other = setup.LetTheOtherGo();
    if (!other.empty()) result += "\n" + OneLine(other);
    // Each worker's own count, said beside the figures.
    return result + "\n= " + std::to_string(succeeded) +
           " runs succeeded whole through a failed sync of a folder";
}

// A folder, or a mark, that cannot be removed (a file in it held busy, an I/O error) stays with
// its note: the import says so and succeeds, and the next import removes it. A cause that lasts
// (a file system mounted read-only) is said to need mending first.
std::string RemovalSweep(int index, int count) {
    const struct {
        int code;
        const char* words;
    } errors[] = {
        {EBUSY, "could not be removed (Device or resource busy); the next import removes it\n"},
        {EROFS, "could not be removed (Read-only file system); the next import removes it once "
                "that is mended\n"},
    };
    Workplace place;
    ScenarioRun setup(place, Scenario::Replace);
    std::string why;
    if (!setup.Prepare(&why)) return "\nnot set up: " + why;
    std::vector<const Stop*> removals;
    for (const Stop* stop : setup.Swept(true))
        if (stop->call.name == "unlinkat" && (EndsWith(stop->text, " AT_REMOVEDIR") ||
                                              EndsWith(stop->text, "/.nexal-import")))
            removals.push_back(stop);
    std::string result = std::to_string(removals.size()) + " removals failed";
    for (std::size_t i = index; i < removals.size() * std::size(errors); i += count) {
        const Stop& stop = *removals[i / std::size(errors)];
        const auto& error = errors[i % std::size(errors)];
        std::string at;
        const ImportRun run = setup.Failing(stop, error.code, &at);
        std::string wrong;
        if (at != stop.text)
            wrong = " failed elsewhere: " + at;
        else if (run.exitCode != 0)
            wrong = " exit " + std::to_string(run.exitCode) + ": " + run.err;
        else if (run.err.find(error.words) == std::string::npos)
            wrong = " not said: " + run.err;
        if (wrong.empty()) {
            const ImportRun again = setup.Again();
            wrong = again.exitCode != 0 ? " the next import: " + again.err : place.Imported();
        }
        if (!wrong.empty())
            result += "\n" + OneLine(stop.text + " #" + std::to_string(stop.ordinal) + ":" +
                                     wrong);
    }
    return result;
}

bool Traceable(std::string* why) {
    StoppedChild child;
    if (!child.Start({"exit_group"}, "/dev/null", "/dev/null", [] { return 7; }, why)) return false;
    Call call;
    while (child.Next(&call)) {
    }
    if (child.exitCode() == 7) return true;
    *why = "a traced child ended with " + std::to_string(child.exitCode());
    return false;
}

class Sweep : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Traceable(&why))
            GTEST_SKIP() << "this machine does not let a process trace its child: " << why;
        start_ = std::chrono::steady_clock::now();
    }
    void Kills(Scenario scenario) {
        Report(Shared([scenario](int i, int n) { return KillSweep(scenario, i, n); }),
               (std::string(Named(scenario)) + ", kills").c_str(), start_);
    }
    // A full disk and an I/O error at every write and sync, and where asked a full disk and no
    // right to make a file or folder at every making of one.
    void Errors(Scenario scenario, bool makings = false) {
        const std::vector<Error> errors = {{ENOSPC, "No space left on device", true, makings},
                                           {EIO, "Input/output error", true, false},
                                           {EACCES, "Permission denied", false, makings}};
        Report(Shared([&](int i, int n) { return ErrorSweep(scenario, errors, i, n); }),
               (std::string(Named(scenario)) + ", failures").c_str(), start_);
    }
    std::chrono::steady_clock::time_point start_;
};

// One sweep a suite: each has a time-out of its own, of which it takes a small part.
using ReplayImportSweepReplaceKillsTest = Sweep;
using ReplayImportSweepReplaceFailuresTest = Sweep;
using ReplayImportSweepReplaceRemovalsTest = Sweep;
using ReplayImportSweepTwoAtOnceKillsTest = Sweep;
using ReplayImportSweepTwoAtOnceFailuresTest = Sweep;
using ReplayImportSweepCancelTest = Sweep;
using ReplayImportSweepCleanupKillsTest = Sweep;
using ReplayImportSweepCleanupFailuresTest = Sweep;

TEST_F(ReplayImportSweepReplaceKillsTest, AKillAtAnyCallLeavesNothingTheNextImportDoesNotSettle) {
    Kills(Scenario::Replace);
}

TEST_F(ReplayImportSweepReplaceFailuresTest,
       AFailureAtAnyWriteSyncOrMakingIsSaidAndKeepsTheEarlierMap) {
    Errors(Scenario::Replace, true);
}

TEST_F(ReplayImportSweepReplaceRemovalsTest,
       AFolderOrMarkThatCannotBeRemovedIsLeftToTheNextImport) {
    Report(Shared(RemovalSweep), "removals", start_);
}

// The sweeps run the import in a fork of this test: the program itself makes the same calls that
// change the disk, in the same order, on the same files.
TEST_F(ReplayImportSweepReplaceRemovalsTest, TheProgramMakesTheCallsOfTheSweptImport) {
    Workplace place;
    ScenarioRun setup(place, Scenario::Replace);
    std::string why;
    ASSERT_TRUE(setup.Prepare(&why)) << why;
    std::vector<std::string> swept;
    for (const Stop* stop : setup.Swept(true))
        swept.push_back(stop->text);
    setup.Restore();
    StoppedChild program;
    ASSERT_TRUE(place.StartProgram(&program, TracedCalls(), &why)) << why;
    std::vector<std::string> made;
    Call call;
    while (program.Next(&call)) {
        const std::string text = place.Text(call);
        const bool creating = (call.name != "open" && call.name != "openat") ||
                              text.find("O_CREAT") != std::string::npos ||
                              text.find("O_TMPFILE") != std::string::npos ||
                              text.find("O_TRUNC") != std::string::npos;
        if (place.Ours(call) && !IsSync(call) && creating) made.push_back(text);
    }
    EXPECT_EQ(program.exitCode(), 0) << place.Ended(program).err;
    const auto differ = std::mismatch(made.begin(), made.end(), swept.begin(), swept.end());
    EXPECT_TRUE(differ.first == made.end() && differ.second == swept.end())
        << "at call " << (differ.first - made.begin()) << " of " << made.size() << ": the program "
        << (differ.first == made.end() ? "ends" : "makes " + *differ.first) << ", the fork "
        << (differ.second == swept.end() ? "ends" : "makes " + *differ.second);
}

TEST_F(ReplayImportSweepTwoAtOnceKillsTest, AKillAtAnyCallLeavesTheOtherImportsFoldersAlone) {
    Kills(Scenario::TwoAtOnce);
}

TEST_F(ReplayImportSweepTwoAtOnceFailuresTest,
       AFailureAtAnyWriteOrSyncLeavesTheOtherImportsFoldersAlone) {
    Errors(Scenario::TwoAtOnce);
}

TEST_F(ReplayImportSweepCancelTest, AKillAtAnyCallOfItsUndoingLeavesNothingTheNextImportKeeps) {
    Kills(Scenario::Cancel);
}

TEST_F(ReplayImportSweepCancelTest, AFailureWhileItUndoesItsWorkKeepsTheEarlierMap) {
    Errors(Scenario::Cancel);
}

TEST_F(ReplayImportSweepCleanupKillsTest, AKillAtAnyCallOfTheCleanupIsFinishedByTheNextImport) {
    Kills(Scenario::Cleanup);
}

TEST_F(ReplayImportSweepCleanupFailuresTest,
       AFailureAtAnyWriteOrSyncAfterTheCleanupKeepsTheEarlierMap) {
    Errors(Scenario::Cleanup);
}

} // namespace import_sweep


