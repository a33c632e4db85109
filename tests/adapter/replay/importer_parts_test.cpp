// Parts of the import that a run of the program cannot reach on purpose: the order of the
// extraction attempts (an archive front that throws), the passwords and the progress lines.
#include "import_workspace.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/import_journal.h"
#include "adapter/replay/import_leftovers.h"
#include "adapter/replay/import_progress.h"
#include "adapter/replay/map_binding.h"
#include "adapter/replay/replay_importer.h"
#include "adapter/replay/replay_passwords.h"
#include "platform/owner_mark.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace {

// An archive front that lists the fixture's entries and extracts them with the one password it
// takes; the attempts named in throwing throw instead.
class ScriptedArchive : public ReplayArchiveAccess {
public:
    ScriptedArchive(std::string password, std::vector<int> throwing, std::vector<std::string>* tried)
        : password_(std::move(password)), throwing_(std::move(throwing)), tried_(tried) {}

    int List(const Archive&, Listing* entries, winfs::ExtractBudget*) override {
        for (const replaytest::Entry& e : replaytest::FixtureEntries())
            entries->emplace_back(e.name, std::to_string(e.bytes.size()));
        return 0;
    }
    int Decompress(const Archive&, int folder, const std::string* password, winfs::ExtractBudget*,
                   Failure*) override {
        const int attempt = static_cast<int>(tried_->size());
        tried_->push_back(password != nullptr ? *password : "(none)");
        for (int t : throwing_)
            if (t == attempt) throw std::runtime_error("engine failure");
        if ((password != nullptr ? *password : "(none)") != password_) return -3;
        for (const replaytest::Entry& e : replaytest::FixtureEntries()) {
            const int fd = ::openat(folder, e.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const bool written = fd >= 0 && ::write(fd, e.bytes.data(), e.bytes.size()) ==
                                                static_cast<ssize_t>(e.bytes.size());
            if (fd >= 0) ::close(fd);
            if (!written) return -1;
        }
        return 0;
    }

private:
    std::string password_;
    std::vector<int> throwing_;
    std::vector<std::string>* tried_;
};

TEST(ReplayImporterTest, ExtractionTriesTheDerivedTheFallbackAndNoPasswordInTurn) {
    const std::string derived =
        replaytest::DerivedPassword(replaytest::kDefaultPassword, replaytest::FixtureLog().size());
    const std::string fallback = replaytest::kFallbackPassword;
    struct Case {
        const char* name;
        std::string opens;       // the password the archive takes
        std::vector<int> throwing;
        std::vector<std::string> tried;
        bool imported;
    };
    const Case cases[] = {
        {"the derived password", derived, {}, {derived}, true},
        {"no password", "(none)", {}, {derived, fallback, "(none)"}, true},
        {"nothing opens it", "other", {}, {derived, fallback, "(none)"}, false},
        // A throwing attempt abandons the round; the fallback comes again, then no password
        // only when the fallback throws too.
        {"the derived attempt throws", fallback, {0}, {derived, fallback}, true},
        {"a throw then a plain failure", "(none)", {1}, {derived, fallback, fallback}, false},
        {"both throw", "(none)", {0, 1}, {derived, fallback, "(none)"}, true},
        {"all throw", "(none)", {0, 1, 2}, {derived, fallback, "(none)"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::WriteFile(dir.File("rec.orxreplay"), "an archive");
        testsupport::ScopedEnv temp("TMPDIR", dir.Path());
        testsupport::ScopedEnv state("XDG_STATE_HOME", dir.File("state"));
        const QString previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
        std::vector<std::string> tried;
        ReplayImporter importer(dir.File("rec.orxreplay"),
                                std::make_unique<ScriptedArchive>(c.opens, c.throwing, &tried));
        const int result = importer.run();
        QDir::setCurrent(previous);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(result, c.imported ? 0 : 1);
        EXPECT_EQ(importer.databaseFolder().isEmpty(), !c.imported);
    }
}

TEST(ReplayPasswordsTest, TheDerivedPasswordIsTheDigestChainOfBaseAndLogSize) {
    EXPECT_EQ(replay::DerivePassword("base", "1234"), replaytest::DerivedPassword("base", 1234));
    EXPECT_NE(replay::DerivePassword("base", ""), replay::DerivePassword("base", "0"));
    EXPECT_EQ(replay::DerivePassword("base", "").size(), 128u);
}

TEST(ReplayPasswordsTest, TheBuiltInPasswordsGiveWayToTheirSettings) {
    {
        testsupport::ScopedEnv a(replay::kDefaultPasswordSetting, std::nullopt);
        testsupport::ScopedEnv b(replay::kFallbackPasswordSetting, std::string());
        EXPECT_EQ(replay::DefaultPassword(), replaytest::kDefaultPassword);
        EXPECT_EQ(replay::FallbackPassword(), replaytest::kFallbackPassword);
        EXPECT_EQ(replay::DefaultPassword().size(), 64u);
        EXPECT_EQ(replay::FallbackPassword().size(), 256u);
    }
    testsupport::ScopedEnv a(replay::kDefaultPasswordSetting, std::string("one"));
    testsupport::ScopedEnv b(replay::kFallbackPasswordSetting, std::string("two"));
    EXPECT_EQ(replay::DefaultPassword(), "one");
    EXPECT_EQ(replay::FallbackPassword(), "two");
}

// What a run of lines writes in a style: lines read at 5 µs each on the test's clock.
struct ProgressRun {
    std::string text;
    int updates = 0;
};

ProgressRun RunLines(replay::ImportProgress::Style style, int lines) {
    using namespace std::chrono;
    steady_clock::time_point now{};
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    replay::ImportProgress progress(style, out, [&now] { return now; });
    progress.step(replay::ImportProgress::Step::Extract);
    progress.startLines(lines);
    for (int i = 0; i < lines; ++i) {
        now += microseconds(5);
        progress.lineRead();
    }
    progress.finishLines();
    progress.step(replay::ImportProgress::Step::Index);
    progress.summary("done");
    ProgressRun run;
    run.updates = progress.updates();
    std::rewind(out);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        run.text.append(buffer, n);
    std::fclose(out);
    return run;
}

// Two million lines over ten seconds: a terminal sees nothing in the first second, then at most
// four counts a second rewritten in place, the indexes, and the summary over them; a program
// sees each step, the whole at once, at most four counts a second and the final count.
TEST(ReplayProgressTest, ALongImportShowsItsLinesAFewTimesASecond) {
    const ProgressRun terminal = RunLines(replay::ImportProgress::Style::Terminal, 2000000);
    EXPECT_GE(terminal.updates, 30);
    EXPECT_LE(terminal.updates, 38);
    EXPECT_EQ(terminal.text.find("\rreplay import: "), 0u) << terminal.text;
    EXPECT_EQ(terminal.text.find('\n'), terminal.text.size() - 1) << "one line, rewritten";
    EXPECT_NE(terminal.text.find("\rreplay import: 2000000 of 2000000 log lines\r"
                                 "replay import: 2000000 log lines read; making the indexes"),
              std::string::npos)
        << terminal.text;
    // The summary clears the longer line before it and ends the output.
    const std::string end = "\rreplay import: done\n";
    EXPECT_EQ(terminal.text.substr(terminal.text.size() - end.size()), end);
    EXPECT_EQ(terminal.text.find_first_not_of(' ', terminal.text.rfind("indexes") + 8),
              terminal.text.size() - end.size());
    EXPECT_GE(std::stoi(terminal.text.substr(16)), 200000)
        << "a second's worth of lines went by before the first count";

    const ProgressRun lines = RunLines(replay::ImportProgress::Style::Lines, 2000000);
    EXPECT_GE(lines.updates, 38);
    EXPECT_LE(lines.updates, 43);
    EXPECT_EQ(lines.text.rfind("progress extract\nprogress read 0 2000000\nprogress read ", 0), 0u)
        << lines.text;
    const std::string last = "progress read 2000000 2000000\nprogress index\nreplay import: done\n";
    EXPECT_EQ(lines.text.substr(lines.text.size() - last.size()), last);
    EXPECT_EQ(lines.text.find('\r'), std::string::npos);
}

TEST(ReplayProgressTest, AShortImportOrOneWithoutATerminalShowsOnlyItsSummary) {
    const std::pair<replay::ImportProgress::Style, int> cases[] = {
        {replay::ImportProgress::Style::Terminal, 100},
        {replay::ImportProgress::Style::Quiet, 2000000},
    };
    for (const auto& [style, count] : cases) {
        SCOPED_TRACE(count);
        EXPECT_EQ(RunLines(style, count).text, "replay import: done\n");
    }
    // A file is no terminal; --progress asks for the lines whatever the file.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(replay::ImportProgress::StyleFor(file, false), replay::ImportProgress::Style::Quiet);
    EXPECT_EQ(replay::ImportProgress::StyleFor(file, true), replay::ImportProgress::Style::Lines);
    std::fclose(file);
}

// A leftover is removed through the folder it was checked and taken over in: in an archive's
// folder that others may write to, a link put in its name meanwhile, leading to a folder of the
// user's that looks like a leftover too, leaves that folder whole, and so does the folder itself
// put back under another name.
TEST(ReplayImportPartsTest, ALinkPutInALeftoversPlaceLeavesWhatItLeadsTo) {
    testsupport::TempDir dir;
    const auto leftover = [&](const std::string& name) {
        const std::string folder = dir.File(name);
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        testsupport::WriteFile(folder + "/notes.txt", name);
        platform::OwnerMark mark;
        EXPECT_TRUE(mark.Make(folder, replay::kImportMark, "an archive"));
        return folder;
    };
    const auto whole = [&](const std::string& folder, const std::string& name) {
        EXPECT_EQ(testsupport::ReadFile(folder + "/notes.txt"), name);
        struct stat st {};
        EXPECT_EQ(::lstat((folder + "/" + replay::kImportMark).c_str(), &st), 0);
    };
    const std::string mine = leftover("mine");
    const QString checked = QString::fromStdString(leftover("extracted-link00"));

    replay::MarkedFolder held;
    ASSERT_TRUE(held.Open(checked.toStdString(), false));
    ASSERT_EQ(held.TakeOverMark(nullptr, 0), platform::OwnerMark::Found::Taken);
    // Someone who may write to the folder moves the leftover away and links its name to mine.
    const std::string moved = dir.File("moved");
    ASSERT_EQ(::rename(checked.toStdString().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(mine.c_str(), checked.toStdString().c_str()), 0);
    EXPECT_FALSE(held.MoveTo("extracted-back00"));
    EXPECT_FALSE(held.Remove());
    EXPECT_EQ(errno, ESTALE);
    whole(mine, "mine");
    // The folder checked was emptied; its name, a link now, stays.
    EXPECT_EQ(QDir(QString::fromStdString(moved)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries |
                                                           QDir::Hidden),
              QStringList{});
    EXPECT_EQ(QFile::symLinkTarget(checked).toStdString(), mine);

    // Another of the user's folders put in the leftover's name, one that holds a mark too: the
    // removal of the folder held leaves it whole.
    const std::string other = leftover("extracted-other0");
    replay::MarkedFolder again;
    ASSERT_TRUE(again.Open(other, false));
    ASSERT_EQ(again.TakeOverMark(nullptr, 0), platform::OwnerMark::Found::Taken);
    ASSERT_EQ(::rename(other.c_str(), dir.File("aside").c_str()), 0);
    ASSERT_EQ(::rename(mine.c_str(), other.c_str()), 0);
    EXPECT_FALSE(again.Remove());
    whole(other, "mine");
}

// A note's text names its token, its map and its folders with their claims; a text that was never
// written whole (cut short, no claim, another form) names none, so that nothing is removed for it.
TEST(ReplayJournalTest, AnEntryNamesItsFoldersOnlyWhenWhole) {
    using Claim = replay::JournalFolder::Claim;
    const replay::JournalNote note{
        "abcdefghijABCDEFGHIJ0123456789xy",
        "/home/u/work/.orxreplay",
        {{Claim::Fresh, "/tmp/extracted-a1b2c3"}, {Claim::Marked, std::string("/tmp/x\n\xe7y")}}};
    const std::string text = replay::JournalText(note);
    replay::JournalNote read;
    ASSERT_TRUE(replay::ParseJournalText(text, &read));
    EXPECT_EQ(read.token, note.token);
    EXPECT_EQ(read.mapFolder, note.mapFolder);
    ASSERT_EQ(read.folders.size(), 2u);
    for (std::size_t i = 0; i < read.folders.size(); ++i) {
        EXPECT_EQ(read.folders[i].claim, note.folders[i].claim);
        EXPECT_EQ(read.folders[i].path, note.folders[i].path);
    }
    const std::size_t header = text.find('\0') + 1;
    std::string shortToken = text;
    shortToken.replace(header, note.token.size(), "abc");
    for (const std::string& broken :
         {std::string(), text.substr(0, text.size() - 1), text.substr(0, 10), shortToken,
          text.substr(0, text.find("F/tmp")),
          // What an earlier version wrote: claims and paths alone.
          std::string("F/tmp/extracted-a1b2c3\0", 23),
          text.substr(0, text.find("F/tmp")) + "X/tmp/a" + std::string(1, '\0'),
          text.substr(0, text.find("F/tmp")) + "F" + std::string(1, '\0')}) {
        EXPECT_FALSE(replay::ParseJournalText(broken, &read)) << broken;
    }
}

// The very folder a map's record names is its device, its inode and its file system's id: a device
// number goes to the next file system mounted on it, whose inodes a fresh file system hands out in
// the same order, so the same device and inode of another file system is another folder. A record
// without an id (an earlier version's) agrees by device and inode; the id and the inode on another
// device are the folder or a block-level copy of it.
TEST(ReplayMapIdentityTest, TheVeryFolderIsItsDeviceInodeAndFileSystemId) {
    using Match = replay::MapIdentity::Match;
    const replay::MapIdentity folder{2049, 0x5eed, 131073};
    const struct {
        const char* what;
        replay::MapIdentity recorded;
        Match match;
    } cases[] = {
        {"the same device, inode and id", {2049, 0x5eed, 131073}, Match::Same},
        {"the same device and inode, another id", {2049, 0xbeef, 131073}, Match::None},
        {"the same device and inode, no id recorded", {2049, 0, 131073}, Match::Same},
        {"another device, the same inode and id", {2050, 0x5eed, 131073}, Match::Alike},
        {"another device and id, the same inode", {2050, 0xbeef, 131073}, Match::None},
        {"another device, no id recorded", {2050, 0, 131073}, Match::None},
        {"another inode", {2049, 0x5eed, 131074}, Match::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.recorded.Compare(folder), c.match);
        EXPECT_EQ(folder.Compare(c.recorded), c.match);
    }
}

} // namespace
