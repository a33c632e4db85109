// How an import ends, run as the editor runs it: a cancel at any step, a kill, a failure, a
// recording saved again under a name imported before, and the paths the map keeps.
#include "import_workspace.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/import_journal.h"
#include "adapter/replay/map_binding.h"
#include "adapter/replay/replay_map.h"
#include "platform/owner_mark.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit, and others have helpers of these
// names.
namespace import_ends {

using replaytest::Entry;
using replaytest::Exists;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;
using replaytest::kCancelled;

const char kOpened[] = "Opened database successfully\n";


constexpr int kLongLines = 100000;

// A recording long enough that each step of its import, the making of the indexes included,
// lasts long enough for a signal sent when the step begins to reach it there (a second or two in
// the sanitised build), and no longer: the smallest that does.
const std::string& LongArchive() {
    static const std::string bytes = [] {
        ImportWorkspace source;
        std::vector<Entry> entries = FixtureEntries();
        entries[2].bytes = replaytest::GeneratedLog(kLongLines);
        return testsupport::ReadFile(source.MakeRawZip("long.orxreplay", entries));
    }();
    return bytes;
}

// What the workspace holds of the import's making beside the archive and in the working folder.
std::vector<std::string> Extractions(const ImportWorkspace& w) {
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(w.At(""))).entryList(
             {"extracted*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

void ExpectNothingKept(const ImportWorkspace& w) {
    EXPECT_EQ(Extractions(w), std::vector<std::string>{});
    EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
    EXPECT_FALSE(Exists(w.Work() + "/.orxreplay"));
}

long long Rows(const std::string& database, const std::string& table) {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &count,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}

// The editor cancels with SIGTERM: whatever step the import is at, counting the log's lines and
// making the indexes included, it ends within two seconds and keeps nothing of its own: no
// extracted file, no database, no map.
TEST(ReplayImportEndsTest, ACancelAtAnyStepEndsWithinTwoSecondsAndKeepsNothing) {
    for (const char* step :
         {"progress extract\n", "progress count\n", "progress read ", "progress index\n"}) {
        SCOPED_TRACE(step);
        ImportWorkspace w;
        testsupport::WriteFile(w.At("rec.orxreplay"), LongArchive());
        const ImportRun run =
            w.RunAndStop({"--importORXReplay", w.At("rec.orxreplay"), "--progress"}, step);
        // Cancelled, not done before the signal came.
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(kCancelled), std::string::npos) << run.err;
        EXPECT_GE(run.secondsAfterSignal, 0.0);
        EXPECT_LT(run.secondsAfterSignal, 2.0);
        ExpectNothingKept(w);
    }
}

// A kill (SIGKILL, a power cut) runs no code of the import's: the next import of the archive
// removes what it left, and nothing else: not a folder of the user's named as an extraction
// folder, not a database folder without the import's mark (an earlier version's), and not the
// folders of an import that runs now.
TEST(ReplayImportEndsTest, WhatAKilledImportLeftIsRemovedByTheNextImport) {
    ImportWorkspace w;
    const std::string archive = w.At("rec.orxreplay");
    testsupport::WriteFile(archive, LongArchive());
    ::mkdir(w.At("extracted-mine00").c_str(), 0700);
    testsupport::WriteFile(w.At("extracted-mine00/notes.txt"), "mine");
    const std::string earlier = w.Temp() + "/orxrply0";
    ::mkdir(earlier.c_str(), 0700);
    testsupport::WriteFile(earlier + "/tmp.rpl", "an earlier version's");
    const std::string running = w.Temp() + "/orxrply00";
    ::mkdir(running.c_str(), 0700);
    platform::OwnerMark runningMark;
    ASSERT_TRUE(runningMark.Make(running, ".nexal-import", w.Work() + "/.orxreplay/.dbmap"));

    const ImportRun killed =
        w.RunAndStop({"--importORXReplay", archive, "--progress"}, "progress index\n", SIGKILL);
    ASSERT_TRUE(killed.killed) << killed.err;
    EXPECT_EQ(Extractions(w), (std::vector<std::string>{"extracted", "extracted-mine00"}));
    ASSERT_EQ(w.DatabaseFolders().size(), 3u);
    const std::string left = w.DatabaseFolders().back();

    const ImportRun again = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, w.PathLines() + kOpened);
    for (const std::string& folder : {w.At("extracted"), left})
        EXPECT_NE(again.err.find("replay import: removed " + folder + ", left by an import"),
                  std::string::npos)
            << again.err;
    EXPECT_EQ(Extractions(w), std::vector<std::string>{"extracted-mine00"});
    EXPECT_EQ(testsupport::ReadFile(w.At("extracted-mine00/notes.txt")), "mine");
    const std::vector<std::string> folders = w.DatabaseFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], earlier);
    EXPECT_EQ(folders[1], running);
    EXPECT_EQ(testsupport::ReadFile(earlier + "/tmp.rpl"), "an earlier version's");
    EXPECT_EQ(w.Map().value(QString::fromStdString(archive)).toString().toStdString(), folders[2]);
    // A step for each timed line ("<10:00:00:000> PROG.NXS-...").
    const std::string log = replaytest::GeneratedLog(kLongLines);
    long long timed = 0;
    for (std::size_t at = log.find("> "); at != std::string::npos; at = log.find("> ", at + 1))
        ++timed;
    EXPECT_EQ(Rows(folders[2] + "/tmp.rpl", "TIMELINE"), timed);
}

// Notes as ended imports leave them in the workspace's notes' folder, each folder marked with
// its note's token when marked is true.
void Note(const ImportWorkspace& w, const std::vector<replay::JournalFolder>& folders,
          bool marked, const std::string& token = "plantedPLANTEDplanted0123456789") {
    testsupport::ScopedEnv state("XDG_STATE_HOME", w.State());
    replay::JournalPlace place;
    std::string why;
    ASSERT_TRUE(place.Open(&why)) << why;
    replay::JournalEntry entry;
    ASSERT_TRUE(entry.Make(place, {token, w.Work() + "/.orxreplay", folders}, &why)) << why;
    entry.Release();
    for (const replay::JournalFolder& folder : folders) {
        platform::OwnerMark mark;
        if (marked && Exists(folder.path)) {
            ASSERT_TRUE(mark.Make(folder.path, replay::kImportMark, token)) << folder.path;
        }
    }
}

// An import killed after its map named its database left the database whole: the next import
// (of any archive) takes only the mark away, and the database stays, still found by the map. One
// the map does not name goes, a removal ended half-way (its mark still there) is finished, and an
// empty folder of a random name made just before the kill goes too; a folder of the user's that a
// note names as possibly an extraction folder stays.
TEST(ReplayImportEndsTest, ADatabaseTheMapNamesLosesOnlyItsMark) {
    ImportWorkspace w;
    const std::string first = w.MakeRawZip("first.orxreplay", FixtureEntries(), true);
    ASSERT_EQ(w.Run({"--importORXReplay", first}).exitCode, 0);
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    const std::string named = w.DatabaseFolders()[0];
    const std::string unnamed = w.Temp() + "/orxrply1-abcdefghij";
    const std::string halfRemoved = w.Temp() + "/orxrply2-abcdefghij";
    const std::string empty = w.Temp() + "/orxrply3-abcdefghij";
    const std::string users = w.At("extracted");
    for (const std::string& folder : {unnamed, halfRemoved, empty, users})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    testsupport::WriteFile(halfRemoved + "/tmp.rpl", "half of it");
    testsupport::WriteFile(users + "/notes.txt", "mine");
    using Claim = replay::JournalFolder::Claim;
    Note(w, {{Claim::Fresh, named}}, true);
    Note(w, {{Claim::Fresh, unnamed}}, true);
    Note(w, {{Claim::Fresh, halfRemoved}}, true);
    Note(w, {{Claim::Fresh, empty}}, false);
    Note(w, {{Claim::Fresh, w.At("extracted-abcdef")}, {Claim::Marked, users}}, false);

    const std::string second = w.MakeRawZip("second.orxreplay", FixtureEntries(), true);
    const ImportRun run = w.Run({"--importORXReplay", second});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find(named), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(users), std::string::npos) << run.err;
    for (const std::string& folder : {unnamed, halfRemoved, empty}) {
        EXPECT_NE(run.err.find("removed " + folder + ", left by an import"), std::string::npos)
            << run.err;
        EXPECT_FALSE(Exists(folder));
    }
    EXPECT_TRUE(Exists(named + "/tmp.rpl"));
    EXPECT_FALSE(Exists(named + "/.nexal-import"));
    EXPECT_EQ(testsupport::ReadFile(users + "/notes.txt"), "mine");
    EXPECT_EQ(w.Map().value(QString::fromStdString(first)).toString().toStdString(), named);
    EXPECT_EQ(w.Run({"--importORXReplay", first}).out, w.PathLines());
    // Every note was settled.
    EXPECT_EQ(QDir(QString::fromStdString(w.Notes()))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

// A database folder whose record of its map cannot be read may still be the one its map names:
// the note of a killed import leaves it where it is, and the import says why.
TEST(ReplayImportEndsTest, ADatabaseWhoseMapRecordCannotBeReadIsLeftAlone) {
    ImportWorkspace w;
    const std::string first = w.MakeRawZip("first.orxreplay", FixtureEntries(), true);
    ASSERT_EQ(w.Run({"--importORXReplay", first}).exitCode, 0);
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    const std::string named = w.DatabaseFolders()[0];
    testsupport::WriteFile(named + "/" + replay::kBindingFile, "not a record");
    Note(w, {{replay::JournalFolder::Claim::Fresh, named}}, true);

    const std::string second = w.MakeRawZip("second.orxreplay", FixtureEntries(), true);
    const ImportRun run = w.Run({"--importORXReplay", second});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Exists(named + "/tmp.rpl"));
    EXPECT_NE(run.err.find(std::string("left ") + named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(MAP.TXT) is not one this program wrote"), std::string::npos)
        << run.err;
}

bool Execute(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool done = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                          SQLITE_OK &&
                      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// The map names a database by the archive's path; a recording saved later under that path is
// another one, imported again: the map then names its database, and the old one goes. So is a
// database without this version's stamp, whatever identity of the recording its folder keeps.
TEST(ReplayImportEndsTest, ARecordingSavedAgainUnderTheSameNameIsImportedAgain) {
    std::vector<Entry> other = FixtureEntries();
    // One step more, and an archive of another size.
    other[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
    std::vector<Entry> sameSize = FixtureEntries();
    sameSize[2].bytes.replace(sameSize[2].bytes.find("= 10"), 4, "= 11");
    struct Case {
        const char* name;
        std::function<void(ImportWorkspace&, const std::string& archive)> rewrite;
        long long steps; // of the database imported again
    };
    const Case cases[] = {
        {"another recording",
         [&](ImportWorkspace& w, const std::string& archive) {
             ::rename(w.MakeRawZip("next.orxreplay", other, true).c_str(), archive.c_str());
         },
         6},
        {"the same size and time, another content",
         [&](ImportWorkspace& w, const std::string& archive) {
             struct stat before {};
             ::stat(archive.c_str(), &before);
             ::rename(w.MakeRawZip("next.orxreplay", sameSize, true).c_str(), archive.c_str());
             struct stat after {};
             ::stat(archive.c_str(), &after);
             ASSERT_EQ(after.st_size, before.st_size);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
         },
         5},
        {"the same recording, its database's stamp cleared (a half-made one)",
         [](ImportWorkspace& w, const std::string& archive) {
             const std::string database =
                 w.Map().value(QString::fromStdString(archive)).toString().toStdString() +
                 "/tmp.rpl";
             ASSERT_TRUE(Execute(database, "PRAGMA application_id = 0; PRAGMA user_version = 0"));
         },
         5},
        {"saved again as it was",
         [](ImportWorkspace&, const std::string& archive) {
             struct stat before {};
             ::stat(archive.c_str(), &before);
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             times[1].tv_sec += 1;
             ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
         },
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWorkspace w;
        const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
        ASSERT_EQ(w.Run({"--importORXReplay", archive}).exitCode, 0);
        ASSERT_EQ(w.DatabaseFolders().size(), 1u);
        const std::string first = w.DatabaseFolders()[0];
        // Unchanged, it is found.
        EXPECT_EQ(w.Run({"--importORXReplay", archive}).out, w.PathLines());

        c.rewrite(w, archive);
        const ImportRun again = w.Run({"--importORXReplay", archive});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out, w.PathLines() + kOpened);
        ASSERT_EQ(w.DatabaseFolders().size(), 1u);
        const std::string second = w.DatabaseFolders()[0];
        EXPECT_NE(second, first);
        EXPECT_EQ(w.Map().value(QString::fromStdString(archive)).toString().toStdString(), second);
        EXPECT_EQ(Rows(second + "/tmp.rpl", "TIMELINE"), c.steps);
        EXPECT_EQ(w.Run({"--importORXReplay", archive}).out, w.PathLines());
    }
}

// A database made again in its folder loses the recording's identity first, so that an import
// killed meanwhile leaves nothing that vouches for a half-made database.
TEST(ReplayImportEndsTest, ADatabaseMadeAgainLosesTheRecordingsIdentityFirst) {
    ImportWorkspace w;
    const std::string archive = w.At("rec.orxreplay");
    testsupport::WriteFile(archive, LongArchive());
    ASSERT_EQ(w.Run({"--importORXReplay", archive}).exitCode, 0);
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    const std::string folder = w.DatabaseFolders()[0];
    ASSERT_EQ(::unlink((folder + "/tmp.rpl").c_str()), 0);

    const ImportRun killed = w.RunAndStop({"--importORXReplay", archive, "--progress"},
                                          "progress index\n", SIGKILL);
    ASSERT_TRUE(killed.killed) << killed.err;
    EXPECT_TRUE(Exists(folder + "/tmp.rpl"));
    EXPECT_FALSE(Exists(folder + "/RECORDING.TXT"));
    const ImportRun again = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, w.PathLines() + kOpened);
}

// A database made again in a folder whose recording's identity cannot be taken away fails, and
// says why and what is in the way, leaving the folder's files as they were.
TEST(ReplayImportEndsTest, AFolderThatCannotBeUsedAgainFailsTheImportWithItsCause) {
    ImportWorkspace w;
    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries(), true);
    ASSERT_EQ(w.Run({"--importORXReplay", archive}).exitCode, 0);
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    const std::string folder = w.DatabaseFolders()[0];
    // The database gone, the import makes it again in its folder, where a folder now takes the
    // identity's name.
    ASSERT_EQ(::unlink((folder + "/tmp.rpl").c_str()), 0);
    ASSERT_EQ(::unlink((folder + "/RECORDING.TXT").c_str()), 0);
    ASSERT_EQ(::mkdir((folder + "/RECORDING.TXT").c_str(), 0700), 0);
    testsupport::WriteFile(folder + "/RECORDING.TXT/kept", "");

    const ImportRun run = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("replay import: the database's folder " + folder +
                           " cannot be used again: RECORDING.TXT cannot be removed: " +
                           std::strerror(EISDIR) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Exists(folder + "/RECORDING.TXT/kept"));
    EXPECT_FALSE(Exists(folder + "/tmp.rpl"));
    EXPECT_FALSE(Exists(folder + "/.nexal-import"));
}

// A failed import leaves the map as it found it: none when there was none (not even its
// folder), and the same bytes when there was one.
TEST(ReplayImportEndsTest, AFailedImportLeavesTheMapAsItFoundIt) {
    std::vector<Entry> climbing = FixtureEntries();
    climbing.push_back({"../out.txt", "out"});
    const struct {
        const char* name;
        std::function<std::string(ImportWorkspace&)> archive;
    } cases[] = {
        {"no archive",
         [](ImportWorkspace& w) {
             testsupport::WriteFile(w.At("notes.orxreplay"), "some notes, no archive");
             return w.At("notes.orxreplay");
         }},
        {"a password that does not open it",
         [](ImportWorkspace& w) {
             return w.MakeZip("rec.orxreplay", FixtureEntries(), "another password");
         }},
        {"an invalid version",
         [](ImportWorkspace& w) { return w.MakeRawZip("rec.orxreplay", FixtureEntries("11.5.0")); }},
        {"an entry that climbs out",
         [&](ImportWorkspace& w) { return w.MakeRawZip("rec.orxreplay", climbing); }},
    };
    for (const auto& c : cases) {
        for (const bool mapBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mapBefore ? ", a map before" : ", no map before"));
            ImportWorkspace w;
            const std::string map = w.Work() + "/.orxreplay/.dbmap";
            const std::string before = "{\n    \"other.orxreplay\": \"/nowhere\"\n}\n";
            if (mapBefore) {
                ::mkdir((w.Work() + "/.orxreplay").c_str(), 0700);
                testsupport::WriteFile(map, before);
            }
            const ImportRun run = w.Run({"--importORXReplay", c.archive(w)});
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(Exists(w.Work() + "/.orxreplay"), mapBefore);
            if (mapBefore) {
                EXPECT_EQ(testsupport::ReadFile(map), before);
            }
            EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
        }
    }
}

// The map is UTF-8 JSON: a path with characters beyond ASCII (the archive's, the working
// folder's, the temporary folder's) is kept in it once, as the system names the file, and the
// replay's launch finds the database by it. A member that an earlier version wrote
// double-encoded names no file; the archive is simply imported again.
TEST(ReplayImportEndsTest, PathsAreKeptInTheMapOnceInUtf8) {
    ImportWorkspace w("área de trabalho");
    ::mkdir(w.At("espaços ü").c_str(), 0700);
    const std::string archive = w.At("espaços ü/rec.orxreplay");
    ::rename(w.MakeRawZip("rec.orxreplay", FixtureEntries()).c_str(), archive.c_str());
    const std::string temporary = w.At("temporário");
    ::mkdir(temporary.c_str(), 0700);
    const std::vector<std::pair<std::string, std::string>> settings = {{"TMPDIR", temporary}};

    const QByteArray doubled = QTextCodec::codecForName("Windows-1252")
                                   ->toUnicode(QByteArray::fromStdString(archive))
                                   .toUtf8();
    ::mkdir((w.Work() + "/.orxreplay").c_str(), 0700);
    testsupport::WriteFile(w.Work() + "/.orxreplay/.dbmap",
                           "{\"" + doubled.toStdString() + "\": \"" + temporary + "/orxrply1\"}");
    ::mkdir((temporary + "/orxrply1").c_str(), 0700);
    testsupport::WriteFile(temporary + "/orxrply1/tmp.rpl", "an earlier import's");

    const ImportRun run = w.Run({"--importORXReplay", archive}, settings);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, w.PathLines() + kOpened);
    std::vector<std::string> folders;
    for (const QString& name :
         QDir(QString::fromUtf8(temporary.c_str())).entryList({"orxrply*"}, QDir::Dirs))
        if (name != "orxrply1") folders.push_back(temporary + "/" + name.toStdString());
    ASSERT_EQ(folders.size(), 1u);
    const std::string map = testsupport::ReadFile(w.Work() + "/.orxreplay/.dbmap");
    EXPECT_NE(map.find("\"" + archive + "\": \"" + folders[0] + "\""), std::string::npos) << map;
    EXPECT_EQ(w.Map().value(QString::fromUtf8(archive.c_str())).toString(),
              QString::fromUtf8(folders[0].c_str()));
    EXPECT_EQ(w.Run({"--importORXReplay", archive}, settings).out, w.PathLines());

    // The launch names files as Qt does (QFile::decodeName of their bytes).
    const testsupport::ScopedEnv temporaryFolder("TMPDIR", temporary);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFile::decodeName(QByteArray::fromStdString(w.Work()))));
    const QString found = replay::ImportedDatabase(QFile::decodeName(QByteArray::fromStdString(archive)));
    QDir::setCurrent(previous);
    EXPECT_EQ(QFile::encodeName(found).toStdString(), folders[0] + "/tmp.rpl");
}

// A Latin-1 locale: the system's, or else one made in folder (found through LOCPATH, in
// *locpath); empty when there is neither.
std::string Latin1Locale(const std::string& folder, std::string* locpath) {
    locpath->clear();
    for (const char* name : {"en_US.ISO-8859-1", "pt_BR.ISO-8859-1", "de_DE.ISO-8859-1"}) {
        const locale_t loaded = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (loaded == static_cast<locale_t>(nullptr)) continue;
        ::freelocale(loaded);
        return name;
    }
    const std::string made = folder + "/en_US.ISO-8859-1";
    testsupport::RunProgram(
        {"timeout", "60", "localedef", "-i", "en_US", "-f", "ISO-8859-1", made});
    if (!Exists(made + "/LC_CTYPE")) return {};
    *locpath = folder;
    return "en_US.ISO-8859-1";
}

// Run in a process of its own, whose locale environment is set before any path is decoded:
// imports an archive whose path is Latin-1 and not UTF-8, then looks it up as the replay's launch
// does. Ends with 0 when the launch finds the database the import made.
void ImportAndLaunchUnder(const std::string& locale, const std::string& locpath) {
    ::setenv("LC_ALL", locale.c_str(), 1);
    if (!locpath.empty()) {
        ::setenv("LOCPATH", locpath.c_str(), 1);
        // The C library keeps the LOCPATH it parsed to the end of the import's process.
        const std::string suppressions = locpath + "/leaks.supp";
        testsupport::WriteFile(suppressions, "leak:__argz_add_sep\n");
        ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    }
    // Files are named as the program names them (QFile::decodeName in the server's code page).
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    const auto end = [](bool found, const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
        // Whatever the libraries keep till the end is no leak of the import's.
        std::_Exit(found ? 0 : 1);
    };
    ImportWorkspace w;
    ::mkdir(w.At("caf\xe9").c_str(), 0700);
    const std::string archive = w.At("caf\xe9/rec.orxreplay");
    ::rename(w.MakeRawZip("rec.orxreplay", FixtureEntries()).c_str(), archive.c_str());
    const ImportRun run = w.Run({"--importORXReplay", archive});
    if (run.exitCode != 0) end(false, "the import failed: " + run.err);
    // The import read the path in the locale's encoding.
    const QJsonObject map = w.Map();
    const QString key = QString::fromLatin1(archive.c_str());
    if (!map.contains(key))
        end(false, "no Latin-1 key in " + testsupport::ReadFile(w.Work() + "/.orxreplay/.dbmap"));
    if (!QDir::setCurrent(QFile::decodeName(QByteArray::fromStdString(w.Work()))))
        end(false, "no working folder");
    ::setenv("TMPDIR", w.Temp().c_str(), 1);
    const QString found =
        replay::ImportedDatabase(QFile::decodeName(QByteArray::fromStdString(archive)));
    const std::string expected =
        QFile::encodeName(map.value(key).toString()).toStdString() + "/tmp.rpl";
    end(QFile::encodeName(found).toStdString() == expected,
        "the launch found '" + QFile::encodeName(found).toStdString() + "', not " + expected);
}

// The import and the replay's launch read the map in the same encoding, the user's locale's: an
// archive imported under a Latin-1 locale is found by the launch under it, not called "not
// imported".
TEST(ReplayImportEndsTest, TheLaunchFindsWhatTheImportKeptUnderALatin1Locale) {
    testsupport::TempDir locales;
    std::string locpath;
    const std::string locale = Latin1Locale(locales.Path(), &locpath);
    if (locale.empty()) GTEST_SKIP() << "no Latin-1 locale here, and none can be made";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ImportAndLaunchUnder(locale, locpath), ::testing::ExitedWithCode(0), "");
}

} // namespace import_ends
