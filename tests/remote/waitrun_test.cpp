// The process launcher: how a command text splits into program and arguments, and what the
// started program sees (its arguments and working folder).
#include "platform/child_spawn.h"
#include "remote/client_process.h"
#include "remote/waitrun.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

// A folder with blanks in its name holding an executable script that writes its working folder
// and then each argument, one a line, to out.txt beside it.
struct Client {
    TempDir dir;
    std::string folder = dir.File("Program Files/App");
    std::string script = folder + "/app.sh";
    std::string out = folder + "/out.txt";

    Client() {
        QDir().mkpath(QString::fromStdString(folder));
        testsupport::WriteFile(script, "#!/bin/sh\npwd > \"$(dirname \"$0\")/out.txt\"\n"
                                       "for a in \"$@\"; do echo \"[$a]\" >> "
                                       "\"$(dirname \"$0\")/out.txt\"; done\n");
        ::chmod(script.c_str(), 0755);
    }
    QString Q(const std::string& s) const { return QString::fromStdString(s); }
};

TEST(WaitRunTest, SplitsProgramAndArguments) {
    const Client c;
    const QString app = c.Q(c.script);
    const QString plain = c.Q(c.dir.File("plain"));
    testsupport::WriteFile(c.dir.File("plain"), "");
    struct Case {
        QString command;
        QString program;
        QStringList arguments;
    };
    const Case cases[] = {
        {app + " -a \"x y\" z", app, {"-a", "x y", "z"}},
        {app + " -a \"x  y\" z", app, {"-a", "x  y", "z"}},
        {app + " \"abc\"", app, {"abc"}},
        {app + " 'it is' \"-E=A B\"", app, {"it is", "-E=A B"}},
        // Only as the first word after the program, which has no blanks here.
        {plain + " --RETVERSION x", plain, {"--RETVERSION"}},
        {app + " --RETVERSION x", app, {"--RETVERSION", "x"}},
        {app + " a \"never closed", app, {"a"}},
        {c.Q(c.folder) + "/./app.sh -q", app, {"-q"}},
        {"/no/such/program", "/no/such/program", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command.toStdString());
        const waitrun::SplitCommand split = waitrun::Split(k.command);
        EXPECT_EQ(split.program, k.program);
        EXPECT_EQ(split.arguments, k.arguments);
    }
}

TEST(WaitRunTest, StartsTheProgramInItsFolderWithItsArguments) {
    testsupport::QtApp();
    platform::SetChildGuardProgram(NEXAL_DAP);
    const Client c;
    const QString saved = QDir::currentPath();
    // Named from this folder, started in its own: the path must still find it.
    ASSERT_TRUE(QDir::setCurrent(c.Q(c.dir.Path())));
    for (const QString& program : {c.Q(c.script), QStringLiteral("Program Files/App/app.sh")}) {
        SCOPED_TRACE(program.toStdString());
        ::unlink(c.out.c_str());
        ClientProcess process;
        ASSERT_EQ(YBWinExec(program + " -DEBUG=12 \"-E=ENV 1\" -Q", &process, 0, 0), 0)
            << process.FailureText().toStdString();
        ASSERT_TRUE(process.WaitForFinished(10000));
        EXPECT_EQ(testsupport::ReadFile(c.out), c.folder + "\n[-DEBUG=12]\n[-E=ENV 1]\n[-Q]\n");
    }
    QDir::setCurrent(saved);
}

TEST(WaitRunTest, AProgramThatCannotStartGivesMinusOneAndWhy) {
    testsupport::QtApp();
    platform::SetChildGuardProgram(NEXAL_DAP);
    const Client c;
    const std::string plain = c.dir.File("not-executable");
    testsupport::WriteFile(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    for (const std::string& command : {plain + " -a", std::string("/no/such/program")}) {
        SCOPED_TRACE(command);
        ClientProcess process;
        EXPECT_EQ(YBWinExec(QString::fromStdString(command), &process, 0, 0), -1);
        EXPECT_TRUE(process.FailureText().startsWith(QString::fromStdString(
            command.substr(0, command.find(' ')) + ": ")))
            << process.FailureText().toStdString();
    }
}

// A detached program writes on neither of our channels: standard output is the DAP stream.
TEST(WaitRunTest, ADetachedProgramWritesNothingOnOurOutput) {
    testsupport::QtApp();
    const Client c;
    const std::string done = c.dir.File("done");
    const std::string script = c.dir.File("talk.sh");
    testsupport::WriteFile(script, "#!/bin/sh\necho on-our-output\necho on-our-error >&2\n"
                                   "touch \"$(dirname \"$0\")/done\"\n");
    ::chmod(script.c_str(), 0755);
    int captured[2];
    ASSERT_EQ(::pipe2(captured, O_CLOEXEC), 0);
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(captured[1], 1);
    ::dup2(captured[1], 2);
    const int result = YBWinExec(c.Q(script), 0, 1);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(captured[1]);
    ASSERT_EQ(result, 0);
    for (int waited = 0; waited < 10000 && ::access(done.c_str(), F_OK) != 0; waited += 10)
        ::usleep(10000);
    ASSERT_EQ(::access(done.c_str(), F_OK), 0) << "the detached program ran";
    // Every copy of the write end is closed once the program has ended: the read sees the end.
    std::string seen;
    char buffer[256];
    for (ssize_t got; (got = ::read(captured[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(got));
    ::close(captured[0]);
    EXPECT_EQ(seen, "");
}

} // namespace
