// The reaper of the children that nobody else waits for, running as it runs in the adapter (its
// thread, its SIGCHLD handler, this process the reaper of its descendants' orphans). A test
// binary of its own: it reaps every unregistered child of the process it runs in.
#include "platform/child_adopt.h"
#include "platform/child_reaper.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The state letter of a process: "Z" for a zombie, empty once it has been reaped.
std::string StateOf(pid_t pid) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (stat == nullptr) return {};
    char line[512] = {};
    const std::size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    const std::string text(line, got);
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string()
                                                                   : text.substr(close + 2, 1);
}

bool ReapedWithin(pid_t pid, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!StateOf(pid).empty()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Still a zombie after ms: ended, and not reaped.
bool StaysAZombie(pid_t pid, int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return StateOf(pid) == "Z";
}

// A child that exits at once with the status.
pid_t Exiting(int status) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(status);
    return pid;
}

class ChildReaperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(platform::AdoptOrphans(), 0);
        ASSERT_EQ(platform::StartReaping(), 0);
    }
};

// A child nobody waits for is reaped when it ends, and so is an orphan handed to this process
// when its parent ends, whenever it ends after that.
TEST_F(ChildReaperTest, WhatNobodyWaitsForIsReapedWheneverItEnds) {
    const pid_t child = Exiting(0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ReapedWithin(child, 2000));

    int handover[2];
    ASSERT_EQ(::pipe(handover), 0);
    const pid_t parent = ::fork();
    if (parent == 0) {
        const pid_t orphan = ::fork();
        if (orphan == 0) {
            ::usleep(300000);
            ::_exit(0);
        }
        (void)!::write(handover[1], &orphan, sizeof orphan);
        ::_exit(0);
    }
    ::close(handover[1]);
    pid_t orphan = 0;
    ASSERT_EQ(::read(handover[0], &orphan, sizeof orphan), ssize_t(sizeof orphan));
    ::close(handover[0]);
    EXPECT_TRUE(ReapedWithin(parent, 2000));
    EXPECT_FALSE(StateOf(orphan).empty()) << "the orphan still runs, now this process's child";
    EXPECT_TRUE(ReapedWithin(orphan, 2000));
}

// A child registered while its start still holds the reaper off is left to its waiter, its
// status kept, even when it ends before it is registered.
TEST_F(ChildReaperTest, WhatIsWaitedForElsewhereKeepsItsStatus) {
    pid_t child = -1;
    {
        platform::SpawnHold hold;
        child = Exiting(7);
        ASSERT_GT(child, 0);
        // Ended, and its SIGCHLD come, before its waiter registers it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hold.Waited(child);
    }
    EXPECT_TRUE(StaysAZombie(child, 300));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    platform::NoLongerWaited(child);
}

// While a registered child has ended and is not reaped yet, what it handed over may not be
// registered yet (a guard's zombie hands its client over before the guard's watch has read the
// report that names it): nothing is reaped until that child is forgotten.
TEST_F(ChildReaperTest, NothingIsReapedWhileAWaitedChildLiesUnreaped) {
    pid_t waited = -1;
    {
        platform::SpawnHold hold;
        waited = Exiting(0);
        ASSERT_GT(waited, 0);
        hold.Waited(waited);
    }
    ASSERT_TRUE(StaysAZombie(waited, 100));
    const pid_t other = Exiting(0);
    ASSERT_GT(other, 0);
    EXPECT_TRUE(StaysAZombie(other, 300));
    ASSERT_EQ(::waitpid(waited, nullptr, 0), waited);
    platform::NoLongerWaited(waited);
    EXPECT_TRUE(ReapedWithin(other, 2000));
}

} // namespace
