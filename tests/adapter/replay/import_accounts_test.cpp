// Ordinary accounts import: a home reached through a link that only root can change, a ~/.local of
// 0775 whose group holds the user alone (umask 002 with user-private groups); a refusal names the
// folder, the reason and XDG_STATE_HOME. What a working folder brings along that is the user's but
// made by other means (a lock that tar unpacked as a hard link of a project file, a map of an
// earlier version readable by others) is refused in words or made private, and no other file's
// mode changes.
#include "import_workspace.h"
#include "support/access_list.h"
#include "support/run_program.h"
#include "support/stranger.h"

#include <QDir>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit, and others have helpers of these
// names.
namespace import_accounts {

using replaytest::Exists;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The user's own group when it holds the user alone, as the system's accounts say (-1 when it does
// not): /etc/passwd is read line by line, apart from the program's look-up.
gid_t UserPrivateGroup() {
    const uid_t uid = ::geteuid();
    const struct passwd* self = ::getpwuid(uid);
    if (self == nullptr) return static_cast<gid_t>(-1);
    const gid_t gid = self->pw_gid;
    const std::string name = self->pw_name;
    std::istringstream accounts(testsupport::ReadFile("/etc/passwd"));
    for (std::string entry; std::getline(accounts, entry);) {
        // name:x:uid:gid:...
        std::istringstream fields(entry);
        std::string account, password, user, group;
        if (std::getline(fields, account, ':') && std::getline(fields, password, ':') &&
            std::getline(fields, user, ':') && std::getline(fields, group, ':') &&
            group == std::to_string(gid) && user != std::to_string(uid))
            return static_cast<gid_t>(-1);
    }
    const struct group* group = ::getgrgid(gid);
    if (group == nullptr) return static_cast<gid_t>(-1);
    for (char** member = group->gr_mem; *member != nullptr; ++member)
        if (name != *member) return static_cast<gid_t>(-1);
    return gid;
}

// A folder of its own in base whose path is length bytes long, made one part at a time (each part
// a path the system takes).
std::string DeepFolder(const std::string& base, std::size_t length) {
    std::string folder = base;
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
    while (folder.size() < length) {
        folder += "/" + std::string(std::min<std::size_t>(200, length - folder.size() - 1), 'd');
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
    }
    return folder;
}

// A recording whose index SQLite sorts in files of its own: the names of its variables, 16 MiB
// and more, pass the memory the import gives an index's sort (300 names of 64 KiB; 256 do not).
std::vector<replaytest::Entry> SortedOnDiskEntries() {
    std::vector<replaytest::Entry> entries = FixtureEntries();
    std::string log = "<Push>U_MAIN\r\n";
    for (int i = 0; i < 300; ++i) {
        char step[64];
        std::snprintf(step, sizeof step, "<10:00:00:%03d> PROG.NXS-10-01/01/2019 09:00:00\r\n", i);
        log += step + std::string("v") + std::to_string(1000 + i) + std::string(65536, 'x') +
               " (N) (4) = 1\r\n";
    }
    entries[2].bytes = log;
    return entries;
}

// The import's notes in a state folder reached as an ordinary account reaches it: through HOME
// (XDG_STATE_HOME unset).
ImportRun RunWithHome(ImportWorkspace& w, const std::string& home, const std::string& archive) {
    return w.Run({"--importORXReplay", archive}, {{"XDG_STATE_HOME", ""}, {"HOME", home}});
}

TEST(ReplayImportAccountsTest, AHomeThroughARootLinkAndALocalOfAUserPrivateGroupImport) {
    ImportWorkspace w;
    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    // /home -> /data/home, made by root (or by the user, when the tests do not run as root).
    ASSERT_EQ(::mkdir(w.At("data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(w.At("data/home").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(w.At("data/home/u").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("data/home", w.At("home").c_str()), 0);
    const ImportRun linked = RunWithHome(w, w.At("home/u"), archive);
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_TRUE(Exists(w.At("data/home/u/.local/state/nexal-dap")));
    EXPECT_EQ(ModeOf(w.At("data/home/u/.local/state/nexal-dap")), 0700u);

    // ~/.local of 0775, as umask 002 makes it, whose group holds the user alone.
    const gid_t own = UserPrivateGroup();
    if (own == static_cast<gid_t>(-1)) {
        GTEST_SKIP() << "the user's group holds other accounts here: a user-private group cannot "
                        "be tried";
    }
    const std::string home = w.At("upg");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/.local").c_str(), 0700), 0);
    ASSERT_EQ(::chown((home + "/.local").c_str(), ::geteuid(), own), 0);
    ASSERT_EQ(::chmod((home + "/.local").c_str(), 0775), 0);
    const ImportRun upg =
        RunWithHome(w, home, w.MakeRawZip("second.orxreplay", FixtureEntries(), true));
    EXPECT_EQ(upg.exitCode, 0) << upg.err;
    EXPECT_TRUE(Exists(home + "/.local/state/nexal-dap"));
}

// A folder on the way that another user may change refuses the notes' folder before anything is
// made, naming the folder, the reason and XDG_STATE_HOME as the way out.
TEST(ReplayImportAccountsTest, AFolderOthersMayChangeOnTheWayIsRefusedNamingXdgStateHome) {
    if (!testsupport::NoStrangers().empty()) GTEST_SKIP() << testsupport::NoStrangers();
    ImportWorkspace w;
    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    const std::string home = w.At("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/.local").c_str(), 0775), 0);
    ASSERT_EQ(::chmod((home + "/.local").c_str(), 0775), 0);
    // A group that holds another account (nobody's).
    ASSERT_EQ(::chown((home + "/.local").c_str(), 0, testsupport::kStrangerUid), 0);
    // A link that another user owns, and may point elsewhere.
    ASSERT_EQ(::mkdir(w.At("real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(w.At("real").c_str(), w.At("theirs").c_str()), 0);
    ASSERT_EQ(::lchown(w.At("theirs").c_str(), testsupport::kStrangerUid,
                       testsupport::kStrangerUid),
              0);
    const struct {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string folder;
        std::string reason;
    } cases[] = {
        {{{"XDG_STATE_HOME", ""}, {"HOME", home}},
         home + "/.local",
         "can be written to by other users and has no sticky bit (mode 0775)"},
        {{{"XDG_STATE_HOME", w.At("theirs/state")}},
         w.At("theirs"),
         "is a symbolic link of user 65534, who may change where it leads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const ImportRun run = w.Run({"--importORXReplay", archive}, c.settings);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("replay import: the import's notes cannot be kept in "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(": the folder " + c.folder + " " + c.reason), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("XDG_STATE_HOME can name another state folder of yours"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
    }
}

// The databases go where TMPDIR says, and only where nobody else can rename a name. A TMPDIR that
// is missing, a link of the user's that leads nowhere, a link that another user owns in a sticky
// folder (which they may point elsewhere at any time), a team folder (writable by a group that
// holds another account), a folder of the user's in one, one whose access list lets another user
// write, a sticky drop folder of another user's, a folder its user cannot enter, write to or read
// (whose folders an import could make but not sync), or one whose path leaves no room for a
// database's paths within PATH_MAX refuses the import before it makes anything anywhere (no
// database, no notes' folder, nothing in the working folder, which never stands in for it), naming
// the folder, why and TMPDIR, plain whatever its name holds. A
// database the map names in a folder that others may rename in since is not replayed, whatever
// TMPDIR the launch has, and the launch says why and names TMPDIR; imported again with a private
// TMPDIR, it is replayed even by a launch whose own TMPDIR is a team folder.
TEST(ReplayImportAccountsTest, ATemporaryFolderMissingOrThatOthersMayChangeHoldsNoDatabase) {
    if (!testsupport::NoStrangers().empty()) GTEST_SKIP() << testsupport::NoStrangers();
    ImportWorkspace w;
    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    const auto folder = [&](const std::string& name, mode_t mode, uid_t uid, gid_t gid) {
        const std::string path = w.At(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const uid_t stranger = testsupport::kStrangerUid;
    const std::string team = folder("team", 02775, 0, stranger);
    const std::string inTeam = folder("team/tmp", 0700, 0, 0);
    const std::string listed = folder("listed", 0700, 0, 0);
    ASSERT_TRUE(testsupport::SetAccessList(
        listed, {{'u', testsupport::kOwner, 7}, {'u', stranger, 7}, {'g', testsupport::kOwner, 0},
                 {'m', 0, 7}, {'o', testsupport::kOwner, 0}}))
        << std::strerror(errno);
    const std::string drop = folder("drop", 01777, stranger, stranger);
    const std::string sticky = folder("sticky", 01777, 0, 0);
    const std::string mine = folder("mine", 0700, 0, 0);
    const std::string dangling = w.At("dangling");
    ASSERT_EQ(::symlink(w.At("nowhere").c_str(), dangling.c_str()), 0);
    const std::string theirLink = sticky + "/their-link";
    ASSERT_EQ(::symlink(mine.c_str(), theirLink.c_str()), 0);
    ASSERT_EQ(::lchown(theirLink.c_str(), stranger, stranger), 0);
    const std::string rule = "; every folder on the way to the replay's databases, and the "
                             "temporary folder that holds them, must be a folder of the user or "
                             "root that nobody else can write to";
    const std::string writable = " can be written to by other users and has no sticky bit ";
    // Too deep for the paths of a database's files in it, though a path the system takes.
    const std::string deep = DeepFolder(w.At("deep"), 4060);
    const struct {
        std::string tmpdir;
        std::string folder;
        std::string reason;
        std::string shown = {}; // TMPDIR and its folder in the words; empty: as they are
    } refused[] = {
        {w.At("missing"), w.At("missing"), " does not exist; set TMPDIR"},
        {w.At("gone\x1b[2J\a\r\n\xff"), w.At("gone\x1b[2J\a\r\n\xff"),
         " does not exist; set TMPDIR", w.At("gone\\x1b[2J\\x07\\r\\n\\xff")},
        {deep, deep,
         " has a path of 4060 bytes: the paths of a database in it would have up to 4121 "
         "(.../orxrply<milliseconds>-<10 letters>/EXECUTIONSINFO.TXT.new), more than the 4095 a "
         "path may have (PATH_MAX); set TMPDIR"},
        {dangling, w.At("nowhere"), " does not exist; set TMPDIR"},
        {theirLink, theirLink,
         " is a symbolic link of user 65534, who may change where it leads" + rule},
        {team, team, writable + "(mode 2775)" + rule},
        {inTeam, team, writable + "(mode 2775)" + rule},
        {listed, listed,
         writable + "(mode 0770; its access list lets user 65534 write to it)" + rule},
        {drop, drop, " belongs to user 65534" + rule},
    };
    const std::string wayOut = "; set TMPDIR to a folder that nobody else can write to (/tmp, or "
                               "a folder of yours), then import again\n";
    // The import (run by runner, when given), refused in words; nothing made anywhere, TMPDIR's
    // folder left as it was.
    const auto expectRefused = [&](ImportWorkspace& at, const std::vector<std::string>& runner,
                                   const std::string& archiveThere, const std::string& tmpdir,
                                   const std::string& said) {
        const std::string held = replaytest::Contents(tmpdir);
        const std::vector<std::string> args = {"--importORXReplay", archiveThere};
        const ImportRun run = runner.empty() ? at.Run(args, {{"TMPDIR", tmpdir}})
                                             : at.RunUnder(runner, args, {{"TMPDIR", tmpdir}});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        // Its last line, which the editor shows.
        EXPECT_EQ(run.err.size() - run.err.rfind(wayOut), wayOut.size()) << run.err;
        EXPECT_EQ(replaytest::NotPlain(run.err, "replay import: "), "") << run.err;
        EXPECT_EQ(QDir(QString::fromStdString(at.Work()))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_FALSE(Exists(at.State())) << "the notes' folders were made";
        EXPECT_EQ(at.DatabaseFolders(), std::vector<std::string>{});
        EXPECT_FALSE(Exists(at.At("extracted")));
        EXPECT_EQ(replaytest::Contents(tmpdir), held);
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.tmpdir.substr(0, 100));
        expectRefused(w, {}, archive, c.tmpdir,
                      "replay import: the temporary folder " +
                          (c.shown.empty() ? c.tmpdir : c.shown) +
                          " (TMPDIR) cannot hold the replay's databases: the folder " +
                          (c.shown.empty() ? c.folder : c.shown) + c.reason);
    }
    EXPECT_EQ(replaytest::Contents(mine), "");
    // A folder of the user's that they cannot enter or write to, as another account's import
    // finds its own TMPDIR (root may do anything in any folder).
    ImportWorkspace theirs;
    const std::string recording = theirs.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    const struct {
        std::string tmpdir;
        mode_t mode;
        std::string reason;
    } closedToTheUser[] = {
        {theirs.At("closed"), 0600, " cannot be entered by its user (mode 0600)"},
        {theirs.At("read-only"), 0500, " cannot be written to by its user (mode 0500)"},
        {theirs.At("unlisted"), 0300, " cannot be read by its user (mode 0300)"},
    };
    for (const auto& c : closedToTheUser) {
        ASSERT_EQ(::mkdir(c.tmpdir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(c.tmpdir.c_str(), c.mode), 0);
    }
    replaytest::ChownTree(theirs.At(""), stranger);
    for (const auto& c : closedToTheUser) {
        SCOPED_TRACE(c.tmpdir);
        expectRefused(theirs, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                      recording, c.tmpdir,
                      "replay import: the temporary folder " + c.tmpdir +
                          " (TMPDIR) cannot hold the replay's databases: the folder " + c.tmpdir +
                          c.reason + "; set TMPDIR");
    }

    // As /tmp is: root's, sticky. The launch replays it whatever its own TMPDIR.
    const ImportRun inSticky = w.Run({"--importORXReplay", archive}, {{"TMPDIR", sticky}});
    ASSERT_EQ(inSticky.exitCode, 0) << inSticky.err;
    const std::string database =
        w.Map().value(QString::fromStdString(archive)).toString().toStdString();
    ASSERT_EQ(database.rfind(sticky + "/orxrply", 0), 0u) << database;
    std::string why;
    EXPECT_EQ(replaytest::Launched(w.Work(), w.Temp(), archive, &why), database + "/tmp.rpl")
        << why;

    // Others may rename in it now: not replayed, whatever TMPDIR the launch has.
    ASSERT_EQ(::chmod(sticky.c_str(), 0777), 0);
    for (const std::string& launchedWith : {sticky, w.Temp()}) {
        SCOPED_TRACE(launchedWith);
        EXPECT_EQ(replaytest::Launched(w.Work(), launchedWith, archive, &why), "");
        EXPECT_EQ(why, "The map " + w.Work() + "/.orxreplay/.dbmap names " + database +
                           " for it, which is not replayed from there: it lies in " + sticky +
                           ", which cannot hold a replay database: the folder " + sticky +
                           writable + "(mode 0777)" + rule +
                           " (unless it has the sticky bit, as /tmp has, or its group holds the "
                           "user alone), reached through no link that another user can change: "
                           "whoever may rename a name there may put another folder in a "
                           "database's place; set TMPDIR to a folder that nobody else can write "
                           "to (/tmp, or a folder of yours), then import the archive again");
    }
    // Imported again with a private TMPDIR: the folder left as it is, and said.
    const std::string before = replaytest::Contents(database);
    const ImportRun again = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("replay import: the map names " + database + " for " + archive +
                             ", which is left as it is: it lies in " + sticky +
                             ", which cannot hold a replay database: the folder " + sticky),
              std::string::npos)
        << again.err;
    EXPECT_EQ(replaytest::Contents(database), before);
    const std::string made =
        w.Map().value(QString::fromStdString(archive)).toString().toStdString();
    EXPECT_EQ(made.rfind(w.Temp() + "/orxrply", 0), 0u) << made;
    EXPECT_EQ(replaytest::Launched(w.Work(), team, archive, &why), made + "/tmp.rpl") << why;
}

// TMPDIR as its user set it: unset or empty means /tmp, a relative one is taken in the working
// folder, a trailing slash names the same folder, a private folder reached through a link of
// root's in a sticky folder (as /tmp/mine -> a folder of the user's) is the folder linked to, a
// folder whose name holds what a terminal obeys and line ends is one like any other, and one whose
// path is longer than SQLite names a file by holds SQLite's own sort files too. Each imports into
// the folder it names, saying so in plain lines, and a launch with the same TMPDIR replays it.
TEST(ReplayImportAccountsTest, TheTemporaryFolderIsTheOneTmpdirNamesAsItIsSet) {
    ImportWorkspace w;
    const std::string relative = w.Work() + "/tmp";
    ASSERT_EQ(::mkdir(relative.c_str(), 0700), 0);
    const std::string slashed = w.At("slashed");
    ASSERT_EQ(::mkdir(slashed.c_str(), 0700), 0);
    const std::string sticky = w.At("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string linked = w.At("private");
    ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(linked.c_str(), (sticky + "/mine").c_str()), 0);
    const std::string odd = w.At("odd\x1b[2J\a\r\n");
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    const std::string longer = DeepFolder(w.At("long"), 600);
    const struct {
        const char* what;
        std::optional<std::string> tmpdir; // none: unset
        std::string folder;                // where the database goes
        std::vector<replaytest::Entry> entries = FixtureEntries();
    } cases[] = {
        {"unset", std::nullopt, "/tmp"},
        {"empty", std::string(), "/tmp"},
        {"/tmp", std::string("/tmp"), "/tmp"},
        {"relative", std::string("tmp"), relative},
        {"a trailing slash", slashed + "/", slashed},
        {"a private folder through root's link", sticky + "/mine", linked},
        {"a name of control characters", odd, odd},
        {"a path past SQLite's 512 bytes, and an index sorted on disk", longer, longer,
         SortedOnDiskEntries()},
    };
    std::vector<std::string> inSystemTemporary;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive =
            w.MakeRawZip("rec" + std::to_string(++n) + ".orxreplay", c.entries, true);
        // An empty value is set through env, since the workspace's settings take one for unset.
        const ImportRun run =
            c.tmpdir && c.tmpdir->empty()
                ? w.RunUnder({"env", "TMPDIR="}, {"--importORXReplay", archive})
                : w.Run({"--importORXReplay", archive}, {{"TMPDIR", c.tmpdir.value_or("")}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(replaytest::NotPlain(run.err, "replay import: "), "") << run.err;
        EXPECT_EQ(replaytest::NotPlain(run.out), "") << run.out;
        const std::string database =
            w.Map().value(QString::fromStdString(archive)).toString().toStdString();
        if (c.folder == "/tmp" && !database.empty()) inSystemTemporary.push_back(database);
        EXPECT_EQ(database.rfind(c.folder + "/orxrply", 0), 0u) << database;
        std::string why;
        EXPECT_EQ(replaytest::Launched(w.Work(), c.tmpdir, archive, &why), database + "/tmp.rpl")
            << why;
    }
    for (const std::string& database : inSystemTemporary)
        testsupport::RunProgram({"rm", "-rf", database});
}

// A lock that tar unpacked as a hard link of a project file is that file too: it is neither locked
// nor made private, and the import says so. A map folder and map of an earlier version that others
// could read are made the user's alone.
TEST(ReplayImportAccountsTest, AHardLinkedLockIsRefusedAndAnEarlierReadableMapMadePrivate) {
    ImportWorkspace w;
    const std::string mapFolder = w.Work() + "/.orxreplay";
    ASSERT_EQ(::mkdir(mapFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(mapFolder.c_str(), 0755), 0);
    testsupport::WriteFile(mapFolder + "/.dbmap", "{}");
    ASSERT_EQ(::chmod((mapFolder + "/.dbmap").c_str(), 0644), 0);
    const std::string project = w.Work() + "/notes.txt";
    testsupport::WriteFile(project, "the project's notes");
    ASSERT_EQ(::chmod(project.c_str(), 0644), 0);
    ASSERT_EQ(::link(project.c_str(), (mapFolder + "/.dbmap.lock").c_str()), 0);

    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    const ImportRun refused = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("replay import: the map " + mapFolder + "/.dbmap cannot be written: "
                               "its lock " + mapFolder + "/.dbmap.lock has more than one name (a "
                               "hard link, as unpacking a backup with tar makes one), so it is "
                               "another file of yours too: the import neither locks it nor "
                               "changes its mode; move it away, then import again"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ModeOf(project), 0644u);
    EXPECT_EQ(testsupport::ReadFile(project), "the project's notes");
    EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
    // Read, the earlier map and its folder became the user's alone.
    EXPECT_EQ(ModeOf(mapFolder), 0700u);
    EXPECT_EQ(ModeOf(mapFolder + "/.dbmap"), 0600u);

    ASSERT_EQ(::unlink((mapFolder + "/.dbmap.lock").c_str()), 0);
    const ImportRun imported = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(ModeOf(mapFolder + "/.dbmap.lock"), 0600u);
    EXPECT_EQ(ModeOf(project), 0644u);
}

} // namespace import_accounts
