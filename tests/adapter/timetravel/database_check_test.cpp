// What a replay session opens: only a database whose header and schema are what this version's
// import writes, read-only and left as it was; one an earlier version imported is derived once,
// in the folder the import made for it and nowhere else.
#include "adapter/replay/import_folders.h"
#include "support/scoped_env.h"
#include "timetravel_fixture.h"

#include <QDir>
#include <QString>
#include <dirent.h>
#include <fcntl.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using timetravel::ReplaySession;
using ttest::Craft;

// MAIN at 500 and 501 (where x holds 1), F at 502, MAIN again at 503.
std::string CheckedLog() {
    return "<Push>MAIN\r\n<10:00:00:000> P.NXS-1-d\r\nx (N) (4) = 1\r\n"
           "<10:00:00:001> P.NXS-2-d\r\n<Push>F\r\n<10:00:00:002> P.NXS-10-d\r\n<Pop>F\r\n"
           "<10:00:00:003> P.NXS-3-d\r\n";
}

// The names in a folder.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// How this process holds a file open: its descriptors' access modes ("r", "w", "rw").
std::vector<std::string> OpenModes(const std::string& path) {
    char wanted[PATH_MAX];
    if (::realpath(path.c_str(), wanted) == nullptr) return {};
    std::vector<std::string> modes;
    for (const std::string& fd : Names("/proc/self/fd")) {
        char target[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + fd;
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 ||
            std::string(target) != wanted)
            continue;
        const std::string info = testsupport::ReadFile("/proc/self/fdinfo/" + fd);
        const std::size_t at = info.find("flags:");
        const long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
        modes.push_back((flags & O_ACCMODE) == O_RDONLY   ? "r"
                        : (flags & O_ACCMODE) == O_WRONLY ? "w"
                                                          : "rw");
    }
    return modes;
}

TEST(DatabaseCheck, ADatabaseNotTheImportsIsRefusedNamingTheFileAndWhatIsWrong) {
    testsupport::TempDir dir;
    const std::string good = ttest::ImportLog(dir, CheckedLog());
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* why;
    } cases[] = {
        {"text", [](const std::string& p) { testsupport::WriteFile(p, std::string(200, 'x')); },
         "it is not an SQLite database"},
        {"an empty file", [](const std::string& p) { testsupport::WriteFile(p, ""); },
         "it is empty"},
        {"a later format", [](const std::string& p) { Craft(p, "PRAGMA user_version = 99"); },
         "it is of format 99, and this version reads format 1"},
        {"another program's",
         [](const std::string& p) { Craft(p, "PRAGMA application_id = 7"); },
         "it is the database of another program (application id 7)"},
        {"a write-ahead log",
         [](const std::string& p) { Craft(p, "PRAGMA journal_mode = WAL"); },
         "it keeps a write-ahead log, which the import never does"},
        {"no TIMELINE", [](const std::string& p) { Craft(p, "DROP TABLE TIMELINE"); },
         "it has no table TIMELINE"},
        {"an index missing",
         [](const std::string& p) { Craft(p, "DROP INDEX STACK_MOMENT_STEP"); },
         "it has no index STACK_MOMENT_STEP"},
        {"a step table of other columns",
         [](const std::string& p) {
             Craft(p, "DROP TABLE REPLAY_STEP; CREATE TABLE REPLAY_STEP (ID INTEGER PRIMARY KEY, "
                      "STACKLEVEL, SOURCELINE, STACKFRAMEID, SOURCEID, HIT, NEXT_OVER, NEXT_OUT, "
                      "PREV_OVER, PREV_OUT); CREATE INDEX REPLAY_STEP_LINE ON REPLAY_STEP "
                      "(SOURCEID, SOURCELINE, ID); CREATE INDEX REPLAY_STEP_HIT ON REPLAY_STEP "
                      "(SOURCEID, SOURCELINE, HIT)");
         },
         "its table REPLAY_STEP is not the one the import makes"},
        {"an index on other columns",
         [](const std::string& p) {
             Craft(p, "DROP INDEX CONTEXT_NAME; CREATE INDEX CONTEXT_NAME ON CONTEXT (ID)");
         },
         "its index CONTEXT_NAME is not the one the import makes"},
        {"a trigger",
         [](const std::string& p) {
             Craft(p, "CREATE TRIGGER T_GROW AFTER INSERT ON SOURCE BEGIN SELECT 1; END");
         },
         "it holds a trigger T_GROW that the import never makes"},
        // Triggers have names of their own: this one's entry comes before the index's.
        {"a trigger named like an index",
         [](const std::string& p) {
             Craft(p, "DROP INDEX STACK_MOMENT_STEP; CREATE TRIGGER STACK_MOMENT_STEP AFTER "
                      "INSERT ON SOURCE BEGIN SELECT 1; END; CREATE INDEX STACK_MOMENT_STEP ON "
                      "STACK_MOMENT (TIMELINEID, STACKLEVEL)");
         },
         "it holds a trigger STACK_MOMENT_STEP that the import never makes"},
        {"a view", [](const std::string& p) { Craft(p, "CREATE VIEW V_STEPS AS SELECT 1"); },
         "it holds a view V_STEPS that the import never makes"},
        {"a schema of 200,000 views",
         [](const std::string& p) {
             Craft(p, "PRAGMA writable_schema = ON; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                      "SELECT i + 1 FROM n WHERE i < 200000) INSERT INTO sqlite_master SELECT "
                      "'view', 'V' || i, 'V' || i, 0, 'CREATE VIEW V' || i || ' AS SELECT ' || i "
                      "FROM n");
         },
         "its schema is larger than the import's"},
        {"a link",
         [&good](const std::string& p) { ASSERT_EQ(::symlink(good.c_str(), p.c_str()), 0); },
         "it is a symbolic link"},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is a named pipe (FIFO), not a regular file"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
         "it is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string("case-") + std::to_string(&c - cases));
        if (std::string(c.name) != "a link" && std::string(c.name) != "a pipe" &&
            std::string(c.name) != "a folder")
            testsupport::WriteFile(path, testsupport::ReadFile(good));
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const std::string bytes = S_ISREG(before.st_mode) ? testsupport::ReadFile(path) : "";
        QString error;
        std::unique_ptr<ReplaySession> session;
        const double ms = ttest::Milliseconds(
            c.name, [&] { session = ReplaySession::Open(QString::fromStdString(path), &error); });
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(error.toStdString(),
                  "The replay database " + path + " cannot be replayed: " + c.why + ".");
        EXPECT_LT(ms, 1000);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(testsupport::ReadFile(path), bytes);
        }
    }
}

// The launch opens the import's database for reading only, writes nothing to it or beside it,
// and holds no descriptor that could write it.
TEST(DatabaseCheck, AReplayReadsTheDatabaseOnlyAndLeavesItAsItWas) {
    testsupport::TempDir dir;
    const std::string db = ttest::ImportLog(dir, CheckedLog());
    const std::string bytes = testsupport::ReadFile(db);
    const std::vector<std::string> names = Names(dir.Path());
    struct stat before {};
    ASSERT_EQ(::stat(db.c_str(), &before), 0);
    {
        auto session = ttest::OpenSession(db);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(OpenModes(db), std::vector<std::string>{"r"});
        EXPECT_EQ(session->stepIn().step, 501);
        EXPECT_EQ(ttest::Scopes(*session, 0), "Local: x=1");
        EXPECT_EQ(session->stepIn().step, 502);
        EXPECT_EQ(ttest::Stack(*session), "F P.NXS:10 | MAIN P.NXS:2");
        EXPECT_EQ(Names(dir.Path()), names);
    }
    EXPECT_EQ(testsupport::ReadFile(db), bytes);
    struct stat after {};
    ASSERT_EQ(::stat(db.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Names(dir.Path()), names);
}

// What an earlier version's import left: the rows, without the steps' table and the stamp.
void MakeEarlier(const std::string& db) {
    Craft(db, "DROP TABLE REPLAY_STEP; DROP INDEX STACK_MOMENT_STEP; "
              "DROP INDEX VME_CONTEXT_MEMBER; DROP INDEX VARIABLE_NAME_NOCASE; "
              "DROP INDEX CONTEXT_NAME; PRAGMA application_id = 0; PRAGMA user_version = 0");
}

TEST(DatabaseCheck, AnEarlierImportIsDerivedOnceInItsOwnFolderAndNowhereElse) {
    testsupport::TempDir dir;
    const testsupport::ScopedEnv tmp("TMPDIR", dir.Path());
    // The folder as an earlier version's import named it (this version adds random letters).
    const QString folder = QDir::tempPath() + "/orxrply1546300800000";
    ASSERT_EQ(::mkdir(folder.toStdString().c_str(), 0700), 0);
    const std::string db = folder.toStdString() + "/tmp.rpl";
    testsupport::WriteFile(db, testsupport::ReadFile(ttest::ImportLog(dir, CheckedLog())));
    MakeEarlier(db);
    const std::string earlier = testsupport::ReadFile(db);

    // Elsewhere (a map may name any folder), the file is refused and left alone.
    const std::string elsewhere = dir.File("elsewhere.rpl");
    testsupport::WriteFile(elsewhere, earlier);
    QString error;
    EXPECT_EQ(ReplaySession::Open(QString::fromStdString(elsewhere), &error), nullptr);
    EXPECT_EQ(error.toStdString(),
              "The replay database " + elsewhere +
                  " was imported by an earlier version, and what a replay reads cannot be added "
                  "to it: it is not in a folder the import made for it. Import the archive again "
                  "with --importORXReplay.");
    EXPECT_EQ(testsupport::ReadFile(elsewhere), earlier);

    // In its import folder: derived, with its progress, and then as an import leaves one.
    std::vector<int> progress;
    const auto record = [&progress](int percent) { progress.push_back(percent); };
    {
        auto session = ReplaySession::Open(QString::fromStdString(db), record, &error);
        ASSERT_NE(session, nullptr) << error.toStdString();
        EXPECT_EQ(session->next().step, 501);
        EXPECT_EQ(session->next().step, 503);
        EXPECT_EQ(session->stepBack().step, 501);
        ASSERT_TRUE(session->moveTo(502));
        EXPECT_EQ(ttest::Stack(*session), "F P.NXS:10 | MAIN P.NXS:2");
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    const std::string derived = testsupport::ReadFile(db);
    EXPECT_NE(derived, earlier);

    // Once: a second replay derives nothing and writes nothing.
    progress.clear();
    EXPECT_NE(ReplaySession::Open(QString::fromStdString(db), record, &error), nullptr);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(testsupport::ReadFile(db), derived);

    // Nothing the import never makes is derived: the file is refused as it is.
    testsupport::WriteFile(db, earlier);
    Craft(db, "CREATE TRIGGER T_GROW AFTER INSERT ON SOURCE BEGIN SELECT 1; END");
    const std::string planted = testsupport::ReadFile(db);
    progress.clear();
    EXPECT_EQ(ReplaySession::Open(QString::fromStdString(db), record, &error), nullptr);
    EXPECT_EQ(error.toStdString(), "The replay database " + db +
                                       " cannot be replayed: it holds a trigger T_GROW that the "
                                       "import never makes.");
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(testsupport::ReadFile(db), planted);

    // A folder others may enter is not one the import made.
    testsupport::WriteFile(db, earlier);
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0755), 0);
    EXPECT_EQ(ReplaySession::Open(QString::fromStdString(db), record, &error), nullptr);
    EXPECT_NE(error.indexOf("it is not in a folder the import made for it"), -1);
    EXPECT_EQ(testsupport::ReadFile(db), earlier);
}


// A copy of db with the hot journal of a write that stopped half way, as a crash leaves them:
// pages spilled to the file, and the journal that would roll them back beside it.
void HalfWritten(const std::string& db, const std::string& copy) {
    sqlite3* open = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &open, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(open,
                           "PRAGMA cache_size = 1; BEGIN; UPDATE VARIABLE_VALUE SET "
                           "VALUE_AS_STRING = VALUE_AS_STRING || zeroblob(5000)",
                           nullptr, nullptr, &message),
              SQLITE_OK)
        << (message != nullptr ? message : "");
    sqlite3_free(message);
    const std::string journal = testsupport::ReadFile(db + "-journal");
    EXPECT_FALSE(journal.empty());
    testsupport::WriteFile(copy, testsupport::ReadFile(db));
    testsupport::WriteFile(copy + "-journal", journal);
    sqlite3_exec(open, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(open);
}

// A journal or write-ahead log beside the database: a program writes it or stopped while writing
// it. The launch says which file lies there and what to do, and leaves both as they are.
TEST(DatabaseCheck, AJournalOrWriteAheadLogBesideTheDatabaseIsNamed) {
    testsupport::TempDir dir;
    const std::string good = ttest::ImportLog(dir, CheckedLog());
    const struct {
        const char* suffix;
        const char* what;
    } cases[] = {
        {"-journal", "a rollback journal"},
        {"-wal", "a write-ahead log"},
        {"-shm", "a write-ahead log's shared memory"},
        {"-journal", "a rollback journal"}, // a link to nowhere
    };
    for (const auto& c : cases) {
        const std::size_t n = &c - cases;
        SCOPED_TRACE(n);
        const std::string db = dir.File("beside-" + std::to_string(n) + ".rpl");
        const std::string beside = db + c.suffix;
        if (n == 0) {
            HalfWritten(good, db);
        } else {
            testsupport::WriteFile(db, testsupport::ReadFile(good));
            if (n == 3)
                ASSERT_EQ(::symlink("nowhere", beside.c_str()), 0);
            else
                testsupport::WriteFile(beside, std::string(64, 'w'));
        }
        const std::string bytes = testsupport::ReadFile(db);
        const std::string besideBytes = n == 3 ? "" : testsupport::ReadFile(beside);
        QString error;
        EXPECT_EQ(ReplaySession::Open(QString::fromStdString(db), &error), nullptr);
        EXPECT_EQ(error.toStdString(),
                  "The replay database " + db + " cannot be replayed: " + c.what + " " + beside +
                      " lies beside it, so a program is writing the database or stopped while "
                      "writing it. Close the program that writes it, or delete both files and "
                      "import the archive again with --importORXReplay.");
        EXPECT_EQ(testsupport::ReadFile(db), bytes);
        struct stat left {};
        EXPECT_EQ(::lstat(beside.c_str(), &left), 0);
        if (n != 3) {
            EXPECT_EQ(testsupport::ReadFile(beside), besideBytes);
        }
    }
}

// What was checked is what is read: a file put in the database's place after the check (here
// the moment SQLite would open it) is not the one replayed.
std::string g_swapIn;
void SwapIn(const QString& path) {
    ASSERT_EQ(::rename(g_swapIn.c_str(), path.toLocal8Bit().constData()), 0);
}

TEST(DatabaseCheck, AFilePutInThePlaceOfTheCheckedOneIsNotRead) {
    testsupport::TempDir dir;
    const std::string db = ttest::ImportLog(dir, CheckedLog());
    const std::string checked = testsupport::ReadFile(db);
    testsupport::TempDir other;
    // Another recording, and one with a trigger the check would refuse.
    const std::string recording = ttest::ImportLog(
        other, "<Push>OTHER\r\n<10:00:00:000> Q.NXS-7-d\r\n<10:00:00:001> Q.NXS-8-d\r\n");
    const std::string trigger = other.File("trigger.rpl");
    testsupport::WriteFile(trigger, checked);
    Craft(trigger, "CREATE TRIGGER T_GROW AFTER INSERT ON SOURCE BEGIN SELECT 1; END");
    for (const std::string& swapped : {recording, trigger}) {
        SCOPED_TRACE(swapped);
        testsupport::WriteFile(db, checked);
        g_swapIn = swapped;
        ReplaySession::WatchChecked(SwapIn);
        QString error;
        auto session = ReplaySession::Open(QString::fromStdString(db), &error);
        ReplaySession::WatchChecked(nullptr);
        ASSERT_NE(session, nullptr) << error.toStdString();
        EXPECT_NE(testsupport::ReadFile(db), checked);
        EXPECT_EQ(ttest::Stack(*session), "MAIN P.NXS:1");
        EXPECT_EQ(session->stepIn().step, 501);
        EXPECT_EQ(ttest::Scopes(*session, 0), "Local: x=1");
    }
}

} // namespace
