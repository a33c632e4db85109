// A group handed to this process is ended and reaped to its last member; a group whose leader is
// not this process's child is never signalled, since its id may be anyone's.
#include "platform/child_adopt.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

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

// No process has the id any more: not even a zombie waits to be reaped.
bool Reaped(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A state that runs: neither gone nor a zombie.
bool Runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return !field.empty() && field != "Z";
}

// A guard's stand-in: the shell script, given name as $0, run as the leader of a group of its own.
pid_t SpawnGuard(std::string script, std::string name) {
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, script.data(), name.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t guard = 0;
    const int spawned = ::posix_spawn(&guard, shell, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? guard : 0;
}

// The client is ended with its group only when it is this process's child: handed here as its
// guard ended, which happens only when this process adopts orphans. Else nothing is signalled;
// the guard's zombie is reaped all the same.
TEST(ChildAdoptTest, EndsOnlyAGroupWhoseLeaderIsOurChild) {
    for (const bool adopted : {true, false}) {
        SCOPED_TRACE(adopted ? "handed to us" : "someone else's");
        if (adopted) platform::AdoptOrphans();
        testsupport::TempDir dir;
        const std::string pids = dir.File("pids");
        // The guard's stand-in, the leader of its own group, starts the client (the leader of a
        // new group, with a child in it) and ends at once.
        const pid_t guard = SpawnGuard(
            "setsid /bin/sh -c 'sleep 600 & echo $! > \"$0.part\"; mv \"$0.part\" \"$0\"; wait' "
            "\"$0.child\" </dev/null >/dev/null 2>&1 &\n"
            "echo $! > \"$0.part\"; mv \"$0.part\" \"$0\"\n",
            pids);
        ASSERT_GT(guard, 0);
        const pid_t leader = PidFrom(pids);
        const pid_t child = PidFrom(pids + ".child");
        ASSERT_GT(leader, 0);
        ASSERT_GT(child, 0);
        ASSERT_EQ(::getpgid(child), leader);
        // The guard a zombie: the client has been handed on by then.
        siginfo_t info{};
        const int unreaped = WEXITED | WNOHANG | WNOWAIT;
        for (int i = 0; i < 1000 && info.si_pid != guard; ++i) {
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(guard), &info, unreaped), 0);
            if (info.si_pid != guard) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(info.si_pid, guard) << "the guard's stand-in did not end";

        int status = 0;
        EXPECT_EQ(platform::EndGuardRemains(guard, leader, 5000, &status), adopted);
        EXPECT_TRUE(Reaped(guard));
        if (adopted) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_TRUE(Reaped(leader));
            EXPECT_TRUE(Reaped(child));
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing is left to reap";
            ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        } else {
            EXPECT_TRUE(Runs(leader));
            EXPECT_TRUE(Runs(child));
            ::kill(-leader, SIGKILL);
        }
    }
}

// What a guard leaves: the client (the leader of its own group, with a child there) and a process
// of the client's in the guard's own group. While the ended guard is this process's zombie, its
// group's id is its own: everything is ended and reaped, the client's status kept. Once the guard
// has been reaped elsewhere, its group's id may be anyone's, and nothing there is signalled.
TEST(ChildAdoptTest, WhatAGuardLeavesIsEndedWhileTheGuardIsOurs) {
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "the guard is our zombie" : "the guard has been reaped");
        platform::AdoptOrphans();
        testsupport::TempDir dir;
        const std::string pids = dir.File("pids");
        // The guard's stand-in leads a group of its own and ends once both have started.
        const std::string script =
            "setsid /bin/sh -c 'sleep 600 & echo $! > \"$0.child\"; wait' \"$0\" & c=$!\n"
            "sleep 600 & s=$!\n"
            "while [ ! -s \"$0.child\" ]; do sleep 0.01; done\n"
            "echo $c $(cat \"$0.child\") $s > \"$0.part\"; mv \"$0.part\" \"$0\"\n";
        const pid_t guard = SpawnGuard(script, pids);
        ASSERT_GT(guard, 0);
        pid_t client = 0;
        pid_t child = 0;
        pid_t intruder = 0;
        for (int i = 0; i < 1000 && intruder == 0; ++i) {
            std::ifstream in(pids);
            in >> client >> child >> intruder;
            if (intruder == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(intruder, 0);
        ASSERT_EQ(::getpgid(intruder), guard);
        ASSERT_EQ(::getpgid(child), client);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(guard), &info, WEXITED | WNOWAIT), 0);
        if (!ours) {
            ASSERT_EQ(::waitpid(guard, nullptr, 0), guard);
        }

        int status = 0;
        EXPECT_EQ(platform::EndGuardRemains(guard, ours ? client : 0, 5000, &status), ours);
        if (ours) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            for (const pid_t pid : {guard, client, child, intruder}) EXPECT_TRUE(Reaped(pid)) << pid;
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing is left to reap";
        } else {
            EXPECT_TRUE(Runs(intruder));
            EXPECT_TRUE(Runs(client));
            ::kill(-client, SIGKILL);
            ::kill(intruder, SIGKILL);
            while (::waitpid(-1, nullptr, 0) > 0) {
            }
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }
}

} // namespace
