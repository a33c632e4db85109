// The client program under its guard: a start that fails says why, the program's output stays
// off our standard output and its last lines are kept, and its whole group (its own children
// too) ends however the program is ended.
#include "platform/child_adopt.h"
#include "platform/child_spawn.h"
#include "remote/client_process.h"
#include "support/qt_app.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

// Each case runs twice: with the guard in a PID namespace of its own (where the machine gives
// one) and without, as where the system refuses one.
class ClientProcessTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        testsupport::QtApp();
        platform::SetChildGuardProgram(NEXAL_DAP);
        // As the adapter does: what a guard leaves is handed here, and must be reaped here.
        platform::AdoptOrphans();
        if (GetParam()) {
            ::unsetenv(platform::kNamespaceSwitch);
        } else {
            ::setenv(platform::kNamespaceSwitch, "off", 1);
        }
    }
    void TearDown() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        ::unsetenv(platform::kNamespaceSwitch);
    }

    // A file in the temporary folder with the given content and mode.
    std::string File(const std::string& name, const std::string& content, mode_t mode = 0755) {
        const std::string path = dir_.File(name);
        testsupport::WriteFile(path, content);
        ::chmod(path.c_str(), mode);
        return path;
    }
    // A shell script there.
    std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        return File(name, "#!/bin/sh\n" + body, mode);
    }

    // The number a file holds once a program has written it (0 if it never does).
    pid_t PidFrom(const std::string& file) {
        pid_t pid = 0;
        testsupport::PumpUntil([&] {
            std::ifstream in(file);
            return static_cast<bool>(in >> pid);
        });
        return pid;
    }

    TempDir dir_;
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Shell text that starts a child which writes its process id to file (a shell word) and then
// becomes command. The id is the one this test sees: /proc is this process's, whereas the shell's
// own $$ and $! count in the client's PID namespace, where it has one.
std::string NotedChild(const std::string& file, const std::string& command) {
    return "sh -c 'read -r self _ < /proc/self/stat; echo $self > \"$0.part\"; "
           "mv \"$0.part\" \"$0\"; exec " +
           command + "' " + file;
}

// Gone, or a zombie that nothing runs any more.
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

bool GoneWithin(pid_t pid, int ms) {
    return testsupport::PumpUntil([pid] { return Gone(pid); }, ms);
}

// Gone, and reaped: no zombie of it waits for anyone.
bool ReapedWithin(pid_t pid, int ms) {
    return testsupport::PumpUntil([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, ms);
}

// The parent of a process (the client's is its guard).
pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the name in parentheses: the state, then the parent.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The state letter of a process ("T" once a signal has stopped it; empty once it is gone).
std::string StateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return "";
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    rest >> state;
    return state;
}

TEST_P(ClientProcessTest, AFailedStartSaysWhy) {
    const std::string folder = dir_.File("a folder");
    ::mkdir(folder.c_str(), 0755);
    struct Case {
        std::string program;
        const char* words;
        const char* system;
    };
    const Case cases[] = {
        {dir_.File("missing"), "not found", "No such file or directory"},
        {folder, "it is a folder, not a program", "Permission denied"},
        {Script("plain.sh", "exit 0\n", 0644), "permission denied: the file is not executable",
         "Permission denied"},
        {File("text", "just words\n"), "not an executable", "Exec format error"},
        {File("orphan.sh", "#!/no/such/interpreter\n"), "its interpreter",
         "No such file or directory"},
        // A bare name is looked for in PATH only: a file of that name here is not it.
        {"nexal-no-such-client", "not found", "No such file or directory"},
    };
    File("nexal-no-such-client", "#!/bin/sh\n");
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Q(dir_.Path())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ClientProcess process;
        EXPECT_FALSE(process.Start(Q(c.program), {"-a"}, 10000));
        const std::string text = process.FailureText().toStdString();
        EXPECT_EQ(text.rfind(c.program + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_NE(text.find(c.system), std::string::npos) << text;
        EXPECT_FALSE(process.IsRunning());
    }
    QDir::setCurrent(saved);
    // Every guard of those starts has been reaped: nothing is left behind.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_P(ClientProcessTest, ItsOutputIsKeptOffOursAndItsLastLinesAreKept) {
    const std::string program = Script(
        "talk.sh", "i=1; while [ $i -le 30 ]; do echo \"err $i\" >&2; i=$((i+1)); done\n"
                   "echo out 1; echo out 2; printf 'no end'\nexit 3\n");
    testsupport::StdoutCapture stdoutCapture;
    ClientProcess process;
    int finishedCode = -1;
    QObject::connect(&process, &ClientProcess::Finished,
                     [&](int code, QProcess::ExitStatus) { finishedCode = code; });
    ASSERT_TRUE(process.Start(Q(program), {}, 10000)) << process.FailureText().toStdString();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return finishedCode != -1; }));
    EXPECT_EQ(finishedCode, 3);
    EXPECT_EQ(process.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.EndText(), "exit status 3");
    QStringList errors;
    for (int i = 11; i <= 30; ++i) errors << QStringLiteral("err %1").arg(i);
    EXPECT_EQ(process.ErrorTail(), errors);
    EXPECT_EQ(process.OutputTail(), (QStringList{"out 1", "out 2", "no end"}));
    EXPECT_EQ(stdoutCapture.Text(), "");
}

TEST_P(ClientProcessTest, AProgramASignalEndsIsACrash) {
    const std::string program = Script("crash.sh", "kill -SEGV $$\n");
    ClientProcess process;
    ASSERT_TRUE(process.Start(Q(program), {}, 10000));
    ASSERT_TRUE(process.WaitForFinished(10000));
    EXPECT_EQ(process.ExitStatus(), QProcess::CrashExit);
    EXPECT_EQ(process.ExitCode(), SIGSEGV);
    EXPECT_TRUE(process.EndText().startsWith("signal 11 (")) << process.EndText().toStdString();
}

// The program starts a child of its own (a long sleep); however the program is ended, or ends,
// its child goes with it.
TEST_P(ClientProcessTest, ItsWholeGroupEnds) {
    struct Case {
        const char* name;
        // Whether the program ends by itself after starting its child.
        bool leaves;
        std::function<void(std::unique_ptr<ClientProcess>&)> end;
        // Whether the program and its child ignore SIGTERM.
        bool deaf = false;
    };
    const Case cases[] = {
        {"killed", false, [](auto& p) { p->Kill(); }},
        {"terminated", false, [](auto& p) { p->Terminate(); }},
        // Its grace runs out without anyone waiting for it.
        {"terminated, deaf to it", false, [](auto& p) { p->Terminate(); }, true},
        {"destroyed", false, [](auto& p) { p.reset(); }},
        {"ended by itself, then killed", true, [](auto& p) { p->Kill(); }},
        {"ended by itself, then destroyed", true, [](auto& p) { p.reset(); }},
        // Nothing of the guard runs after a SIGKILL: the program, handed to us, ends here.
        {"its guard killed", false,
         [](auto& p) { ::kill(ParentOf(static_cast<pid_t>(p->ProcessId())), SIGKILL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pidFile = dir_.File(std::string("child-") + c.name);
        // One that ends by itself waits until its guard has been noted here: a guard reaps it
        // at once in a namespace, and /proc then no longer tells whose child it was.
        const std::string ending =
            c.leaves ? "while [ ! -e \"$1.go\" ]; do sleep 0.01; done\nexit 0\n" : "wait\n";
        const std::string program =
            Script("parent.sh", std::string(c.deaf ? "trap '' TERM\n" : "") +
                                    NotedChild("\"$1\"", "sleep 600") + " &\n" + ending);
        auto process = std::make_unique<ClientProcess>();
        ASSERT_TRUE(process->Start(Q(program), {Q(pidFile)}, 10000));
        const pid_t leader = static_cast<pid_t>(process->ProcessId());
        const pid_t guard = ParentOf(leader);
        ASSERT_GT(guard, 0);
        const pid_t child = PidFrom(pidFile);
        ASSERT_GT(child, 0);
        EXPECT_EQ(::getpgid(child), leader) << "the child is in the program's group";
        if (c.leaves) {
            std::ofstream(pidFile + ".go").close();
            ASSERT_TRUE(process->WaitForFinished(10000));
            EXPECT_FALSE(Gone(child)) << "the group lives on until it is ended";
        }
        c.end(process);
        EXPECT_TRUE(GoneWithin(child, 5000));
        EXPECT_TRUE(GoneWithin(leader, 5000));
        if (process) {
            EXPECT_TRUE(process->WaitForFinished(5000));
            EXPECT_FALSE(process->IsRunning());
            process.reset();
        }
        // The guard has gone, and what it held was reaped (here, when it was handed to us).
        EXPECT_TRUE(ReapedWithin(guard, 5000));
        EXPECT_TRUE(ReapedWithin(child, 5000));
        EXPECT_TRUE(ReapedWithin(leader, 5000));
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
}

// Asked to terminate, the program keeps its grace when its object goes right after (the adapter
// ending at once after the disconnect's answer), and nothing waits for that grace there: the
// program tidies up, and then it, its group and its guard are ended and reaped all the same. The
// object no longer reads the program's output then, and a program that writes while it tidies
// up must not meet a pipe without a reader (SIGPIPE at its first line).
TEST_P(ClientProcessTest, ItsGraceOutlivesItsObjectWhichWaitsForNothing) {
    struct Case {
        const char* name;
        std::string program;
    };
    const Case cases[] = {
        // The tidying is written by the shell itself, so that a loaded machine's fork of one more
        // program does not eat the grace.
        {"a shell's trap", Script("tidy.sh", "trap 'sleep 0.3; : > \"$1\"; exit 0' TERM\n" +
                                                 NotedChild("\"$2\"", "sleep 600") + " &\nwait\n")},
        // More than a pipe holds: a reader that only held the pipe open would stop it half-way.
        {"a program that writes every 10 ms while it tidies up",
         File("chatty.pl",
              "#!/usr/bin/perl\n"
              "$SIG{TERM} = sub {\n"
              "    select(STDOUT); $| = 1;\n"
              "    for my $i (1 .. 30) {\n"
              "        print STDERR 'e' x 8191, \"\\n\"; print 'o' x 8191, \"\\n\";\n"
              "        select(undef, undef, undef, 0.01);\n"
              "    }\n"
              "    open(my $done, '>', $ARGV[0]) or die; close($done); exit 0;\n"
              "};\n"
              "open(my $ready, '>', $ARGV[1]) or die; print $ready \"$$\\n\"; close($ready);\n"
              "sleep 1 while 1;\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tidied = dir_.File(std::string("tidied ") + c.name);
        const std::string ready = dir_.File(std::string("ready ") + c.name);
        auto process = std::make_unique<ClientProcess>();
        ASSERT_TRUE(process->Start(Q(c.program), {Q(tidied), Q(ready)}, 10000));
        const pid_t leader = static_cast<pid_t>(process->ProcessId());
        // Its handler is set.
        ASSERT_GT(PidFrom(ready), 0);
        const pid_t guard = ParentOf(leader);
        process->Terminate();
        const auto start = std::chrono::steady_clock::now();
        process.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250))
            << "the object's end waited for the grace";
        EXPECT_TRUE(
            testsupport::PumpUntil([&] { return ::access(tidied.c_str(), F_OK) == 0; }, 3000))
            << "the program had its time to tidy up";
        EXPECT_TRUE(ReapedWithin(leader, 5000));
        EXPECT_TRUE(ReapedWithin(guard, 5000));
    }
}

// The guard killed alone while the owner's thread runs no event (it waits on a server): the
// program and its child are ended and reaped all the same, and the owner hears of the end once it
// looks again.
TEST_P(ClientProcessTest, AGuardKilledWhileTheOwnerIsBusyIsActedOnAtOnce) {
    const std::string pidFile = dir_.File("busy-child");
    const std::string program =
        Script("busy.sh", NotedChild("\"$1\"", "sleep 600") + " &\nwait\n");
    ClientProcess process;
    int finished = 0;
    QObject::connect(&process, &ClientProcess::Finished, [&](int, QProcess::ExitStatus) {
        ++finished;
    });
    ASSERT_TRUE(process.Start(Q(program), {Q(pidFile)}, 10000));
    const pid_t leader = static_cast<pid_t>(process.ProcessId());
    const pid_t child = PidFrom(pidFile);
    ASSERT_GT(child, 0);
    ::kill(ParentOf(leader), SIGKILL);
    // Busy: no event of this thread runs while it waits.
    const auto reaped = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((!reaped(child) || !reaped(leader)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reaped(child)) << "the program's child";
    EXPECT_TRUE(reaped(leader)) << "the program";
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return finished == 1; }, 5000));
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(process.ExitStatus(), QProcess::CrashExit);
    EXPECT_EQ(process.ExitCode(), SIGKILL);
}

// A guard that runs no more (stopped) cannot hear the object's end, nor end the group when the
// program's grace is over: the watch kills it once its time is up (a second after the object's
// end, or a second after the grace, whether the object lives on, as when the adapter runs on
// after the session, or has gone), and the program and its child (which, without a namespace,
// are handed to us only when the guard has become a zombie, a little after its reports end) are
// ended and reaped all the same.
TEST_P(ClientProcessTest, AStuckGuardIsKilledAndWhatItHeldEndsAllTheSame) {
    struct Case {
        const char* name;
        bool terminated;
        bool kept;
    };
    const Case cases[] = {
        {"destroyed", false, false},
        {"terminated, the object kept", true, true},
        {"terminated, the object gone", true, false},
    };
    const std::string program = Script(
        "stuck.sh", "trap '' TERM\n" + NotedChild("\"$1\"", "sleep 600") + " &\nwait\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pidFile = dir_.File(std::string("stuck-child ") + c.name);
        auto process = std::make_unique<ClientProcess>();
        ASSERT_TRUE(process->Start(Q(program), {Q(pidFile)}, 10000));
        const pid_t leader = static_cast<pid_t>(process->ProcessId());
        const pid_t child = PidFrom(pidFile);
        ASSERT_GT(child, 0);
        const pid_t guard = ParentOf(leader);
        ASSERT_GT(guard, 1);
        ASSERT_EQ(::kill(guard, SIGSTOP), 0);
        // Stopped before the end is asked for: a guard that still ran would end the group itself.
        ASSERT_TRUE(testsupport::PumpUntil([guard] { return StateOf(guard) == "T"; }, 5000));
        if (c.terminated) process->Terminate();
        if (!c.kept) process.reset();
        bool allReaped = true;
        // The grace (1 s) and the margin (1 s), with room for a loaded machine.
        for (const pid_t pid : {child, leader, guard}) {
            const bool reaped = ReapedWithin(pid, 6000);
            EXPECT_TRUE(reaped) << pid << (pid == child ? " (the program's child)" : "");
            allReaped = allReaped && reaped;
        }
        if (process) {
            EXPECT_TRUE(process->WaitForFinished(5000));
            process.reset();
        }
        if (!allReaped) {
            // Left running, and handed to us: the group's id is reserved until it is reaped here.
            ::kill(-leader, SIGKILL);
            ::kill(guard, SIGKILL);
            testsupport::PumpUntil([] { return ::waitpid(-1, nullptr, WNOHANG) < 0; }, 5000);
        }
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
}

// A start the guard reports only after Start stopped waiting: the client runs all the same, and
// when the guard ends, it is handed to us, to be ended with its group and reaped, not left our
// zombie. A wrapper holds the real guard between two relays: the guard's reports are passed on
// only once we have given up on the start (closed the watch), and our end only once the client
// has written its id and the guard's first report has been passed on. The relays run in sessions of their own: the guard ends whatever
// is left in its own group, which is the client's place, not theirs.
TEST_P(ClientProcessTest, AClientStartedTooLateIsEndedAndReaped) {
    const std::string pidFile = dir_.File("late");
    const std::string givenUp = dir_.File("given-up");
    const std::string relayed = dir_.File("relayed");
    const std::string watch = dir_.File("watch");
    const std::string reports = dir_.File("reports");
    ASSERT_EQ(::mkfifo(watch.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(reports.c_str(), 0600), 0);
    const auto waitFor = [](const std::string& file) {
        return "i=0; while [ ! -e '" + file +
               "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done\n";
    };
    const std::string watchRelay = Script(
        "watch-relay.sh",
        "cat <&3 >/dev/null\n: >'" + givenUp + "'\n" + waitFor(pidFile) + waitFor(relayed));
    // The first record alone (the client's id, read whole), then the rest.
    const std::string reportRelay =
        Script("report-relay.sh", waitFor(givenUp) + "dd bs=8 count=1 2>/dev/null >&4\n: >'" +
                                      relayed + "'\nexec cat >&4\n");
    platform::SetChildGuardProgram(Script(
        "slow-guard.sh", "setsid '" + watchRelay + "' 4>&- >'" + watch + "' &\nsetsid '" +
                             reportRelay + "' 3<&- <'" + reports + "' &\nexec '" + NEXAL_DAP +
                             "' \"$@\" 3<'" + watch + "' 4>'" + reports + "'\n"));
    const std::string program =
        Script("late.sh", "exec " + NotedChild("\"$1\"", "sleep 600") + "\n");
    {
        ClientProcess process;
        EXPECT_FALSE(process.Start(Q(program), {Q(pidFile)}, 2000));
        EXPECT_NE(process.FailureText().indexOf("did not start within 2000 ms"), -1)
            << process.FailureText().toStdString();
        EXPECT_FALSE(process.IsRunning());
    }
    const pid_t client = PidFrom(pidFile);
    ASSERT_GT(client, 0);
    EXPECT_TRUE(ReapedWithin(client, 5000));
    // The relays, handed to us in turn.
    testsupport::PumpUntil([] { return ::waitpid(-1, nullptr, WNOHANG) < 0; }, 5000);
}

// The program holds its standard streams and nothing else of ours or its guard's.
TEST_P(ClientProcessTest, TheProgramHoldsOnlyItsStandardStreams) {
    ClientProcess process;
    ASSERT_TRUE(process.Start(QStringLiteral("sleep"), {QStringLiteral("600")}, 10000));
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(process.ProcessId()));
    ASSERT_TRUE(fds.exists());
    // What the program opens for itself as it starts (its locale files) it closes again; what it
    // was handed stays.
    QStringList held;
    testsupport::PumpUntil(
        [&] {
            held =
                fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
            return held == QStringList({"0", "1", "2"});
        },
        5000);
    EXPECT_EQ(held, QStringList({"0", "1", "2"}));
    process.Kill();
    EXPECT_TRUE(process.WaitForFinished(5000));
}

// What the program's processes leave without a parent (a daemon's double start) is reaped while
// the program runs, not left a zombie until the session ends.
TEST_P(ClientProcessTest, ItsOrphansAreReapedWhileItRuns) {
    const std::string pidFile = dir_.File("orphan");
    const std::string program = Script(
        "daemon.sh", "( " + NotedChild("\"$1\"", "sleep 0.2") + " & )\nexec sleep 600\n");
    ClientProcess process;
    ASSERT_TRUE(process.Start(Q(program), {Q(pidFile)}, 10000));
    const pid_t orphan = PidFrom(pidFile);
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(ReapedWithin(orphan, 5000));
    EXPECT_TRUE(process.IsRunning());
}

// A program that floods its output without a line end never holds up the adapter's events, and
// costs it no more than the kept lines.
TEST_P(ClientProcessTest, AFloodNeitherBlocksNorGrows) {
    const std::string program = Script("flood.sh", "exec cat /dev/zero\n");
    ClientProcess process;
    ASSERT_TRUE(process.Start(Q(program), {}, 10000));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    // Generous: what is proved is that the timer runs at all while the flood goes on.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ticks >= 20; }, 10000));
    const QStringList lines = process.OutputTail();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_LE(lines[0].toUtf8().size(),
              static_cast<int>(OutputTail::kLineBytes + sizeof OutputTail::kCutMark));
    process.Kill();
    EXPECT_TRUE(process.WaitForFinished(5000));
}

// A program that writes lines without pause keeps its output readable: a wait for its end still
// ends when its time is up. Its flood stops by itself after a while, which bounds a wait that
// ignored its time.
TEST_P(ClientProcessTest, AFloodDoesNotHoldAWaitPastItsTime) {
    const std::string program = Script("flood-awhile.sh", "yes &\nsleep 10\nkill $!\nwait\n");
    ClientProcess process;
    ASSERT_TRUE(process.Start(Q(program), {}, 10000));
    // Flowing before the wait starts.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !process.OutputTail().isEmpty(); }, 5000));
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(process.WaitForFinished(200));
    EXPECT_LT(waited.elapsed(), 2000);
    EXPECT_TRUE(process.IsRunning());
    process.Kill();
    EXPECT_TRUE(process.WaitForFinished(5000));
}

INSTANTIATE_TEST_SUITE_P(BothWays, ClientProcessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InANamespace" : "WithoutANamespace";
                         });

} // namespace
