// The guard of a client program, run as the adapter runs it, on the descriptors it expects.
#include "platform/child_guard.h"
#include "platform/child_guard_wire.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Named: the tests of this folder are built as one unit.
namespace childguardtest {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::GoneWithin;
using platform::guardwire::Report;
using platform::guardwire::ReportKind;

// A guard in a child of this process: the write end of its watch pipe (-1 once closed) and the
// read end of its reports.
struct Guard {
    pid_t pid = -1;
    int watch = -1;
    int reports = -1;
};

// Starts the guard on a client command (working folder empty); with adapterGone, the watch pipe
// has no writer left before the guard starts. The client's output goes to pipes that only the
// guard reads, as once the adapter has gone.
Guard StartGuard(std::vector<std::string> client, bool adapterGone = false) {
    int watch[2];
    int reports[2];
    int output[2];
    int error[2];
    if (::pipe2(watch, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0 ||
        ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0)
        return {};
    if (adapterGone) {
        ::close(watch[1]);
        watch[1] = -1;
    }
    std::vector<std::string> words{"guard", platform::guardwire::kSwitch,
                                   platform::guardwire::kPlain, ""};
    words.insert(words.end(), client.begin(), client.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As the adapter's guard, it holds no end of its pipes but its own: the watch must end
        // with the test's end of it.
        if (watch[1] >= 0) ::close(watch[1]);
        ::close(reports[0]);
        // Out of the way first, so that none lands on another's place.
        const std::pair<int, int> moves[] = {{watch[0], platform::guardwire::kWatchFd},
                                             {reports[1], platform::guardwire::kReportFd},
                                             {output[1], 1},
                                             {error[1], 2},
                                             {output[0], platform::guardwire::kOutputFd},
                                             {error[0], platform::guardwire::kErrorFd}};
        int high[6];
        for (int i = 0; i < 6; ++i) high[i] = ::fcntl(moves[i].first, F_DUPFD_CLOEXEC, 10);
        for (int i = 0; i < 6; ++i) {
            if (::dup2(high[i], moves[i].second) < 0) ::_exit(126);
        }
        ::_exit(platform::RunChildGuard(static_cast<int>(words.size()), argv.data()));
    }
    for (const int end : {watch[0], reports[1], output[0], output[1], error[0], error[1]})
        ::close(end);
    return {pid, watch[1], reports[0]};
}

// The next report, within ms; false when none came.
bool NextReport(const Guard& guard, Report* report, int ms = 10000) {
    pollfd fd{guard.reports, POLLIN, 0};
    if (::poll(&fd, 1, ms) <= 0) return false;
    return ::read(guard.reports, report, sizeof *report) == static_cast<ssize_t>(sizeof *report);
}

// The guard's wait status once it has ended, within ms (-1: it has not; it is then killed).
int GuardStatus(const Guard& guard, int ms = 5000) {
    int status = -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (::waitpid(guard.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(guard.pid, SIGKILL);
            ::waitpid(guard.pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// The number a file holds once it is written (0 if it never is).
pid_t PidFrom(const std::string& file) {
    for (int i = 0; i < 1000; ++i) {
        pid_t pid = 0;
        std::ifstream in(file);
        if (in >> pid) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Whatever a case leaves running, killed and closed however the case ends: a process left
// running would hold the test's output open. Ids are cleared once their process has gone.
// This process is the reaper of what the guard leaves (as the adapter is), so that nothing of it
// is reaped, and its id given away, before the case is over.
struct Ended {
    Guard& guard;
    pid_t client = 0;
    pid_t child = 0;
    ~Ended() {
        for (const pid_t pid : {child, client, guard.pid}) {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
        if (guard.watch >= 0) ::close(guard.watch);
        ::close(guard.reports);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(-1, nullptr, WNOHANG) >= 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// An adapter that went while it started the guard (the watch pipe has no writer left) has no
// session for a client to join: the guard starts none, says nothing and ends.
TEST(ChildGuardTest, AnAdapterAlreadyGoneGetsNoClient) {
    testsupport::TempDir dir;
    const std::string made = dir.File("made");
    const Guard guard = StartGuard({"/bin/sh", "-c", "touch \"$0\"", made}, true);
    ASSERT_GT(guard.pid, 0);
    const int status = GuardStatus(guard);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char report[sizeof(Report)];
    EXPECT_EQ(::read(guard.reports, report, sizeof report), 0) << "the guard reported something";
    ::close(guard.reports);
    EXPECT_NE(::access(made.c_str(), F_OK), 0) << "a client ran";
}

// The client (a program that starts a child of its own and notes both ids) and its child end
// with the guard, however it is ended: the client too when nothing of the guard runs (killed
// alone, as with the adapter), and what the client put in the guard's own group with the guard.
// Asked to terminate, the client gets SIGTERM and its grace, whatever the adapter says or does
// meanwhile, and is killed when it lets that pass.
TEST(ChildGuardTest, TheClientAndWhatItStartedEndWithTheGuard) {
    testsupport::TempDir dir;
    const std::string pids = dir.File("pids");
    const auto shell = [&](const std::string& before) {
        return std::vector<std::string>{
            "/bin/sh", "-c",
            before + "sleep 600 & echo $! $$ > \"$0.part\" && mv \"$0.part\" \"$0\"; wait", pids};
    };
    // perl can change its process group, which a shell cannot.
    const std::vector<std::string> joins{
        "/usr/bin/perl", "-e",
        "setpgrp(0, getpgrp(getppid())) or die; my $c = fork() // die;"
        "if ($c == 0) { exec('sleep', '600'); exit 127; }"
        "open(my $f, '>', \"$ARGV[0].part\") or die; print $f \"$c $$\\n\"; close($f);"
        "rename(\"$ARGV[0].part\", $ARGV[0]) or die; waitpid($c, 0);",
        pids};
    struct Case {
        const char* name;
        std::vector<std::string> client;
        std::function<void(Guard&)> end;
        // The client's end as the guard reports it: its exit status, or the signal that ended it.
        int exitStatus;
        int signal;
        // The client's child ends with it (false: the limit of a guard killed alone).
        bool childEnds;
        // At least this long before the client's end.
        int graceMs;
    };
    const auto tell = [](char byte) {
        return [byte](Guard& g) { ASSERT_EQ(::write(g.watch, &byte, 1), 1); };
    };
    // Asked to terminate, and then at once the adapter's last word (E) or its end: the client's
    // grace is the guard's to keep all the same.
    const auto terminateThen = [](bool adapterGone) {
        return [adapterGone](Guard& g) {
            const char words[] = {platform::guardwire::kTerminateGroup,
                                  platform::guardwire::kEndGroup};
            ASSERT_EQ(::write(g.watch, words, adapterGone ? 1 : 2), adapterGone ? 1 : 2);
            if (!adapterGone) return;
            ::close(g.watch);
            g.watch = -1;
        };
    };
    const std::string tidiesSlowly = "trap 'sleep 0.3; touch \"$0.tidied\"; exit 3' TERM; ";
    const Case cases[] = {
        {"asked to end", shell(""), tell(platform::guardwire::kEndGroup), -1, SIGKILL, true, 0},
        {"the adapter gone, the client in the guard's group", joins,
         [](Guard& g) {
             ::close(g.watch);
             g.watch = -1;
         },
         -1, SIGKILL, true, 0},
        {"asked to terminate, the client tidies up", shell("trap 'touch \"$0.tidied\"; exit 3' TERM; "),
         tell(platform::guardwire::kTerminateGroup), 3, 0, true, 0},
        {"asked to terminate, the client deaf to it", shell("trap '' TERM; "),
         tell(platform::guardwire::kTerminateGroup), -1, SIGKILL, true,
         platform::guardwire::kTerminateGraceMs - 100},
        {"asked to terminate, then to end", shell(tidiesSlowly), terminateThen(false), 3, 0, true,
         300},
        {"asked to terminate, then the adapter gone", shell(tidiesSlowly), terminateThen(true), 3,
         0, true, 300},
        {"asked to terminate, then the adapter gone, the client deaf to it",
         shell("trap '' TERM; "), terminateThen(true), -1, SIGKILL, true,
         platform::guardwire::kTerminateGraceMs - 100},
        {"the guard killed alone", shell(""), [](Guard& g) { ::kill(g.pid, SIGKILL); }, -1, 0,
         false, 0},
    };
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(pids.c_str());
        Guard guard = StartGuard(c.client);
        ASSERT_GT(guard.pid, 0);
        Ended ended{guard};
        pid_t& client = ended.client;
        pid_t& child = ended.child;
        // Its id as soon as it exists, then its start.
        Report report{};
        ASSERT_TRUE(NextReport(guard, &report));
        ASSERT_EQ(report.kind, ReportKind::kForked);
        client = report.value;
        ASSERT_TRUE(NextReport(guard, &report));
        ASSERT_EQ(report.kind, ReportKind::kStarted);
        ASSERT_EQ(report.value, client);
        child = PidFrom(pids);
        pid_t noter = 0;
        std::ifstream noted(pids);
        noted >> child >> noter;
        ASSERT_GT(child, 0);
        ASSERT_EQ(noter, client);
        const auto asked = Clock::now();
        c.end(guard);
        if (c.signal != 0 || c.exitStatus >= 0) {
            ASSERT_TRUE(NextReport(guard, &report, 5000)) << "the client's end is reported";
            EXPECT_EQ(report.kind, ReportKind::kEnded);
            if (c.exitStatus >= 0) {
                EXPECT_TRUE(WIFEXITED(report.value) && WEXITSTATUS(report.value) == c.exitStatus)
                    << report.value;
                EXPECT_EQ(::access((pids + ".tidied").c_str(), F_OK), 0);
            } else {
                EXPECT_TRUE(WIFSIGNALED(report.value) && WTERMSIG(report.value) == c.signal)
                    << report.value;
            }
            EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(c.graceMs));
        }
        // The guard ends by the signal it sends its own group last, or by the test's.
        const int status = GuardStatus(guard);
        guard.pid = -1;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_TRUE(GoneWithin(client, 2000)) << "the client";
        // The guard may have reaped it: its id is not signalled again.
        if (c.childEnds && GoneWithin(child, 2000)) child = 0;
        EXPECT_TRUE(!c.childEnds || child == 0) << "the client's child runs on";
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

} // namespace
} // namespace childguardtest
