// Between the check of a database folder the map names and its use, its name is exchanged with
// another folder in one atomic step (renameat2 RENAME_EXCHANGE, as anyone who may rename names in
// the temporary folder could): with a folder of the user's holding a file, or with another user's
// database folder. The re-import that removes the recording's earlier database, the one that
// makes a missing database again in its folder, and the launch all act on the folder they checked,
// through its descriptor: what was exchanged in is never opened and stays as it was, the import
// says what it left, and the launch replays the user's own recording.
//
// The program (the import) or a fork of this test (the launch) runs stopped at each call that
// looks a name up (syscall_stops.h): the exchange is made at the first call after the check, and
// every later call is looked at for a name inside the folder exchanged in.
//
// A folder the import makes where others may write (the map's folder, the extraction folder) is
// taken away the same way the moment after it was made, before the import opens it.
#include "import_workspace.h"
#include "syscall_stops.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/stranger.h"

#include "adapter/replay/replay_map.h"
#include "adapter/timetravel/replay_session.h"
#include "platform/held_folder.h"

#include <QDir>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit, and others have helpers of these
// names.
namespace import_exchange {

using replaytest::ChownTree;
using replaytest::Entry;
using replaytest::FixtureEntries;
using replaytest::ImportWorkspace;
using replaytest::Inside;
using sweeptest::Call;
using sweeptest::StoppedChild;

enum class Use { Removal, Reuse, Launch };
enum class In { UsersFolder, TheirDatabase };

struct Case {
    const char* what;
    Use use;
    In in;
};

// The fixture recording with one more step: another recording.
std::vector<Entry> OtherRecording() {
    std::vector<Entry> entries = FixtureEntries();
    entries[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
    return entries;
}

// The last step a replay of the database in folder (opened through it) stands at; -1: none.
int LastStep(int folder, const QString& shown) {
    QString error;
    const auto session =
        timetravel::ReplaySession::OpenIn(folder, "tmp.rpl", shown, nullptr, &error);
    return session ? session->lastStep() : -1;
}

// What the note the child is putting in place says (linkat of "/proc/self/fd/N").
std::string NoteText(pid_t child, const Call& call) {
    if (call.given.empty()) return {};
    const std::string self = "/proc/self/fd/";
    const std::string& name = call.given[0].name;
    if (name.compare(0, self.size(), self) != 0) return {};
    return testsupport::ReadFile("/proc/" + std::to_string(child) + "/fd/" +
                                 name.substr(self.size()));
}

// Empty when another user can be played and a child traced here, else why not (for GTEST_SKIP).
std::string CannotRun() {
    if (!testsupport::NoStrangers().empty()) return testsupport::NoStrangers();
    StoppedChild probe;
    std::string why;
    if (!probe.Start({"exit_group"}, "/dev/null", "/dev/null", [] { return 7; }, &why))
        return "this machine does not let a process trace its child: " + why;
    return {};
}

// In a traced child: the program imports archive in the workspace, as the user uid when given.
int ExecImport(const ImportWorkspace& w, const std::string& archive, uid_t uid = 0) {
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0))
        return 4;
    if (::chdir(w.Work().c_str()) != 0) return 2;
    ::setenv("TMPDIR", w.Temp().c_str(), 1);
    ::setenv("XDG_STATE_HOME", w.State().c_str(), 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const char* argv[] = {NEXAL_DAP, "--importORXReplay", archive.c_str(), nullptr};
    ::execv(NEXAL_DAP, const_cast<char**>(argv));
    return 127;
}

TEST(ReplayImportExchangeTest, AFolderExchangedBetweenTheCheckAndTheUseIsNeverActedOn) {
    if (const std::string no = CannotRun(); !no.empty()) GTEST_SKIP() << no;
    std::string why;
    const Case cases[] = {
        {"the removal of the earlier database, a folder of the user's", Use::Removal,
         In::UsersFolder},
        {"the removal of the earlier database, another user's database", Use::Removal,
         In::TheirDatabase},
        {"a missing database made again, a folder of the user's", Use::Reuse, In::UsersFolder},
        {"a missing database made again, another user's database", Use::Reuse, In::TheirDatabase},
        {"the launch, a folder of the user's", Use::Launch, In::UsersFolder},
        {"the launch, another user's database", Use::Launch, In::TheirDatabase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImportWorkspace w;
        const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
        ASSERT_EQ(w.Run({"--importORXReplay", archive}).exitCode, 0);
        ASSERT_EQ(w.DatabaseFolders().size(), 1u);
        const std::string database = w.DatabaseFolders()[0];
        const QString shown = QString::fromStdString(database + "/tmp.rpl");
        int own = -1;
        {
            platform::HeldFolder held;
            ASSERT_TRUE(held.Open(database, true));
            own = LastStep(held.fd(), shown);
        }
        ASSERT_GT(own, 0);

        std::string other;
        if (c.in == In::UsersFolder) {
            other = w.Temp() + "/mine";
            ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
            testsupport::WriteFile(other + "/notes.txt", "the user's notes");
        } else {
            // Another recording, imported from a working folder of its own, then another user's.
            const std::string theirs = w.At("theirs");
            ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
            const std::string recording = w.MakeRawZip("theirs.orxreplay", OtherRecording(), true);
            ASSERT_EQ(w.RunIn(theirs, {"--importORXReplay", recording}).exitCode, 0);
            for (const std::string& folder : w.DatabaseFolders())
                if (folder != database) other = folder;
            ASSERT_FALSE(other.empty());
            ChownTree(other, testsupport::kStrangerUid);
        }
        if (c.use == Use::Removal) {
            ASSERT_EQ(
                ::rename(w.MakeRawZip("saved-again.orxreplay", OtherRecording(), true).c_str(),
                         archive.c_str()),
                0);
        }
        if (c.use == Use::Reuse) {
            ASSERT_EQ(::unlink((database + "/tmp.rpl").c_str()), 0);
        }
        const std::string before = Inside(other);

        // The import as the program runs it; the launch as the adapter makes it, in a fork.
        const std::function<int()> import = [&] { return ExecImport(w, archive); };
        const std::function<int()> launch = [&] {
            const testsupport::ScopedEnv tmp("TMPDIR", w.Temp());
            QDir::setCurrent(QString::fromStdString(w.Work()));
            platform::HeldFolder folder;
            std::string refusal;
            const QString found =
                replay::ImportedDatabase(QString::fromStdString(archive), &refusal, &folder);
            if (found.isEmpty()) return 3;
            const int last = LastStep(folder.fd(), found);
            return last == own ? 0 : last < 0 ? 2 : 1;
        };
        StoppedChild child;
        ASSERT_TRUE(child.Start(sweeptest::NamingCalls(), w.At("child.out"), w.At("child.err"),
                                c.use == Use::Launch ? launch : import, &why))
            << why;
        bool checked = false;
        bool exchanged = false;
        std::vector<std::string> inside;
        Call call;
        while (child.Next(&call)) {
            if (exchanged) {
                for (const std::string& path : call.paths)
                    if (path.rfind(database + "/", 0) == 0)
                        inside.push_back(call.name + " " + path);
                continue;
            }
            // The import checked the folder, and notes it before it uses it; the launch read its
            // MAP.TXT, and looks next for the database.
            if (c.use == Use::Launch) {
                if (checked && !call.given.empty() && !call.given[0].name.empty()) {
                    exchanged = true;
                } else if (call.name == "openat" && !call.paths.empty() &&
                           call.paths[0] == database + "/MAP.TXT") {
                    checked = true;
                }
            } else if (call.name == "linkat" &&
                       NoteText(child.pid(), call).find(database) != std::string::npos) {
                exchanged = true;
            }
            if (exchanged) {
                ASSERT_EQ(::renameat2(AT_FDCWD, database.c_str(), AT_FDCWD, other.c_str(),
                                      RENAME_EXCHANGE),
                          0)
                    << std::strerror(errno);
            }
        }
        const std::string err = testsupport::ReadFile(w.At("child.err"));
        ASSERT_TRUE(exchanged) << err;
        EXPECT_EQ(child.exitCode(), 0) << err;
        EXPECT_EQ(inside, std::vector<std::string>{}) << "what was exchanged in was opened";
        EXPECT_TRUE(Inside(database) == before) << "what was exchanged in changed";
        if (c.use == Use::Launch) continue;
        const std::string left =
            c.use == Use::Removal
                ? "replay import: the recording's earlier database " + database +
                      " is left as it is: another process moved it away from its name after it "
                      "was checked, and what is at its name now is left as it is too\n"
                : "replay import: the database folder " + database +
                      " is left as it is: another process moved it away from its name after it "
                      "was checked, and what is at its name now is left as it is too; the archive "
                      "is imported into a new folder\n";
        EXPECT_NE(err.find(left), std::string::npos) << err;
        const std::string named =
            w.Map().value(QString::fromStdString(archive)).toString().toStdString();
        EXPECT_NE(named, database);
        EXPECT_EQ(named.rfind(w.Temp() + "/orxrply", 0), 0u) << named;
    }
}

// What another user who may write beside the import puts at the name of a folder it made, the
// moment after it was made.
enum class Put { Nothing, Link, TheirFolder };

// The user's import (an ordinary account's) makes the map's folder in its working folder, or the
// extraction folder beside the archive, and another user who may write there (here root) takes it
// away at once: the import stopped at the call after the making, the folder is renamed away, and
// nothing, a link to a folder of the user's, or a 0700 folder of the other user's (which the user
// cannot open) is put at its name. The import fails in words that say so, and that the empty
// folder it made may stay under another name; what stands at the name, and the folder moved away,
// are left as they are, and nothing of the import's stays.
TEST(ReplayImportExchangeTest, AFolderTakenAwayTheMomentItWasMadeIsSaidAndLeftAlone) {
    if (const std::string no = CannotRun(); !no.empty()) GTEST_SKIP() << no;
    std::string why;
    const struct {
        const char* what;
        bool mapFolder; // else the extraction folder
        Put put;
    } cases[] = {
        {"the map's folder, nothing put there", true, Put::Nothing},
        {"the map's folder, a link put there", true, Put::Link},
        {"the map's folder, another user's folder put there", true, Put::TheirFolder},
        {"the extraction folder, nothing put there", false, Put::Nothing},
        {"the extraction folder, a link put there", false, Put::Link},
        {"the extraction folder, another user's folder put there", false, Put::TheirFolder},
    };
    const uid_t user = testsupport::kStrangerUid;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImportWorkspace w;
        const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
        const std::string besideArchive = archive.substr(0, archive.rfind('/'));
        const std::string home = w.At("home");
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        testsupport::WriteFile(home + "/notes.txt", "the user's notes");
        ChownTree(w.At(""), user);
        const std::string folder = c.mapFolder ? w.Work() : besideArchive;
        const std::string aside = folder + "/aside";
        StoppedChild child;
        ASSERT_TRUE(child.Start({"mkdirat", "openat"}, w.At("child.out"), w.At("child.err"),
                                [&] { return ExecImport(w, archive, user); }, &why))
            << why;
        std::string made;
        bool taken = false;
        Call call;
        while (child.Next(&call)) {
            if (taken) continue;
            if (!made.empty()) {
                // The folder is there now; the import looks for it next.
                ASSERT_EQ(::rename(made.c_str(), aside.c_str()), 0) << std::strerror(errno);
                if (c.put == Put::Link) {
                    ASSERT_EQ(::symlink(home.c_str(), made.c_str()), 0);
                }
                if (c.put == Put::TheirFolder) {
                    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
                }
                taken = true;
                continue;
            }
            const std::string path = call.paths.empty() ? std::string() : call.paths[0];
            const std::string name = path.substr(path.rfind('/') + 1);
            if (call.name == "mkdirat" && path.rfind(folder + "/", 0) == 0 &&
                (c.mapFolder ? name == ".orxreplay" : name.rfind("extracted-", 0) == 0))
                made = path;
        }
        const std::string err = testsupport::ReadFile(w.At("child.err"));
        ASSERT_TRUE(taken) << err;
        EXPECT_EQ(child.exitCode(), 1) << err;
        const std::string lost = ": another process took it away the moment it was made, and what "
                                 "is at its name now, if anything, is left as it is; the folder it "
                                 "made, an empty folder of yours, may stay ";
        const std::string said =
            c.mapFolder
                ? "replay import: the map " + made + "/.dbmap cannot be written: the folder " +
                      made + lost + "in the working folder under another name (or wherever "
                      "that process put it): remove it yourself; it stays as it was\n"
                : "replay import: no folder could be made beside the archive to extract into: " +
                      made + lost + "beside the archive under another name (or wherever that "
                      "process put it): remove it yourself\n";
        // The import's last line.
        EXPECT_EQ(err.size() - err.rfind(said), said.size()) << err;
        struct stat st {};
        const bool there = ::lstat(made.c_str(), &st) == 0;
        if (c.put == Put::Nothing) {
            EXPECT_FALSE(there);
        }
        if (c.put == Put::Link) {
            EXPECT_TRUE(there && S_ISLNK(st.st_mode));
            EXPECT_EQ(std::filesystem::read_symlink(made).string(), home);
        }
        if (c.put == Put::TheirFolder) {
            EXPECT_TRUE(there && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                        (st.st_mode & 07777) == 0700);
            EXPECT_EQ(Inside(made), "");
        }
        EXPECT_EQ(Inside(home), "notes.txt: the user's notes\n");
        // The folder the import made, empty, where it was put; nothing else of the import's.
        ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user);
        EXPECT_EQ(Inside(aside), "");
        EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
        EXPECT_EQ(Inside(w.Notes()), "");
    }
}

// The open right after a folder is made fails for a cause of the system's own (an I/O error, no
// room, no right, and running out of descriptors or memory), for the extraction folder, the
// database folder and the map's folder: nothing took the folder away, so no race is claimed; the
// words give the system's cause and say that the empty folder stays at its name, and it does, and
// the next import leaves nothing of it (the extraction and database folders it removes by their
// notes, the map's folder it takes up as its own).
TEST(ReplayImportExchangeTest, AFailureRightAfterAFolderIsMadeIsSaidAsTheSystemsAndLeftToTheNextImport) {
    if (const std::string no = CannotRun(); !no.empty()) GTEST_SKIP() << no;
    enum class Made { Extraction, Database, MapFolder };
    const struct {
        const char* what;
        Made made;
    } folders[] = {
        {"the extraction folder", Made::Extraction},
        {"the database folder", Made::Database},
        {"the map's folder", Made::MapFolder},
    };
    const int errors[] = {EIO, ENOSPC, EACCES, EMFILE, ENFILE, ENOMEM};
    std::string why;
    for (const auto& f : folders) {
        for (const int error : errors) {
            SCOPED_TRACE(std::string(f.what) + ", " + std::strerror(error));
            ImportWorkspace w;
            const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
            const std::string beside = archive.substr(0, archive.rfind('/'));
            StoppedChild child;
            ASSERT_TRUE(child.Start({"mkdirat", "openat"}, w.At("child.out"), w.At("child.err"),
                                    [&] { return ExecImport(w, archive); }, &why))
                << why;
            std::string made;
            bool failed = false;
            Call call;
            while (child.Next(&call)) {
                const std::string path = call.paths.empty() ? std::string() : call.paths[0];
                if (failed) continue;
                if (!made.empty()) {
                    // The open of the folder just made.
                    ASSERT_EQ(call.name, "openat");
                    ASSERT_EQ(path, made);
                    child.Fail(error);
                    failed = true;
                    continue;
                }
                const std::string name = path.substr(path.rfind('/') + 1);
                if (call.name == "mkdirat" &&
                    (f.made == Made::Extraction
                         ? path.rfind(beside + "/extracted-", 0) == 0
                     : f.made == Made::Database ? path.rfind(w.Temp() + "/orxrply", 0) == 0
                                                : path == w.Work() + "/.orxreplay"))
                    made = path;
            }
            const std::string err = testsupport::ReadFile(w.At("child.err"));
            ASSERT_TRUE(failed) << err;
            EXPECT_EQ(child.exitCode(), 1) << err;
            const std::string stays = made + ": it was made, but could not be opened and checked " +
                                      "as this import's: " + std::strerror(error) +
                                      "; the empty folder stays at its name, and the next import ";
            const std::string said =
                f.made == Made::Extraction
                    ? "replay import: no folder could be made beside the archive to extract "
                      "into: " + stays + "removes it\n"
                : f.made == Made::Database
                    ? "replay import: no database folder could be made in " + w.Temp() + ": " +
                          stays + "removes it\n"
                    : "replay import: the map " + w.Work() + "/.orxreplay/.dbmap cannot be " +
                          "written: the folder " + stays + "takes it for the map's folder; it " +
                          "stays as it was\n";
            // The import's last line, and no race claimed anywhere.
            EXPECT_EQ(err.size() - err.rfind(said), said.size()) << err;
            EXPECT_EQ(err.find("another process"), std::string::npos) << err;
            EXPECT_EQ(Inside(made), "") << "the folder made is not at its name, empty";

            // An import under another TMPDIR leaves a database folder where it is, says which
            // TMPDIR removes it, and keeps its note for that one (one cause is enough: the note
            // is the same whatever the cause).
            if (f.made == Made::Database && error == EIO) {
                const std::string other = w.At("other-tmp");
                ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
                const std::string second = w.MakeRawZip("second.orxreplay", FixtureEntries(), true);
                const replaytest::ImportRun elsewhere =
                    w.Run({"--importORXReplay", second}, {{"TMPDIR", other}});
                EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
                EXPECT_NE(elsewhere.err.find(
                              "replay import: left " + made +
                              " as it is for now, though a note "
                              "of an ended import names it: it lies in " +
                              w.Temp() +
                              ", and "
                              "this import removes folders only in its own temporary folder " +
                              other + " (TMPDIR); the next import run with TMPDIR=" + w.Temp() +
                              " removes it\n"),
                          std::string::npos)
                    << elsewhere.err;
                EXPECT_EQ(Inside(made), "");
                EXPECT_NE(Inside(w.Notes()), "");
            }

            // The next import, under the TMPDIR of the one that made it, leaves nothing of it.
            const replaytest::ImportRun again = w.Run({"--importORXReplay", archive});
            EXPECT_EQ(again.exitCode, 0) << again.err;
            const std::string database =
                w.Map().value(QString::fromStdString(archive)).toString().toStdString();
            EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{database});
            EXPECT_EQ(QDir(QString::fromStdString(beside))
                          .entryList({"extracted*"}, QDir::AllEntries | QDir::Hidden),
                      QStringList());
            EXPECT_EQ(Inside(w.Notes()), "");
            if (f.made != Made::MapFolder) {
                EXPECT_NE(again.err.find("replay import: removed " + made + ","),
                          std::string::npos)
                    << again.err;
            }
        }
    }
}

} // namespace import_exchange
