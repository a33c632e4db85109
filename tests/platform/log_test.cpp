/*
 * Tests the nexlog logging layer: Init takes the verbosity flag out of the argument list,
 * IsEnabled reports whether any sink takes a level, AddFile opens a file sink at its own
 * verbosity, and LOG_F writes records to the sinks that take their level. Sinks and verbosity are
 * state shared by the whole process, so a fixture resets them around each test and table-driven
 * tests reset again between rows. File records are checked by searching the file for "| " followed
 * by the message. File opening is checked for the mode it gives, for appending to an existing
 * file, and for refusing links, pipes, hard-linked names and other owners' files.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/stdout_capture.h"
#include "support/temp_dir.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps one test's sinks or -v level from carrying into the next.
    void SetUp() override { nexlog::Reset(); }
    void TearDown() override { nexlog::Reset(); }
};

TEST_F(LogTest, InitStripsTheVerbosityFlagAndKeepsTheRest) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> kept;
    };
    // In the first row -v is removed alone and the following --log-file=x stays; in the third the
    // separate value 3 goes with it; in the second the value is joined as -v9.
    const Case cases[] = {
        {{"prog", "-v", "--log-file=x"}, {"prog", "--log-file=x"}},
        {{"prog", "-v9", "--port", "8588"}, {"prog", "--port", "8588"}},
        {{"prog", "-v", "3", "--x"}, {"prog", "--x"}},
        {{"prog", "--importORXReplay", "a.orx"}, {"prog", "--importORXReplay", "a.orx"}},
    };
    for (const Case& c : cases) {
        // storage keeps the strings alive and writable for the char* pointers handed to Init, and
        // argv ends in nullptr as a real main's does.
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = int(c.args.size());
        nexlog::Init(argc, argv.data());
        std::vector<std::string> kept(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(kept, c.kept);
        // Init must move the terminating null to the new end: for {"prog","-v","3","--x"} argc
        // falls from 4 to 2, and argv[2] must read nullptr.
        EXPECT_EQ(argv[argc], nullptr);
        // Rows share one test, so the -v of one row would otherwise set the level for the next.
        nexlog::Reset();
    }
}

// IsEnabled says whether any sink takes a level, so that callers skip the work of a record no one
// receives: standard error until it is switched off, at INFO or at what -v gives, and each file
// at its own verbosity.
TEST_F(LogTest, IsEnabledAnswersWhetherASinkTakesTheLevel) {
    testsupport::TempDir dir;
    const std::string file = dir.File("taken.log");
    const auto init = [](const char* flag, const char* value) {
        std::string program = "prog", f = flag, v = value;
        char* argv[] = {program.data(), f.data(), v.data(), nullptr};
        int argc = 3;
        nexlog::Init(argc, argv);
    };
    const auto addFile = [&file](int verbosity) {
        ASSERT_TRUE(nexlog::AddFile(file.c_str(), true, verbosity));
    };
    struct Case {
        const char* sinks;
        std::function<void()> set;
        bool error, info, three, nine;
    };
    // The last row shows the -v 3 level belongs to standard error only: once it is off, the INFO
    // file alone answers, so level 3 is false.
    const Case cases[] = {
        {"standard error as it starts", [] {}, true, true, false, false},
        {"standard error at -v 3", [&] { init("-v", "3"); }, true, true, true, false},
        {"standard error at -v WARNING", [&] { init("-v", "WARNING"); }, true, false, false, false},
        {"no sink", [] { nexlog::StderrOff(); }, false, false, false, false},
        {"a file refused",
         [] {
             nexlog::StderrOff();
             // A refused file adds no sink, so with standard error off nothing is enabled.
             EXPECT_FALSE(nexlog::AddFile("/dev/null/y.log", true, nexlog::Verbosity_9));
         },
         false, false, false, false},
        {"a file at INFO",
         [&] {
             // The two file rows call AddFile and StderrOff in opposite orders; both leave the
             // file as the only sink.
             addFile(nexlog::Verbosity_INFO);
             nexlog::StderrOff();
         },
         true, true, false, false},
        {"a file at 9",
         [&] {
             nexlog::StderrOff();
             addFile(nexlog::Verbosity_9);
         },
         true, true, true, true},
        {"-v 3, then a file at INFO, then standard error off",
         [&] {
             init("-v", "3");
             addFile(nexlog::Verbosity_INFO);
             nexlog::StderrOff();
         },
         true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinks);
        nexlog::Reset();
        c.set();
        EXPECT_EQ(nexlog::IsEnabled(nexlog::Verbosity_ERROR), c.error);
        EXPECT_EQ(nexlog::IsEnabled(nexlog::Verbosity_INFO), c.info);
        EXPECT_EQ(nexlog::IsEnabled(nexlog::Verbosity_3), c.three);
        EXPECT_EQ(nexlog::IsEnabled(nexlog::Verbosity_9), c.nine);
    }
}

TEST_F(LogTest, FileGetsEveryLevelUpToItsVerbosity) {
    testsupport::TempDir dir;
    const std::string path = dir.File("run.log");

    // The capture shows nothing reaches standard output, while standard error is switched off.
    testsupport::StdoutCapture out;
    ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9));
    nexlog::StderrOff();
    LOG_F(INFO, "REQUEST RECEIVED: %s", "initialize");
    LOG_F(ERROR, "code %d", 17);
    LOG_F(9, "deep %s", "detail");
    // A record is one plain line, whatever it quotes; the line end of its format is its own.
    LOG_F(INFO, "Serving DAP on %s\n", "/tmp/d\x1b]0;owned\x07\u202ekcos\n");

    const std::string text = testsupport::ReadFile(path);
    EXPECT_NE(text.find("| REQUEST RECEIVED: initialize\n"), std::string::npos) << text;
    EXPECT_NE(text.find("| code 17\n"), std::string::npos);
    EXPECT_NE(text.find("| deep detail\n"), std::string::npos);
    // The escape byte, the bell, U+202E and the argument's own newline are written out as
    // backslash escapes, and the single real line end is the one from the format.
    EXPECT_NE(text.find("| Serving DAP on /tmp/d\\x1b]0;owned\\x07\\u202ekcos\\n\n"),
              std::string::npos)
        << text;
    // The test file's name in the record shows the source location is written with it.
    EXPECT_NE(text.find("log_test.cpp:"), std::string::npos) << "source location is kept";
    EXPECT_EQ(out.Text(), "");
}

TEST_F(LogTest, FileAtInfoLeavesOutDebugLevels) {
    testsupport::TempDir dir;
    const std::string path = dir.File("info.log");
    ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_INFO));
    nexlog::StderrOff();
    LOG_F(INFO, "kept");
    // Level 5 is more detailed than INFO, so a file at INFO verbosity drops it.
    LOG_F(5, "dropped");
    const std::string text = testsupport::ReadFile(path);
    EXPECT_NE(text.find("| kept"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(LogTest, LongRecordsAreNotCut) {
    testsupport::TempDir dir;
    const std::string path = dir.File("long.log");
    ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9));
    nexlog::StderrOff();
    // 5000 characters must come through whole, so no fixed-size buffer may cut the record.
    const std::string big(5000, 'x');
    LOG_F(INFO, "<%s>", big.c_str());
    EXPECT_NE(testsupport::ReadFile(path).find("<" + big + ">"), std::string::npos);
}

TEST_F(LogTest, UnopenableFileIsRefused) {
    EXPECT_FALSE(nexlog::AddFile("/dev/null/y.log", true, nexlog::Verbosity_9));
}

mode_t ModeOf(const std::string& path) {
    // lstat reads a link's own mode; st starts zeroed, so a failed lstat gives 0.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The log holds a whole session: a file made for it is the owner's alone, whatever the umask; a
// file of the user's that exists (a ~/.bashrc named by a workspace's settings) keeps its content
// and its mode and only grows; a name someone else prepared is refused before anything is
// written to what it names.
TEST_F(LogTest, TheFileIsTheOwnersAloneAndNoPreparedNameIsFollowed) {
    testsupport::TempDir dir;
    const std::string fresh = dir.File("new.log");
    const std::string old = dir.File("old.log");
    testsupport::WriteFile(old, "yesterday\n");
    ::chmod(old.c_str(), 0644);
    // With umask 0, a file created with a looser mode would keep it; expecting 0600 shows the mode
    // is set regardless of the umask.
    const mode_t umask = ::umask(0);
    ASSERT_TRUE(nexlog::AddFile(fresh.c_str(), true, nexlog::Verbosity_9));
    ::umask(umask);
    ASSERT_TRUE(nexlog::AddFile(old.c_str(), true, nexlog::Verbosity_9));
    nexlog::StderrOff();
    LOG_F(INFO, "today");
    EXPECT_EQ(ModeOf(fresh), 0600u);
    EXPECT_EQ(ModeOf(old), 0644u);
    const std::string kept = testsupport::ReadFile(old);
    // rfind at position 0 checks that "yesterday\n" still starts the file, so it was appended to,
    // not truncated.
    EXPECT_EQ(kept.rfind("yesterday\n", 0), 0u) << kept;
    EXPECT_NE(kept.find("| today"), std::string::npos);

    const std::string victim = dir.File("victim.txt");
    testsupport::WriteFile(victim, "precious");
    const std::string link = dir.File("link.log");
    const std::string dangling = dir.File("dangling.log");
    const std::string fifo = dir.File("fifo.log");
    const std::string twice = dir.File("twice.log");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("made-through-link").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::link(victim.c_str(), twice.c_str()), 0);
    // Refused: a link to an existing file, a dangling link whose target must not be created, a
    // FIFO, a second hard link to victim, and the folder itself.
    std::vector<std::string> refused = {link, dangling, fifo, twice, dir.Path()};
    const std::string theirs = dir.File("theirs.log");
    // Giving a file to another owner needs root, so that row is only tried when running as root.
    if (::geteuid() == 0) {
        testsupport::WriteFile(theirs, "someone else's");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        refused.push_back(theirs);
    }
    for (const std::string& path : refused)
        EXPECT_FALSE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9)) << path;
    EXPECT_EQ(testsupport::ReadFile(victim), "precious");
    // victim and twice are one file, so equal modes; the next check shows AddFile did not change
    // it to 0600 through the hard link.
    EXPECT_EQ(ModeOf(victim), ModeOf(twice));
    EXPECT_NE(ModeOf(victim), 0600u);
    EXPECT_EQ(::access(dir.File("made-through-link").c_str(), F_OK), -1);
    if (::geteuid() == 0) {
        EXPECT_EQ(testsupport::ReadFile(theirs), "someone else's");
    }
}

TEST(LogDeathTest, FatalEndsTheProcessAfterWritingTheRecord) {
    testsupport::TempDir dir;
    const std::string path = dir.File("fatal.log");
    // EXPECT_DEATH runs the block in a child process; the parent then reads the file to see that
    // the FATAL record was written before the process ended.
    EXPECT_DEATH(
        {
            nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9);
            LOG_F(FATAL, "the end %d", 1);
        },
        "");
    EXPECT_NE(testsupport::ReadFile(path).find("| the end 1"), std::string::npos);
}

} // namespace
