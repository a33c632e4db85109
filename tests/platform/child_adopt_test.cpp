// A group handed to this process is ended and reaped to its last member; a group whose leader is
// not this process's child is never signalled, since its id may be anyone's.
#include "platform/child_adopt.h"

#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(ChildAdoptTest, EndsOnlyAGroupWhoseLeaderIsOurChild) {
    for (const bool adopted : {true, false}) {
        SCOPED_TRACE(adopted ? "handed to us" : "someone else's");
        if (adopted) platform::AdoptOrphans();
        testsupport::TempDir dir;
        const std::string childFile = dir.File("child");
        // The leader of a new group, with a child in it; its parent (the shell run here) ends at
        // once, which hands the leader to this process when it adopts orphans, else elsewhere.
        std::string output;
        ASSERT_EQ(testsupport::RunProgram(
                      {"/bin/sh", "-c",
                       "setsid /bin/sh -c 'sleep 600 & echo $! > \"$0\"; wait' \"$1\" "
                       "</dev/null >/dev/null 2>&1 & echo $!",
                       "sh", childFile},
                      &output),
                  0);
        const pid_t leader = std::stoi(output);
        const pid_t child = PidFrom(childFile);
        ASSERT_GT(child, 0);
        ASSERT_EQ(::getpgid(child), leader);

        int status = 0;
        EXPECT_EQ(platform::EndAdoptedGroup(leader, 5000, &status), adopted);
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

} // namespace
