// Another user who may write in the archive's folder (a setgid team folder used under umask 002,
// or a sticky drop folder that they own) watches it with inotify and swaps the import's folder the
// moment it appears: the fresh "extracted-XXXXXX" before its mark, or "extracted" after its rename,
// is renamed away and a link to the user's home, a link to a folder of their own, a 0700 folder of
// the user's or the working folder's ".orxreplay" is put at its name. The import writes only in the
// folder it made, which the other user can neither enter nor read, leaves the user's folders as
// they were, and says what it left; the last line of an import that fails says why it failed.
#include "import_workspace.h"
#include "support/run_program.h"
#include "support/stranger.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit, and others have helpers of these
// names.
namespace import_swap {

using replaytest::Contents;
using replaytest::Exists;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;
using replaytest::Inside;

// What the watcher does, written before the fork: the watcher is a child of a process with
// threads, and makes system calls only.
struct Swap {
    char shared[1024];   // the folder watched
    char wanted[32];     // the name swapped: "extracted", or "extracted-" and six letters
    bool fresh;          // the fresh name, not the plain one
    bool link;           // a link to target is put at the name; else target is moved there
    char target[1024];   // what is put there
    char stolen[1024];   // where the import's folder goes
    int ready;           // written once the watch is in place
    int done;            // closed by the test once the import has ended
    int doneWrite;       // the other end, which the watcher's copy of it would keep open
};

// The watcher's exit status: which of these it managed.
enum : int {
    kSwapped = 1,
    kEntered = 2, // it listed the import's folder
    kRead = 4,    // it read a file the import extracted
};

bool Matches(const Swap& s, const char* name) {
    if (s.fresh)
        return std::strncmp(name, "extracted-", 10) == 0 && std::strlen(name) == 16;
    return std::strcmp(name, "extracted") == 0;
}

void Join(char* out, const char* folder, const char* name) {
    std::snprintf(out, 1024, "%s/%s", folder, name);
}

int WatchAndSwap(void* data) {
    const Swap& s = *static_cast<const Swap*>(data);
    ::close(s.doneWrite);
    const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || ::inotify_add_watch(in, s.shared, IN_CREATE | IN_MOVED_TO) < 0) return 64;
    if (::write(s.ready, "w", 1) != 1) return 65;
    int result = 0;
    alignas(inotify_event) char events[8192];
    char path[1024];
    char file[1024];
    for (;;) {
        pollfd waits[2] = {{in, POLLIN, 0}, {s.done, POLLIN, 0}};
        // Once it has the import's folder, it tries to look inside it every few milliseconds.
        if (::poll(waits, 2, (result & kSwapped) != 0 ? 2 : 60000) < 0) break;
        if ((result & kSwapped) != 0) {
            const int folder = ::open(s.stolen, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                char entries[4096];
                if (::getdents64(folder, entries, sizeof entries) > 0) result |= kEntered;
                ::close(folder);
            }
            Join(file, s.stolen, "orxreplay.log");
            const int log = ::open(file, O_RDONLY | O_CLOEXEC);
            char byte;
            if (log >= 0 && ::read(log, &byte, 1) == 1) result |= kRead;
            if (log >= 0) ::close(log);
        }
        if ((waits[1].revents & (POLLIN | POLLHUP)) != 0) break;
        for (ssize_t n; (n = ::read(in, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if ((result & kSwapped) != 0 || event->len == 0 || !Matches(s, event->name))
                    continue;
                Join(path, s.shared, event->name);
                if (::rename(path, s.stolen) != 0) continue;
                const bool put = s.link ? ::symlink(s.target, path) == 0
                                        : ::rename(s.target, path) == 0;
                if (put) result |= kSwapped;
            }
        }
    }
    return result;
}

enum class Put { HomeLink, TheirLink, PrivateFolder, MapFolder };

struct Case {
    const char* what;
    Put put;
    bool fresh;
    bool refused = false; // the archive holds an entry the import refuses once it is listed
};

// Why the import refuses the archive of a case that is refused.
const char kRefusal[] = "replay import: the archive holds an entry that would be written over the "
                        "import's mark .nexal-import in its folder: .nexal-import";

// The last line of a text.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    const std::size_t cut = trimmed.rfind('\n');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// The shared folder of one kind, the user's folders, and the import run there under umask 002
// while the other user watches.
class SharedFolder {
public:
    explicit SharedFolder(bool sticky) : w_(sticky ? "drop" : "team") {
        // The stranger reaches the shared folder; the user's home is closed to them.
        ::chmod(w_.At("").c_str(), 0755);
        if (sticky) {
            ::chown(Shared().c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid);
            ::chmod(Shared().c_str(), 01777);
        } else {
            ::chown(Shared().c_str(), 0, testsupport::kStrangerUid);
            ::chmod(Shared().c_str(), 02775);
        }
        ::mkdir(Home().c_str(), 0700);
        testsupport::WriteFile(Home() + "/.profile", "the user's profile");
        ::mkdir((Home() + "/.ssh").c_str(), 0700);
        ::mkdir(Theirs().c_str(), 0777);
        ::chown(Theirs().c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid);
        // The archive another user shared: a recording, and what would replace the user's
        // profile and plant a key if it were written through a link to the home.
        std::vector<replaytest::Entry> entries = FixtureEntries();
        entries.push_back({".profile", "the other user's profile"});
        entries.push_back({".ssh/authorized_keys", "ssh-ed25519 AAAA the other user"});
        ::rename(w_.MakeRawZip("shared.orxreplay", entries, true).c_str(), Archive().c_str());
        entries.push_back({".nexal-import", "what would take the mark's place"});
        ::rename(w_.MakeRawZip("refused.orxreplay", entries, true).c_str(), Refused().c_str());
        // An earlier import there: the working folder's map folder, the user's.
        const std::string first = Shared() + "/first.orxreplay";
        ::rename(w_.MakeRawZip("first.orxreplay", FixtureEntries(), true).c_str(), first.c_str());
        const ImportRun made = Run("first.orxreplay");
        EXPECT_EQ(made.exitCode, 0) << made.err;
    }

    std::string Shared() const { return w_.Work(); }
    std::string Home() const { return w_.At("home"); }
    std::string Theirs() const { return w_.At("theirs"); }
    std::string Private() const { return Shared() + "/private"; }
    std::string MapFolder() const { return Shared() + "/.orxreplay"; }
    std::string Archive() const { return Shared() + "/shared.orxreplay"; }
    std::string Refused() const { return Shared() + "/refused.orxreplay"; }

    ImportRun Run(const std::string& archive) {
        return w_.RunUnder({"sh", "-c", "umask 002; exec \"$0\" \"$@\""},
                           {"--importORXReplay", archive});
    }

    // One swap, checked.
    void Check(const Case& c, int attempt) {
        SCOPED_TRACE(std::string(c.what) + (c.fresh ? ", the fresh name" : ", \"extracted\"") +
                     ", attempt " + std::to_string(attempt));
        ::mkdir(Private().c_str(), 0700);
        testsupport::WriteFile(Private() + "/notes.txt", "the user's notes");
        const std::string home = Contents(Home());
        const std::string theirs = Contents(Theirs());
        const std::string mine = Inside(Private());
        const std::string map = Contents(MapFolder());

        Swap swap{};
        std::snprintf(swap.shared, sizeof swap.shared, "%s", Shared().c_str());
        swap.fresh = c.fresh;
        const std::string stolen = Shared() + "/stolen-" + std::to_string(attempt);
        std::snprintf(swap.stolen, sizeof swap.stolen, "%s", stolen.c_str());
        const std::string target = c.put == Put::HomeLink     ? Home()
                                   : c.put == Put::TheirLink  ? Theirs()
                                   : c.put == Put::MapFolder ? MapFolder()
                                                              : Private();
        std::snprintf(swap.target, sizeof swap.target, "%s", target.c_str());
        swap.link = c.put == Put::HomeLink || c.put == Put::TheirLink;
        int ready[2];
        int done[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
        swap.ready = ready[1];
        swap.done = done[0];
        swap.doneWrite = done[1];
        const pid_t watcher = testsupport::RunAsStranger(WatchAndSwap, &swap);
        ::close(ready[1]);
        ::close(done[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the watcher did not start";
        ::close(ready[0]);
        // An archive not imported before: each case extracts.
        const std::string archive = "shared-" + std::to_string(attempt) + ".orxreplay";
        ASSERT_EQ(testsupport::RunProgram(
                      {"cp", c.refused ? Refused() : Archive(), Shared() + "/" + archive}),
                  0);
        const ImportRun run = Run(archive);
        ::close(done[1]);
        const int watched = testsupport::StrangerOutcome(watcher, true);
        ASSERT_GE(watched, 0);
        ASSERT_LT(watched, 8) << "the watcher failed: " << watched;
        swapped_ = (watched & kSwapped) != 0;

        // Nothing of the user's written, emptied, renamed or removed by the import; nothing written
        // in the other user's folder; nothing of the import's seen by them.
        EXPECT_EQ(Contents(Home()), home);
        EXPECT_EQ(Contents(Theirs()), theirs);
        const std::string where = c.put == Put::PrivateFolder && swapped_
                                      ? Shared() + "/" + NameAt(c.fresh)
                                      : Private();
        EXPECT_EQ(Inside(where), mine) << where;
        const std::string mapWhere = c.put == Put::MapFolder && swapped_
                                         ? Shared() + "/" + NameAt(c.fresh)
                                         : MapFolder();
        const QJsonObject members =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(testsupport::ReadFile(mapWhere + "/.dbmap")))
                .object();
        EXPECT_TRUE(members.contains("first.orxreplay"))
            << map << "\n" << Contents(mapWhere) << "\nwatcher " << watched << "\n"
            << run.err << "\n" << Contents(Shared());
        EXPECT_EQ(watched & (kEntered | kRead), 0) << "the other user saw the import's files";
        // What the import made in its own folder, wherever it was put, went with the import.
        if (Exists(stolen)) {
            struct stat st {};
            ASSERT_EQ(::lstat(stolen.c_str(), &st), 0);
            if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
                EXPECT_EQ(Contents(stolen), "") << stolen;
            }
        }
        const bool refusedAtOnce =
            run.err.find("another process took it away the moment it was made") !=
            std::string::npos;
        if (swapped_) {
            const bool moved = run.err.find("was moved away by another process while the import "
                                            "worked in it") != std::string::npos;
            EXPECT_TRUE(refusedAtOnce || moved) << run.err;
            EXPECT_EQ(run.exitCode, refusedAtOnce || c.refused ? 1 : 0) << run.err;
        }
        if (refusedAtOnce) {
            // The folder made and taken away at once was never the import's to find again.
            EXPECT_NE(LastLine(run.err).find("; the folder it made, an empty folder of yours, may "
                                             "stay beside the archive under another name"),
                      std::string::npos)
                << run.err;
        } else if (c.refused) {
            // Whatever the import said of its folders on its way out, its reason comes last.
            EXPECT_EQ(LastLine(run.err), kRefusal) << run.err;
        }
        Tidy(c, stolen);
    }

    bool swapped() const { return swapped_; }

private:
    // The name the watcher put its swap at (the fresh one found in the folder).
    std::string NameAt(bool fresh) const {
        if (!fresh) return "extracted";
        for (const QString& name : QDir(QString::fromStdString(Shared()))
                                       .entryList({"extracted-*"}, QDir::AllEntries | QDir::System))
            return name.toStdString();
        return "extracted-??????";
    }

    // The folders back where they were for the next case.
    void Tidy(const Case& c, const std::string& stolen) {
        if (swapped_ && c.put == Put::MapFolder)
            ::rename((Shared() + "/" + NameAt(c.fresh)).c_str(), MapFolder().c_str());
        for (const QString& name :
             QDir(QString::fromStdString(Shared()))
                 .entryList({"extracted*", "stolen-*", "private"},
                            QDir::AllEntries | QDir::System | QDir::Hidden)) {
            testsupport::RunProgram({"rm", "-rf", Shared() + "/" + name.toStdString()});
        }
        (void)stolen;
    }

    ImportWorkspace w_;
    bool swapped_ = false;
};

TEST(ReplayImportSwapTest, AnotherUsersSwapOfTheImportsFolderReachesNothingOfTheUsers) {
    if (!testsupport::NoStrangers().empty()) GTEST_SKIP() << testsupport::NoStrangers();
    const Case cases[] = {
        {"a link to the user's home", Put::HomeLink, false},
        {"a link to the user's home", Put::HomeLink, true},
        {"a link to a folder of the other user's", Put::TheirLink, false},
        {"a link to a folder of the other user's", Put::TheirLink, true},
        {"a 0700 folder of the user's", Put::PrivateFolder, false},
        {"a 0700 folder of the user's", Put::PrivateFolder, true},
        {"the working folder's .orxreplay", Put::MapFolder, false},
        {"the working folder's .orxreplay", Put::MapFolder, true},
        {"a 0700 folder of the user's, the archive refused", Put::PrivateFolder, false, true},
        {"a link to the user's home, the archive refused", Put::HomeLink, false, true},
    };
    for (const bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "a sticky folder the other user owns"
                            : "a setgid folder the group may write");
        SharedFolder shared(sticky);
        int attempt = 0;
        for (const Case& c : cases) {
            // A watcher that came too late (the import was done before it looked) swapped
            // nothing: the case is run again, a few times at most.
            // A refused archive leaves the watcher a shorter while.
            for (int tries = 0; tries < (c.refused ? 10 : 3); ++tries) {
                shared.Check(c, ++attempt);
                if (shared.swapped()) break;
            }
            EXPECT_TRUE(shared.swapped()) << c.what << ": the watcher never swapped";
        }
    }
}

} // namespace import_swap
