// The command-line import, run as the program runs it: archives made by 7-Zip and QuaZip with
// each kind of password, the version check, the map of imported archives, the folders the import
// makes and removes, and what it prints.
#include "import_workspace.h"
#include "support/run_program.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using replaytest::DerivedPassword;
using replaytest::Entry;
using replaytest::Exists;
using replaytest::ExpectFixtureRows;
using replaytest::FixtureEntries;
using replaytest::FixtureLog;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;

// The console texts, in UTF-8, each a line of its own.
const char kPasswordText[] = "Não foi possível abrir o arquivo do ORX Replay, favor informar "
                             "a senha através do parametro --password\n";
const char kNoContentText[] = "Não foi possível acessar o conteúdo do arquivo do ORX Replay.\n";
const char kOpened[] = "Opened database successfully\n";


std::string DefaultDerived() { return DerivedPassword(replaytest::kDefaultPassword, FixtureLog().size()); }

TEST(ReplayImportTest, ArchivesWithEachPasswordImportTheRecordedRows) {
    struct Case {
        const char* name;
        std::string archivePassword;
        std::vector<std::string> extraArgs;
        std::vector<std::pair<std::string, std::string>> settings;
    };
    const std::string mine = DerivedPassword("minha senha", FixtureLog().size());
    const Case cases[] = {
        {"derived from the built-in default", DefaultDerived(), {}, {}},
        {"derived from --password", mine, {"--password", "minha senha"}, {}},
        {"the built-in fallback", replaytest::kFallbackPassword, {}, {}},
        {"none", "", {}, {}},
        {"derived from the default setting", DerivedPassword("outra", FixtureLog().size()), {},
         {{"NEXAL_REPLAY_DEFAULT_PASSWORD", "outra"}}},
        {"an empty setting is no setting", DefaultDerived(), {},
         {{"NEXAL_REPLAY_DEFAULT_PASSWORD", ""}}},
        {"the fallback setting", "reserva", {}, {{"NEXAL_REPLAY_FALLBACK_PASSWORD", "reserva"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWorkspace w;
        const std::string archive = w.MakeZip("rec.orxreplay", FixtureEntries(), c.archivePassword);
        std::vector<std::string> args = {"--importORXReplay", archive};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const ImportRun run = w.Run(args, c.settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, w.PathLines() + kOpened);
        const std::vector<std::string> folders = w.DatabaseFolders();
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(QFileInfo(QString::fromStdString(folders[0])).fileName().left(7), "orxrply");
        ExpectFixtureRows(folders[0] + "/tmp.rpl");
        EXPECT_EQ(testsupport::ReadFile(folders[0] + "/EXECUTIONSINFO.TXT"), FixtureEntries()[1].bytes);
        EXPECT_EQ(w.Map().value(QString::fromStdString(archive)).toString().toStdString(), folders[0]);
        EXPECT_FALSE(Exists(w.At("extracted")));
        struct stat st {};
        ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(ReplayImportTest, AWrongPasswordCreatesNoDatabase) {
    ImportWorkspace w;
    const std::string archive =
        w.MakeZip("rec.orxreplay", FixtureEntries(), DerivedPassword("certa", FixtureLog().size()));
    const ImportRun run = w.Run({"--importORXReplay", archive, "--password", "errada"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, w.PathLines() + kPasswordText);
    EXPECT_TRUE(w.DatabaseFolders().empty());
    EXPECT_TRUE(w.Map().isEmpty());
    EXPECT_FALSE(Exists(w.At("extracted")));
}

TEST(ReplayImportTest, EntryNamesAreMatchedWithoutRegardToCase) {
    ImportWorkspace w;
    std::vector<Entry> entries = FixtureEntries();
    entries[0].name = "version.txt";
    entries[1].name = "ExecutionsInfo.txt";
    entries[2].name = "ORXREPLAY.LOG";
    const std::string archive = w.MakeZip("rec.orxreplay", entries, DefaultDerived());
    const ImportRun run = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    ExpectFixtureRows(w.DatabaseFolders()[0] + "/tmp.rpl");
}

TEST(ReplayImportTest, OnlyTheRecordingsOwnVersionIsAccepted) {
    struct Case {
        std::string version; // null-like "-": no version file
        std::string out;     // after the path lines
    };
    const Case cases[] = {
        {"11.4.\r\n7.201901011200\n", kOpened},
        {"11.4.123.000000000000", kOpened},
        {"11.4.7.20190101120", "A versão do arquivo do ORX Replay (11.4.7.20190101120) não é válida\n"},
        {" 11.4.7.201901011200", "A versão do arquivo do ORX Replay ( 11.4.7.201901011200) não é válida\n"},
        {"11.5.7.201901011200", "A versão do arquivo do ORX Replay (11.5.7.201901011200) não é válida\n"},
        {"", kNoContentText},
        {"-", kNoContentText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ImportWorkspace w;
        std::vector<Entry> entries = FixtureEntries(c.version);
        if (c.version == "-") entries.erase(entries.begin());
        const ImportRun run = w.Run({"--importORXReplay", w.MakeZip("r.orxreplay", entries, "")});
        EXPECT_EQ(run.out, w.PathLines() + c.out);
        const bool valid = c.out == kOpened;
        EXPECT_EQ(run.exitCode, valid ? 0 : 1);
        EXPECT_EQ(w.DatabaseFolders().size(), valid ? 1u : 0u);
    }
}

// A UTF-8 terminal shows every console text as written, each on a line of its own: the texts,
// the paths and what they quote from the archive (a recorded version in code page 1252, an entry
// name) alike.
TEST(ReplayImportTest, EveryConsoleTextIsUtf8OnALineOfItsOwn) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(ImportWorkspace&)> args;
        std::string text; // the last console text
    };
    const auto withEntries = [](std::vector<Entry> entries, const std::string& password) {
        return [entries, password](ImportWorkspace& w) {
            return std::vector<std::string>{"--importORXReplay",
                                            w.MakeZip("r.orxreplay", entries, password)};
        };
    };
    std::vector<Entry> noVersion = FixtureEntries();
    noVersion.erase(noVersion.begin());
    std::vector<Entry> climbing = FixtureEntries();
    climbing.push_back({"../evasão.txt", "fora"});
    const Case cases[] = {
        {"a password is missing",
         withEntries(FixtureEntries(), DerivedPassword("certa", FixtureLog().size())),
         kPasswordText},
        {"no version", withEntries(noVersion, ""), kNoContentText},
        {"a version recorded in code page 1252", withEntries(FixtureEntries("11.4.7.\xE9"), ""),
         "A versão do arquivo do ORX Replay (11.4.7.é) não é válida\n"},
        {"an entry that climbs out",
         [&](ImportWorkspace& w) {
             return std::vector<std::string>{"--importORXReplay",
                                             w.MakeRawZip("r.orxreplay", climbing)};
         },
         "O arquivo do ORX Replay contém um nome que sai da pasta de extração: ../evasão.txt\n"},
        {"no archive",
         [](ImportWorkspace& w) {
             testsupport::WriteFile(w.At("bad.orxreplay"), "PK\x03\x04 no archive");
             return std::vector<std::string>{"--importORXReplay", w.At("bad.orxreplay")};
         },
         "Não foi possível ler o arquivo do ORX Replay: ele não existe, não pode ser lido ou está "
         "danificado (código -1)\n"},
        {"a map that cannot be opened",
         [](ImportWorkspace& w) {
             ::mkdir((w.Work() + "/.orxreplay").c_str(), 0700);
             ::mkdir((w.Work() + "/.orxreplay/.dbmap").c_str(), 0700);
             return std::vector<std::string>{"--importORXReplay",
                                             w.MakeZip("r.orxreplay", FixtureEntries(), "")};
         },
         "Nao foi possivel abrir ou criar o arquivo de mapas\n"},
        {"imported", withEntries(FixtureEntries(), ""), kOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWorkspace w("área de trabalho");
        const ImportRun run = w.Run(c.args(w));
        // Bytes that are not UTF-8 would come back changed (as U+FFFD).
        EXPECT_EQ(QString::fromUtf8(run.out.data(), int(run.out.size())).toUtf8().toStdString(),
                  run.out);
        EXPECT_EQ(run.out.rfind(w.PathLines(), 0), 0u) << run.out;
        ASSERT_GE(run.out.size(), c.text.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - c.text.size()), c.text) << run.out;
    }
}

// The working folder is named on the console's first lines plain, as any name is: what a terminal
// obeys or that reorders the display is shown, and so is the line feed its name ends in, which
// the line's own end does not take. The import goes on, and the replay's launch finds it.
TEST(ReplayImportTest, AWorkingFolderIsNamedPlainItsLastLineFeedToo) {
    ImportWorkspace w("work\x1b]0;owned\x07\u202etxt.exe\n");
    const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries());
    const ImportRun run = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string shown = w.At("work\\x1b]0;owned\\x07\\u202etxt.exe\\n");
    EXPECT_EQ(run.out, shown + "\n" + shown + "/.orxreplay\n" + kOpened);
    EXPECT_EQ(replaytest::NotPlain(run.err, "replay import: "), "") << run.err;
    std::string why;
    EXPECT_NE(replaytest::Launched(w.Work(), w.Temp(), archive, &why), "") << why;
}

// Ctrl-C, or an editor that cancels the import, while it extracts or reads the log: what it made
// goes, and the map does not name the archive.
TEST(ReplayImportTest, AStoppedImportKeepsNothing) {
    std::vector<Entry> entries = FixtureEntries();
    std::string& log = entries[2].bytes;
    ASSERT_EQ(entries[2].name, "orxreplay.log");
    for (int i = 0; i < 3000000; ++i)
        log += "x\n";
    for (const char* step : {"progress extract\n", "progress read "}) {
        SCOPED_TRACE(step);
        ImportWorkspace w;
        const std::string archive = w.MakeZip("rec.orxreplay", entries, "");
        const ImportRun run = w.RunAndStop({"--importORXReplay", archive, "--progress"}, step);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(step), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("replay import: cancelled; the import stops and keeps nothing\n"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(w.DatabaseFolders().empty());
        EXPECT_FALSE(Exists(w.At("extracted")));
        EXPECT_TRUE(w.Map().isEmpty());
    }
}

TEST(ReplayImportTest, TheMapRemembersEachArchiveByTheNameItWasGiven) {
    ImportWorkspace w;
    const std::string archive = w.MakeZip("rec.orxreplay", FixtureEntries(), "");
    const std::string relative = "../rec.orxreplay";

    ImportRun run = w.Run({"--importORXReplay", relative});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(w.DatabaseFolders().size(), 1u);
    const std::string first = w.DatabaseFolders()[0];
    const std::string database = first + "/tmp.rpl";
    const std::string bytes = testsupport::ReadFile(database);
    // Standard error, no terminal: the summary alone.
    const std::string lines =
        std::to_string(std::count(FixtureLog().begin(), FixtureLog().end(), '\n'));
    EXPECT_EQ(
        run.err.rfind("replay import: " + lines + " log lines of ../rec.orxreplay imported in ", 0),
        0u)
        << run.err;
    EXPECT_EQ(run.err.substr(run.err.find(" s into ")), " s into " + database + "\n");

    // Imported before: the path lines and nothing else; the summary says so.
    run = w.Run({"--importORXReplay", ".././rec.orxreplay"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, w.PathLines());
    EXPECT_EQ(run.err, "replay import: .././rec.orxreplay was imported before; its database is " +
                           database + "\n");
    EXPECT_EQ(w.DatabaseFolders().size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(database), bytes);

    // The absolute name is another key, with a database of its own.
    run = w.Run({"--importORXReplay", archive});
    EXPECT_EQ(run.out, w.PathLines() + kOpened);
    EXPECT_EQ(w.DatabaseFolders().size(), 2u);
    EXPECT_EQ(w.Map().keys(), (QStringList{QString::fromStdString(relative),
                                           QString::fromStdString(archive)}));

    // A database that went missing is made again in its folder.
    ::unlink(database.c_str());
    run = w.Run({"--importORXReplay", relative});
    EXPECT_EQ(run.out, w.PathLines() + kOpened);
    EXPECT_EQ(w.DatabaseFolders().size(), 2u);
    EXPECT_EQ(w.Map().value(QString::fromStdString(relative)).toString().toStdString(), first);
    ExpectFixtureRows(database);
}

// A map may name any folder (a cloned repository can ship one): a database there that a replay
// would refuse is left as it is, and the archive is imported again into a folder of its own.
TEST(ReplayImportTest, ADatabaseAReplayWouldRefuseIsImportedAgainElsewhere) {
    ImportWorkspace w;
    const std::string archive = w.MakeZip("rec.orxreplay", FixtureEntries(), "");
    ::mkdir((w.Work() + "/.orxreplay").c_str(), 0700);
    const std::string planted = w.Work() + "/planted";
    ::mkdir(planted.c_str(), 0700);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a database", std::string(200, 'x')},
        // An earlier version's import, as far as its header tells, but not in an import's folder.
        {"unstamped", std::string("SQLite format 3\0\x10\0\x01\x01", 20) + std::string(80, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(planted + "/tmp.rpl", c.bytes);
        testsupport::WriteFile(w.Work() + "/.orxreplay/.dbmap",
                               "{\"" + archive + "\": \"" + planted + "\"}");
        const std::size_t before = w.DatabaseFolders().size();
        const ImportRun run = w.Run({"--importORXReplay", archive});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, w.PathLines() + kOpened);
        ASSERT_EQ(w.DatabaseFolders().size(), before + 1);
        const std::string folder = w.DatabaseFolders().back();
        EXPECT_EQ(w.Map().value(QString::fromStdString(archive)).toString().toStdString(), folder);
        ExpectFixtureRows(folder + "/tmp.rpl");
        EXPECT_EQ(testsupport::ReadFile(planted + "/tmp.rpl"), c.bytes);
    }
}

TEST(ReplayImportTest, AMissingArchiveCreatesNothingAndFails) {
    // Without its value the option is a wrong command line, refused before the import starts.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--importORXReplay", "../none.orxreplay"}, 1},
        {{"--importORXReplay"}, 2},
    };
    for (const auto& [args, exitCode] : cases) {
        ImportWorkspace w;
        const ImportRun run = w.Run(args);
        EXPECT_EQ(run.exitCode, exitCode);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
        EXPECT_FALSE(Exists(w.Work() + "/.orxreplay"));
        EXPECT_FALSE(Exists(w.At("extracted")));
    }
}

TEST(ReplayImportTest, ADamagedArchiveSaysSoInsteadOfAskingForAPassword) {
    ImportWorkspace w;
    testsupport::WriteFile(w.At("bad.orxreplay"), "PK\x03\x04 this is no archive at all");
    const ImportRun run = w.Run({"--importORXReplay", w.At("bad.orxreplay")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind(w.PathLines() + "Não foi possível ler o arquivo do ORX Replay", 0), 0u)
        << run.out;
    EXPECT_EQ(run.out.find("--password"), std::string::npos);
    EXPECT_TRUE(w.DatabaseFolders().empty());
}

TEST(ReplayImportTest, ExtractedFilesAreKeptOnRequestAndAFolderOfTheUserIsLeftAlone) {
    ImportWorkspace w;
    const std::string archive = w.MakeZip("rec.orxreplay", FixtureEntries(), "");
    ImportRun run = w.Run({"--importORXReplay", archive, "--keepExtractedFiles"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(testsupport::ReadFile(w.At("extracted/orxreplay.log")), FixtureLog());
    EXPECT_EQ(testsupport::ReadFile(w.At("extracted/VERSION.TXT")), "11.4.7.201901011200");

    // "extracted" now exists: a second archive goes to a folder of its own, which is removed,
    // and the user's files stay.
    testsupport::WriteFile(w.At("extracted/mine.txt"), "keep me");
    const std::string second = w.MakeZip("two.orxreplay", FixtureEntries(), "");
    run = w.Run({"--importORXReplay", second});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testsupport::ReadFile(w.At("extracted/mine.txt")), "keep me");
    EXPECT_TRUE(Exists(w.At("extracted/orxreplay.log")));
    const QStringList left = QDir(QString::fromStdString(w.At(""))).entryList({"extracted*"}, QDir::Dirs);
    EXPECT_EQ(left, QStringList{"extracted"});
}

// An entry that would climb out of the extraction folder, or be written over the import's mark
// in it (the mark is what tells a later import that the folder is this run's: one written over
// leaves the folder for good once the run is ended), is refused before anything is written, in
// a zip or a 7z archive, however its name is spelled, and named as the archive lists it: a 7z
// name's real backslash stays one, and what a terminal would obey or a reader take for a line's
// end (ESC and BEL sequences, CR, LF, a C1 control) or could not read (bytes that are not UTF-8)
// is shown as an escape, so that both outputs stay plain text, one message a line. Deeper in the
// folder the mark's name is any name, and a tree deeper than the files a process may open (1,024,
// as accounts come, for every run here) is extracted and removed whole.
TEST(ReplayImportTest, EntriesAreRefusedBeforeAnythingIsWrittenOrTakenWhole) {
    std::string deep;
    for (int i = 0; i < 1500; ++i)
        deep += "a/";
    deep += "deep.txt";
    const char kMark[] = "would be written over the import's mark .nexal-import in its folder";
    const char kOut[] = "would be written outside its folder";
    const struct {
        const char* what;
        bool sevenZip;
        std::string entry;
        const char* refusal; // what the archive's entry would do; null: it is imported
        std::string shown = {}; // how the words show the entry; empty: as it is
    } cases[] = {
        {"a name that climbs out", false, "../escaped.txt", "would be written outside its folder"},
        {"the mark's name", false, ".nexal-import", kMark},
        {"the mark's name in a 7z archive", true, ".nexal-import", kMark},
        {"the mark's name spelled otherwise", false, "./.NEXAL-Import", kMark},
        {"a folder of the mark's name", false, ".nexal-import/inner.txt", kMark},
        // Named as the archive lists it, whatever the engine's own separator.
        {"a folder of the mark's name in a 7z archive", true, ".nexal-import/inner.txt", kMark},
        {"a real backslash in a 7z name", true, ".nexal-import\\inner.txt", kMark},
        {"ESC and BEL sequences in a zip name", false, "../\x1b]0;owned\x07\x1b[2J.txt", kOut,
         "../\\x1b]0;owned\\x07\\x1b[2J.txt"},
        {"ESC and BEL sequences in a 7z name", true, "../\x1b]0;owned\x07\x1b[2J.txt", kOut,
         "../\\x1b]0;owned\\x07\\x1b[2J.txt"},
        {"a forged last line in a zip name", false, "../a\rreplay import: done\n.txt", kOut,
         "../a\\rreplay import: done\\n.txt"},
        {"a forged last line in a 7z name", true, "../a\rreplay import: done\n.txt", kOut,
         "../a\\rreplay import: done\\n.txt"},
        {"bytes that are not UTF-8 in a zip name", false, "../\xff\xfe\xe9.txt", kOut,
         "../\\xff\\xfe\\xe9.txt"},
        {"a C1 control in a 7z name", true, "../\xc2\x9b" "2J.txt", kOut, "../\\u009b2J.txt"},
        {"the mark's name deeper in the folder", false, "logs/.nexal-import", nullptr},
        {"an entry 1,500 folders deep", true, deep, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImportWorkspace w;
        std::vector<Entry> entries = FixtureEntries();
        entries.push_back({c.entry, "the archive's"});
        const std::string archive = c.sevenZip ? w.MakeRaw7z("rec.7z", entries)
                                               : w.MakeRawZip("rec.orxreplay", entries);
        const ImportRun run = w.RunUnder({"sh", "-c", "ulimit -n 1024; exec \"$0\" \"$@\""},
                                         {"--importORXReplay", archive},
                                         {{"NEXAL_REPLAY_MAX_ENTRY_DEPTH", "2000"}});
        // Nothing extracted stays, beside the archive or above it.
        EXPECT_EQ(QDir(QString::fromStdString(w.At("")))
                      .entryList({"extracted*", "escaped.txt"}, QDir::AllEntries | QDir::Hidden),
                  QStringList());
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err.find("could not be removed"), std::string::npos) << run.err;
            EXPECT_EQ(w.DatabaseFolders().size(), 1u);
            continue;
        }
        EXPECT_EQ(run.exitCode, 1);
        const std::string shown = c.shown.empty() ? c.entry : c.shown;
        EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "replay import: the archive holds an entry that " +
                               std::string(c.refusal) + ": " + shown + "\n");
        EXPECT_EQ(replaytest::NotPlain(run.out), "") << run.out;
        EXPECT_EQ(replaytest::NotPlain(run.err, "replay import: "), "") << run.err;
        EXPECT_TRUE(w.DatabaseFolders().empty());
        EXPECT_FALSE(Exists(w.Work() + "/.orxreplay"));
    }
}

// A password in a file (or a setting naming one) instead of on the command line, where every
// user of the machine can read it.
TEST(ReplayImportTest, ThePasswordCanComeFromAFile) {
    ImportWorkspace w;
    const std::string mine = DerivedPassword("minha senha", FixtureLog().size());
    const std::string archive = w.MakeZip("rec.orxreplay", FixtureEntries(), mine);
    testsupport::WriteFile(w.At("pw.txt"), "minha senha\r\nnot part of it\n");
    testsupport::WriteFile(w.At("other.txt"), "outra");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> settings;
        int exitCode;
    };
    const Case cases[] = {
        {"the option", {"--password-file", w.At("pw.txt")}, {}, 0},
        {"the setting", {}, {{"NEXAL_REPLAY_PASSWORD_FILE", w.At("pw.txt")}}, 0},
        {"the option before the setting",
         {"--password-file", w.At("pw.txt")},
         {{"NEXAL_REPLAY_PASSWORD_FILE", w.At("other.txt")}},
         0},
        {"--password before both",
         {"--password", "minha senha", "--password-file", w.At("other.txt")},
         {},
         0},
        {"a wrong password in the file", {"--password-file", w.At("other.txt")}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWorkspace fresh;
        const std::string copy = fresh.At("rec.orxreplay");
        testsupport::WriteFile(copy, testsupport::ReadFile(archive));
        std::vector<std::string> args = {"--importORXReplay", copy};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ImportRun run = fresh.Run(args, c.settings);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(fresh.DatabaseFolders().size(), c.exitCode == 0 ? 1u : 0u);
    }
    // A file that cannot be read stops the import before anything is made.
    for (const std::string& file : {w.At("none.txt"), w.Work()}) {
        SCOPED_TRACE(file);
        const ImportRun run = w.Run({"--importORXReplay", archive, "--password-file", file});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("the password file " + file + " cannot be read"), std::string::npos)
            << run.err;
        EXPECT_FALSE(Exists(w.Work() + "/.orxreplay"));
    }
}

// The offsets of an entry's data in a zip file that QuaZip or 7-Zip wrote.
std::pair<std::size_t, std::size_t> EntryData(const std::string& zip, const std::string& name) {
    for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
         at = zip.find("PK\x03\x04", at + 4)) {
        const auto u16 = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(zip[i]) |
                                            static_cast<unsigned char>(zip[i + 1]) << 8);
        };
        const std::size_t nameLength = u16(at + 26);
        if (zip.compare(at + 30, nameLength, name) != 0) continue;
        const std::size_t start = at + 30 + nameLength + u16(at + 28);
        const std::size_t size = u16(at + 18) | u16(at + 20) << 16;
        return {start, size};
    }
    return {0, 0};
}

// Only a failure that the engine reports as a password's (an encrypted entry whose data does not
// check) asks for a password; any other failure says what it was.
TEST(ReplayImportTest, AFailedExtractionSaysWhyUnlessItWasThePassword) {
    const std::string prefix = "Não foi possível extrair o arquivo do ORX Replay: ";
    {
        SCOPED_TRACE("a damaged entry without a password");
        ImportWorkspace w;
        const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries());
        std::string bytes = testsupport::ReadFile(archive);
        const auto [start, size] = EntryData(bytes, "orxreplay.log");
        ASSERT_GT(size, 20u);
        for (std::size_t i = start + 4; i < start + size - 4; ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        testsupport::WriteFile(archive, bytes);
        const ImportRun run = w.Run({"--importORXReplay", archive});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out.rfind(w.PathLines() + prefix + "orxreplay.log: its ", 0), 0u) << run.out;
        EXPECT_EQ(run.out.find("--password"), std::string::npos) << run.out;
        EXPECT_TRUE(w.DatabaseFolders().empty());
    }
    {
        SCOPED_TRACE("an entry that cannot be written");
        ImportWorkspace w;
        std::vector<Entry> entries = FixtureEntries();
        entries.push_back({"a", "a file"});
        entries.push_back({"a/b", "under a file"});
        const ImportRun run = w.Run({"--importORXReplay", w.MakeRawZip("rec.orxreplay", entries)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find(prefix + "a/b: its file cannot be made"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("--password"), std::string::npos) << run.out;
    }
    {
        SCOPED_TRACE("an encrypted 7z archive");
        ImportWorkspace w;
        const std::string source = w.At("src7z");
        ::mkdir(source.c_str(), 0700);
        std::vector<std::string> args = {"7zz", "a", "-t7z", "-bd", "-y", "-psegredo", "../rec.7z"};
        for (const Entry& e : FixtureEntries()) {
            testsupport::WriteFile(source + "/" + e.name, e.bytes);
            args.push_back(e.name);
        }
        std::string output;
        ASSERT_EQ(testsupport::RunProgram(args, &output, source), 0) << output;
        const ImportRun run = w.Run({"--importORXReplay", w.At("rec.7z")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find("encrypted 7z archives cannot be read here"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("--password"), std::string::npos) << run.out;
    }
}

} // namespace
