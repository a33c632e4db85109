// What a working folder holds is input, never an instruction: a working folder comes from a
// repository, an archive or a copy, and another user may share it. Notes planted in it remove
// nothing; a map copied or cloned with it names databases that stay another folder's; the map's
// folder and its lock are the user's alone, whatever the umask and whoever else can write in the
// working folder.
#include "import_workspace.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/stranger.h"
#include "support/temp_dir.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/import_journal.h"
#include "adapter/replay/replay_map.h"
#include "adapter/timetravel/replay_session.h"
#include "platform/owner_mark.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit, and others have helpers of these
// names.
namespace import_trust {

using replaytest::Contents;
using replaytest::Exists;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;

std::string MapFolderOf(const ImportWorkspace& w) { return w.Work() + "/.orxreplay"; }

// The database the replay's launch opens for archive, run in folder with the temporary folder of
// the workspace whose imports made it.
std::string Launched(const ImportWorkspace& w, const std::string& folder,
                     const std::string& archive, std::string* why) {
    return replaytest::Launched(folder, w.Temp(), archive, why);
}

// Notes an earlier version kept in the map's folder, as a repository can ship them with its map:
// each names folders by any path, with claims that once made an import remove them. Beside them,
// notes of this version's form in the working folder, which is never where this version keeps
// them, and files that only look like earlier notes. The import of an unrelated recording removes
// none of what they name, removes the earlier notes (only those of the very shape earlier versions
// made) without reading them, says so, and succeeds.
TEST(ReplayImportTrustTest, NotesInAClonedWorkingFolderRemoveNothing) {
    ImportWorkspace w;
    // What an import of another working folder made, and folders of the user's.
    ImportWorkspace elsewhere("elsewhere");
    const std::string theirs = elsewhere.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    ASSERT_EQ(elsewhere.Run({"--importORXReplay", theirs}).exitCode, 0);
    ASSERT_EQ(elsewhere.DatabaseFolders().size(), 1u);
    const std::string otherDatabase = elsewhere.DatabaseFolders()[0];
    const std::string home = w.At("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/.ssh").c_str(), 0700), 0);
    testsupport::WriteFile(home + "/.ssh/id_ed25519", "a key");
    ASSERT_EQ(::mkdir(w.At("marked").c_str(), 0700), 0);
    testsupport::WriteFile(w.At("marked/.nexal-import"), "a mark");
    testsupport::WriteFile(w.At("marked/kept.txt"), "kept");
    ASSERT_EQ(::symlink(home.c_str(), w.At("link").c_str()), 0);
    testsupport::WriteFile(w.Work() + "/notes.txt", "the working folder's own");

    using Claim = replay::JournalFolder::Claim;
    const std::vector<std::pair<const char*, std::vector<replay::JournalFolder>>> planted = {
        {"an absolute path", {{Claim::Fresh, home + "/.ssh"}}},
        {"a home of mode 0700", {{Claim::Fresh, home}}},
        {"a relative path", {{Claim::Fresh, "../home"}}},
        {"a path with .. parts", {{Claim::Fresh, w.Work() + "/../home/.ssh"}}},
        {"the working folder itself", {{Claim::Fresh, "."}}},
        {"a link", {{Claim::Fresh, w.At("link")}}},
        {"a folder holding an import's mark", {{Claim::Marked, w.At("marked")}}},
        {"another working folder's database", {{Claim::Fresh, otherDatabase}}},
    };
    ASSERT_EQ(::mkdir(MapFolderOf(w).c_str(), 0700), 0);
    testsupport::WriteFile(MapFolderOf(w) + "/.dbmap", "{}");
    // Named as notes were, but none that an earlier version made: another name than its ten
    // letters, a folder, a link, a file of two names (the other one the user's elsewhere).
    testsupport::WriteFile(w.At("linked.txt"), "the user's");
    const std::vector<std::string> lookalikes = {".import-short", ".import-folder0000",
                                                 ".import-link000000", ".import-linked0000"};
    testsupport::WriteFile(MapFolderOf(w) + "/.import-short", "the user's");
    ASSERT_EQ(::mkdir((MapFolderOf(w) + "/.import-folder0000").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(w.At("linked.txt").c_str(),
                        (MapFolderOf(w) + "/.import-link000000").c_str()),
              0);
    ASSERT_EQ(::link(w.At("linked.txt").c_str(), (MapFolderOf(w) + "/.import-linked0000").c_str()),
              0);
    int n = 0;
    for (const auto& [name, folders] : planted) {
        SCOPED_TRACE(name);
        const std::string suffix = std::string("plant") + char('A' + n++) + "xyzw";
        std::string earlier;
        for (const replay::JournalFolder& folder : folders)
            earlier += char(folder.claim) + folder.path + std::string(1, '\0');
        testsupport::WriteFile(MapFolderOf(w) + "/.import-" + suffix, earlier);
        testsupport::WriteFile(
            MapFolderOf(w) + "/" + replay::kJournalPrefix + suffix,
            replay::JournalText({"plantedPLANTEDplanted0123456789", MapFolderOf(w), folders}));
    }
    testsupport::WriteFile(w.At("sibling.txt"), "beside the working folder");
    // What the notes name, and what stands around it.
    const auto named = [&] {
        return Contents(home) + Contents(w.At("marked")) + Contents(elsewhere.At("")) +
               testsupport::ReadFile(w.Work() + "/notes.txt") +
               testsupport::ReadFile(w.At("sibling.txt")) +
               QFile::symLinkTarget(QString::fromStdString(w.At("link"))).toStdString();
    };
    const std::string before = named();

    const std::string archive = w.MakeRawZip("unrelated.orxreplay", FixtureEntries(), true);
    const ImportRun run = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The earlier notes went unread, said once with their count; this version's form is only a
    // file there.
    EXPECT_NE(run.err.find("replay import: removed " + std::to_string(n) + " notes (" +
                           MapFolderOf(w) + "/.import-plantAxyzw and others like it) that an "
                           "earlier version kept in the working folder, without following them: "
                           "what they name is left as it is"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("earlier version"), run.err.rfind("earlier version")) << run.err;
    for (int i = 0; i < n; ++i) {
        const std::string note = MapFolderOf(w) + "/.import-plant" + char('A' + i) + "xyzw";
        EXPECT_FALSE(Exists(note));
        EXPECT_TRUE(Exists(MapFolderOf(w) + "/" + replay::kJournalPrefix + "plant" +
                           char('A' + i) + "xyzw"));
    }
    for (const std::string& name : lookalikes)
        EXPECT_TRUE(Exists(MapFolderOf(w) + "/" + name)) << name;
    EXPECT_EQ(testsupport::ReadFile(w.At("linked.txt")), "the user's");
    EXPECT_EQ(run.err.find("left by an import"), std::string::npos) << run.err;
    EXPECT_EQ(named(), before);
    EXPECT_EQ(testsupport::ReadFile(home + "/.ssh/id_ed25519"), "a key");
    EXPECT_TRUE(Exists(otherDatabase + "/tmp.rpl"));
    std::string why;
    EXPECT_EQ(Launched(elsewhere, elsewhere.Work(), theirs, &why), otherDatabase + "/tmp.rpl")
        << why;

    // Said once: the next import finds nothing to say of them.
    const ImportRun again = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.find("a note"), std::string::npos) << again.err;
}

// Notes in the user's own notes' folder, which only the user's processes write, are followed only
// as far as what they name is exactly a folder an import makes, holding that note's own mark (or,
// under a random name, nothing): anything else is left as it is, said once, and its note goes.
TEST(ReplayImportTrustTest, ANoteOfTheUsersOwnRemovesOnlyAFolderOfTheImportsShapeAndMark) {
    ImportWorkspace w;
    const std::string token = "theNotesOwnTOKENtheNotesOwn0123";
    const std::string victim = w.At("victim");
    ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
    testsupport::WriteFile(victim + "/kept.txt", "kept");
    const std::string outside = w.At("orxrply1-abcdefghij");
    const std::string foreignMark = w.At("extracted-abcdef");
    const std::string unmarked = w.Temp() + "/orxrply2-abcdefghij";
    const std::string linked = w.At("extracted-linked");
    const std::string theirs = w.Temp() + "/orxrply4-theirsABCD";
    const std::string ours = w.Temp() + "/orxrply3-abcdefghij";
    for (const std::string& folder : {outside, foreignMark, unmarked, ours})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const std::string& folder : {outside, foreignMark, unmarked})
        testsupport::WriteFile(folder + "/kept.txt", "kept");
    // A neighbour's, closed to everyone else.
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    testsupport::WriteFile(theirs + "/kept.txt", "kept");
    ASSERT_EQ(::chown(theirs.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid), 0);
    testsupport::WriteFile(foreignMark + "/.nexal-import", "anotherTOKENanotherTOKEN0123456");
    testsupport::WriteFile(ours + "/tmp.rpl", "half made");
    ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);

    using Claim = replay::JournalFolder::Claim;
    struct Case {
        std::vector<replay::JournalFolder> folders;
        std::string why; // what the import says it left the first folder for; empty: nothing
    };
    const std::vector<Case> cases = {
        {{{Claim::Fresh, victim}}, "its name is none that an import gives a folder it makes"},
        {{{Claim::Fresh, w.Temp() + "/../orxrply1-abcdefghij"}},
         "it is not an absolute path without \".\" and \"..\" parts"},
        // Beside the temporary folder: looked at as an import there would, which leaves it.
        {{{Claim::Fresh, outside}},
         "it holds no mark of the import that noted it, and is not "
         "empty"},
        {{{Claim::Fresh, foreignMark}}, "it holds the mark of another import"},
        {{{Claim::Fresh, unmarked}}, "it holds no mark of the import that noted it"},
        {{{Claim::Fresh, linked}}, "it is a symbolic link"},
        {{{Claim::Fresh, theirs}}, "it is another user's folder (user 65534), not yours"},
        // A name someone else may hold: without the note's mark it is not the import's, and is
        // not even worth a word.
        {{{Claim::Fresh, w.At("extracted-zzzzzz")}, {Claim::Marked, victim}}, ""},
    };
    {
        testsupport::ScopedEnv state("XDG_STATE_HOME", w.State());
        replay::JournalPlace place;
        std::string why;
        ASSERT_TRUE(place.Open(&why)) << why;
        for (const Case& c : cases) {
            replay::JournalEntry entry;
            ASSERT_TRUE(entry.Make(place, {token, MapFolderOf(w), c.folders}, &why)) << why;
            entry.Release();
        }
        // And one that names a folder of the import's, with its mark: removed.
        replay::JournalEntry entry;
        ASSERT_TRUE(entry.Make(place, {token, MapFolderOf(w), {{Claim::Fresh, ours}}}, &why));
        entry.Release();
        platform::OwnerMark mark;
        ASSERT_TRUE(mark.Make(ours, replay::kImportMark, token));
    }
    const std::string before = Contents(w.At(""));

    const std::string archive = w.MakeRawZip("unrelated.orxreplay", FixtureEntries(), true);
    // As an ordinary user runs it, to whom the neighbour's folder is closed (root without the
    // rights that pass over a folder's mode).
    const ImportRun run = w.RunUnder({"setpriv", "--bounding-set=-dac_override,-dac_read_search"},
                                     {"--importORXReplay", archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const Case& c : cases) {
        const std::string said = "replay import: left " + c.folders[0].path +
                                 " as it is, though a note of an ended import names it: " + c.why;
        if (c.why.empty())
            EXPECT_EQ(run.err.find(c.folders[0].path), std::string::npos) << run.err;
        else
            EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
    }
    EXPECT_NE(run.err.find("replay import: removed " + ours + ", left by an import"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists(ours));
    for (const std::string& folder : {victim, outside, foreignMark, unmarked, theirs})
        EXPECT_EQ(testsupport::ReadFile(folder + "/kept.txt"), "kept") << folder;
    EXPECT_EQ(QDir(QString::fromStdString(w.Notes()))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
    const ImportRun again = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(again.err.find("left "), std::string::npos) << again.err;
}

// A working folder copied with cp -r after an import carries the map and its member along. In the
// copy, the recording saved again and imported: the import makes a database of its own, says
// which one it left alone and why, and the original's database stays, still imported before and
// replayed there. A map that a clone ships, naming a database of another working folder, is
// neither claimed nor removed either.
TEST(ReplayImportTrustTest, ACopiedOrClonedMapNeitherClaimsNorRemovesAnotherFoldersDatabase) {
    ImportWorkspace w;
    const std::string archive = "rec.orxreplay";
    ::rename(w.MakeRawZip("made.orxreplay", FixtureEntries(), true).c_str(),
             (w.Work() + "/" + archive).c_str());
    ASSERT_EQ(w.Run({"--importORXReplay", archive}).exitCode, 0);
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    const std::string original = w.DatabaseFolders()[0];
    const std::string originalBytes = Contents(original);

    const std::string copy = w.At("copy");
    ASSERT_EQ(testsupport::RunProgram({"cp", "-r", w.Work(), copy}), 0);
    std::vector<replaytest::Entry> changed = FixtureEntries();
    changed[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
    ::rename(w.MakeRawZip("changed.orxreplay", changed, true).c_str(),
             (copy + "/" + archive).c_str());
    const ImportRun inCopy = w.RunIn(copy, {"--importORXReplay", archive});
    EXPECT_EQ(inCopy.exitCode, 0) << inCopy.err;
    EXPECT_NE(inCopy.err.find("replay import: the map names " + original + " for " + archive +
                              ", which is left as it is: it is not a database imported through "
                              "this map (it was made for the map of another folder: this working "
                              "folder was copied, or its map came with a clone of another's)"),
              std::string::npos)
        << inCopy.err;
    const std::string copied =
        QJsonDocument::fromJson(QByteArray::fromStdString(
                                    testsupport::ReadFile(copy + "/.orxreplay/.dbmap")))
            .object()
            .value(QString::fromStdString(archive))
            .toString()
            .toStdString();
    EXPECT_NE(copied, original);
    EXPECT_EQ(Contents(original), originalBytes);
    std::string why;
    EXPECT_EQ(Launched(w, w.Work(), archive, &why), original + "/tmp.rpl") << why;
    EXPECT_EQ(Launched(w, copy, archive, &why), copied + "/tmp.rpl") << why;
    EXPECT_EQ(w.Run({"--importORXReplay", archive}).out, w.PathLines());

    // A clone: a map of its own folder, naming the first working folder's database.
    const std::string clone = w.At("clone");
    ASSERT_EQ(::mkdir(clone.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((clone + "/.orxreplay").c_str(), 0755), 0);
    testsupport::WriteFile(clone + "/.orxreplay/.dbmap",
                           testsupport::ReadFile(w.Work() + "/.orxreplay/.dbmap"));
    ::rename(w.MakeRawZip("cloned.orxreplay", changed, true).c_str(),
             (clone + "/" + archive).c_str());
    const ImportRun inClone = w.RunIn(clone, {"--importORXReplay", archive});
    EXPECT_EQ(inClone.exitCode, 0) << inClone.err;
    EXPECT_NE(inClone.out.find("Opened database successfully"), std::string::npos);
    EXPECT_NE(inClone.err.find("the map names " + original + " for " + archive +
                               ", which is left as it is"),
              std::string::npos)
        << inClone.err;
    EXPECT_EQ(Contents(original), originalBytes);
    EXPECT_EQ(Launched(w, w.Work(), archive, &why), original + "/tmp.rpl") << why;
}

// A clone can ship a link in the lock's place, leading to a file of the user's: the import neither
// locks nor touches what it leads to, says what to do, and keeps nothing.
TEST(ReplayImportTrustTest, ALinkInTheLocksPlaceIsRefusedInWords) {
    ImportWorkspace w;
    testsupport::WriteFile(w.At("precious.txt"), "the user's");
    ASSERT_EQ(::mkdir(MapFolderOf(w).c_str(), 0755), 0);
    testsupport::WriteFile(MapFolderOf(w) + "/.dbmap", "{}");
    ASSERT_EQ(::symlink(w.At("precious.txt").c_str(), (MapFolderOf(w) + "/.dbmap.lock").c_str()),
              0);
    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    const ImportRun run = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("replay import: the map " + MapFolderOf(w) + "/.dbmap cannot be "
                           "written: its lock " + MapFolderOf(w) + "/.dbmap.lock is not a regular "
                           "file of yours: move it away, then import again; it stays as it was"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(testsupport::ReadFile(w.At("precious.txt")), "the user's");
    EXPECT_EQ(testsupport::ReadFile(MapFolderOf(w) + "/.dbmap"), "{}");
    EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
}

// What the stranger can do to the owner's map folder: open it, or open its lock (each a bit of
// its exit status).
int TryTheMapFolder(void* data) {
    const char* folder = static_cast<const char*>(data);
    char lock[4096];
    std::size_t n = 0;
    for (; folder[n] != '\0' && n + 12 < sizeof lock; ++n)
        lock[n] = folder[n];
    const char name[] = "/.dbmap.lock";
    for (std::size_t i = 0; i < sizeof name; ++i)
        lock[n + i] = name[i];
    int opened = 0;
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) opened |= 1;
    const int file = ::open(lock, O_RDONLY | O_CLOEXEC);
    if (file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0) opened |= 2;
    return opened;
}

int Waited(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// What the stranger, who may write to the shared working folder, renames there: the map's folder
// away, and a folder of the owner's to its name.
struct Renames {
    const char* mapFolder;
    const char* aside;
    const char* owners;
};

int PutAnotherFolderAtTheMapsName(void* data) {
    const auto* r = static_cast<const Renames*>(data);
    if (::rename(r->mapFolder, r->aside) != 0) return 1;
    return ::rename(r->owners, r->mapFolder) == 0 ? 0 : 2;
}

// Another user of the machine, who may write in the shared working folder, can neither open the
// map's folder nor hold its lock: the owner's import does not wait for them. Under umask 002 in
// a setgid folder (a project shared by a group), the map's folder is made 0700 and the map 0600.
TEST(ReplayImportTrustTest, AnotherUserCanNeitherOpenTheMapsFolderNorHoldItsLock) {
    if (!testsupport::NoStrangers().empty()) GTEST_SKIP() << testsupport::NoStrangers();
    ImportWorkspace w;
    // Shared: the stranger's group, writable by it, new entries in its group.
    ASSERT_EQ(::chmod(w.At("").c_str(), 0755), 0);
    ASSERT_EQ(::chown(w.Work().c_str(), 0, testsupport::kStrangerUid), 0);
    ASSERT_EQ(::chmod(w.Work().c_str(), 02775), 0);
    const std::string first = w.MakeRawZip("first.orxreplay", FixtureEntries(), true);
    const std::vector<std::string> umask002 = {"sh", "-c", "umask 002; exec \"$0\" \"$@\""};
    const ImportRun made = w.RunUnder(umask002, {"--importORXReplay", first});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct {
        std::string path;
        mode_t mode;
    } const modes[] = {{MapFolderOf(w), 0700},
                       {MapFolderOf(w) + "/.dbmap", 0600},
                       {MapFolderOf(w) + "/.dbmap.lock", 0600},
                       {w.Notes(), 0700}};
    for (const auto& m : modes) {
        struct stat st {};
        ASSERT_EQ(::stat(m.path.c_str(), &st), 0) << m.path;
        EXPECT_EQ(st.st_mode & 07777, m.mode) << m.path;
    }

    const std::string second = w.MakeRawZip("second.orxreplay", FixtureEntries(), true);
    const auto timed = [&](const std::string& archive) {
        const auto start = std::chrono::steady_clock::now();
        const ImportRun run = w.RunUnder(umask002, {"--importORXReplay", archive});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("waiting for it"), std::string::npos) << run.err;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double alone = timed(second);
    std::string folder = MapFolderOf(w);
    EXPECT_EQ(Waited(testsupport::RunAsStranger(TryTheMapFolder, folder.data())), 0);
    const double beside = timed(w.MakeRawZip("third.orxreplay", FixtureEntries(), true));
    EXPECT_LT(beside, alone + 1.0);
    // A map's folder that an earlier version made open to all: its lock is still the user's
    // alone.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(Waited(testsupport::RunAsStranger(TryTheMapFolder, folder.data())), 1);

    // The stranger moves the map's folder away and renames a 0700 folder of the owner's to its
    // name: the import neither writes a map into it nor takes its files for an earlier version's
    // notes (one is named as they were), and says what to do; the map moved away stays whole.
    const std::string owners = w.Work() + "/private";
    ASSERT_EQ(::mkdir(owners.c_str(), 0700), 0);
    testsupport::WriteFile(owners + "/notes.txt", "the owner's notes");
    testsupport::WriteFile(owners + "/.import-abcdeABCDE", "the owner's, named so");
    const std::string aside = w.Work() + "/aside";
    const std::string map = Contents(folder);
    Renames renames{folder.c_str(), aside.c_str(), owners.c_str()};
    ASSERT_EQ(Waited(testsupport::RunAsStranger(PutAnotherFolderAtTheMapsName, &renames)), 0);
    const std::string mine = Contents(folder);
    const ImportRun refused =
        w.RunUnder(umask002, {"--importORXReplay", w.MakeRawZip("fourth.orxreplay",
                                                                FixtureEntries(), true)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "replay import: the map " + folder + "/.dbmap cannot be read: it is in the folder " +
                  folder + ", which holds no map (.dbmap) but holds 'notes.txt', which no import "
                  "puts there: it is no map's folder but another folder of yours under that name "
                  "(another user who may write to the working folder can rename one there), and "
                  "the import neither reads nor writes a map in it; move that folder away, then "
                  "import again\n");
    EXPECT_EQ(Contents(folder), mine);
    EXPECT_EQ(Contents(aside), [&] {
        std::string moved = map;
        for (std::size_t at; (at = moved.find(folder + "/")) != std::string::npos;)
            moved.replace(at, folder.size(), aside);
        return moved;
    }());
}

// What the stranger, a member of the group that may write the map of an earlier version, writes
// into it: the owner's map then names the stranger's database and the owner's database of another
// working folder.
struct Rewrite {
    const char* map;
    const char* bytes;
};

int RewriteTheMap(void* data) {
    const auto* rewrite = static_cast<const Rewrite*>(data);
    const int fd = ::open(rewrite->map, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return 1;
    std::size_t n = 0;
    while (rewrite->bytes[n] != '\0')
        ++n;
    const bool written = ::write(fd, rewrite->bytes, n) == static_cast<ssize_t>(n);
    ::close(fd);
    return written ? 0 : 2;
}

// A map that an earlier version left writable by the group is refused, naming the file, what is
// wrong and the command that mends it; rewritten meanwhile by a member of the group, and mended
// as told, it makes the owner's import neither claim another database nor remove one.
TEST(ReplayImportTrustTest, AMapTheGroupRewroteNeitherClaimsNorRemovesADatabase) {
    if (!testsupport::NoStrangers().empty()) GTEST_SKIP() << testsupport::NoStrangers();
    ImportWorkspace w;
    // The owner's import in another, private working folder.
    ImportWorkspace privateFolder("private");
    const std::string own = privateFolder.MakeRawZip("own.orxreplay", FixtureEntries(), true);
    ASSERT_EQ(privateFolder.Run({"--importORXReplay", own}).exitCode, 0);
    ASSERT_EQ(privateFolder.DatabaseFolders().size(), 1u);
    const std::string owners = privateFolder.DatabaseFolders()[0];
    const std::string ownersBytes = Contents(owners);
    // The stranger's database, in a folder of theirs.
    const std::string strangers = w.Temp() + "/orxrply1-strangerXY";
    ASSERT_EQ(::mkdir(strangers.c_str(), 0700), 0);
    testsupport::WriteFile(strangers + "/tmp.rpl", "the stranger's");
    ASSERT_EQ(::chown(strangers.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid), 0);
    // The shared working folder, with an earlier version's map: the group may write both.
    ASSERT_EQ(::chmod(w.At("").c_str(), 0755), 0);
    ASSERT_EQ(::chown(w.Work().c_str(), 0, testsupport::kStrangerUid), 0);
    ASSERT_EQ(::chmod(w.Work().c_str(), 02775), 0);
    const std::string map = MapFolderOf(w) + "/.dbmap";
    ASSERT_EQ(::mkdir(MapFolderOf(w).c_str(), 02775), 0);
    testsupport::WriteFile(map, "{}");
    ASSERT_EQ(::chown(MapFolderOf(w).c_str(), 0, testsupport::kStrangerUid), 0);
    ASSERT_EQ(::chown(map.c_str(), 0, testsupport::kStrangerUid), 0);
    ASSERT_EQ(::chmod(MapFolderOf(w).c_str(), 02775), 0);
    ASSERT_EQ(::chmod(map.c_str(), 0664), 0);
    const std::string rewritten = "{\"rec.orxreplay\": \"" + strangers +
                                  "\", \"own.orxreplay\": \"" + owners + "\"}";
    std::string mapPath = map;
    Rewrite rewrite{mapPath.c_str(), rewritten.c_str()};
    ASSERT_EQ(Waited(testsupport::RunAsStranger(RewriteTheMap, &rewrite)), 0);
    for (const char* name : {"rec.orxreplay", "own.orxreplay"})
        ::rename(w.MakeRawZip(std::string("made-") + name, FixtureEntries(), true).c_str(),
                 (w.Work() + "/" + name).c_str());

    const ImportRun refused = w.Run({"--importORXReplay", "rec.orxreplay"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "replay import: the map " + map + " cannot be read: it is in the folder " +
                  MapFolderOf(w) + ", which other users can write to (mode 2775): the import "
                  "neither reads nor writes a map that another user can change; check what the "
                  "map names, run chmod go-w '" + MapFolderOf(w) + "', then import again\n");
    ASSERT_EQ(::chmod(MapFolderOf(w).c_str(), 0700), 0);
    const ImportRun stillRefused = w.Run({"--importORXReplay", "rec.orxreplay"});
    EXPECT_NE(stillRefused.err.find("other users can write to it (mode 0664): the import neither "
                                    "reads nor replaces a map that another user can change; "
                                    "check what it names, run chmod go-w '" + map + "', then "
                                    "import again"),
              std::string::npos)
        << stillRefused.err;
    ASSERT_EQ(::chmod(map.c_str(), 0600), 0);

    for (const auto& [name, named, why] :
         {std::tuple<std::string, std::string, std::string>{
              "rec.orxreplay", strangers, "it is another user's folder (user 65534), not yours"},
          {"own.orxreplay", owners, "it was made for the map of another folder"}}) {
        SCOPED_TRACE(name);
        const ImportRun run = w.Run({"--importORXReplay", name});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("replay import: the map names " + named + " for " + name +
                               ", which is left as it is: it is not a database imported through "
                               "this map (" + why),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("imported before"), std::string::npos) << run.err;
        EXPECT_NE(w.Map().value(QString::fromStdString(name)).toString().toStdString(), named);
    }
    EXPECT_EQ(Contents(owners), ownersBytes);
    EXPECT_EQ(testsupport::ReadFile(strangers + "/tmp.rpl"), "the stranger's");
    EXPECT_EQ(privateFolder.Run({"--importORXReplay", own}).out, privateFolder.PathLines());
}

// The user imports in a shell and again from an editor started with another TMPDIR: the database
// stays trusted right in the temporary folder its import made it in, as it records. The same
// recording is imported before, and replayed whatever TMPDIR the launch has; a recording saved
// again is imported into this run's temporary folder, and the earlier database, in the other, is
// left and said: an import writes in and removes only in the temporary folder it holds.
TEST(ReplayImportTrustTest, AnImportWithAnotherTemporaryFolderTrustsAndRemovesOnlyWhatItMayHold) {
    ImportWorkspace w;
    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    ASSERT_EQ(w.Run({"--importORXReplay", archive}).exitCode, 0);
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    const std::string database = w.DatabaseFolders()[0];
    const std::string other = w.At("other-tmp");
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);

    const ImportRun same =
        w.Run({"--importORXReplay", archive}, {{"TMPDIR", other}});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.err.find("was imported before; its database is " + database + "/tmp.rpl"),
              std::string::npos)
        << same.err;
    EXPECT_EQ(Contents(other), "");
    std::string why;
    for (const std::string& launchedWith : {other, w.Temp()})
        EXPECT_EQ(replaytest::Launched(w.Work(), launchedWith, archive, &why),
                  database + "/tmp.rpl")
            << launchedWith << ": " << why;

    std::vector<replaytest::Entry> changed = FixtureEntries();
    changed[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
    ASSERT_EQ(::rename(w.MakeRawZip("changed.orxreplay", changed, true).c_str(), archive.c_str()),
              0);
    const std::string before = Contents(database);
    const ImportRun again = w.Run({"--importORXReplay", archive}, {{"TMPDIR", other}});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("replay import: the recording's earlier database " + database +
                             " is left as it is: it lies in " + w.Temp() + ", the temporary "
                             "folder of the import that made it, not in this import's (" +
                             other + "); remove it yourself once no replay uses it"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(Contents(database), before);
    const std::string made =
        w.Map().value(QString::fromStdString(archive)).toString().toStdString();
    EXPECT_EQ(made.rfind(other + "/orxrply", 0), 0u) << made;
    EXPECT_EQ(replaytest::Launched(w.Work(), w.Temp(), archive, &why), made + "/tmp.rpl") << why;
}

} // namespace import_trust
