// The guard of a client program, run as the adapter runs it, on the descriptors it expects.
#include "platform/child_guard.h"
#include "platform/child_guard_wire.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An adapter that went while it started the guard (the watch pipe has no writer left) has no
// session for a client to join: the guard starts none, says nothing and ends.
TEST(ChildGuardTest, AnAdapterAlreadyGoneGetsNoClient) {
    testsupport::TempDir dir;
    const std::string made = dir.File("made");
    int watch[2];
    int reports[2];
    ASSERT_EQ(::pipe2(watch, O_CLOEXEC), 0);
    ::close(watch[1]);
    ASSERT_EQ(::pipe2(reports, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t guard = ::fork();
    if (guard == 0) {
        // Out of the way first, so that neither lands on the other's place.
        const int watchEnd = ::fcntl(watch[0], F_DUPFD_CLOEXEC, 10);
        const int reportEnd = ::fcntl(reports[1], F_DUPFD_CLOEXEC, 10);
        if (::dup2(watchEnd, platform::guardwire::kWatchFd) < 0 ||
            ::dup2(reportEnd, platform::guardwire::kReportFd) < 0)
            ::_exit(126);
        char program[] = "guard";
        char shell[] = "/bin/sh";
        char dashC[] = "-c";
        char touch[] = "touch \"$0\"";
        std::string file = made;
        char* argv[] = {program,
                        const_cast<char*>(platform::guardwire::kSwitch),
                        const_cast<char*>(""),
                        shell,
                        dashC,
                        touch,
                        file.data(),
                        nullptr};
        ::_exit(platform::RunChildGuard(7, argv));
    }
    ASSERT_GT(guard, 0);
    ::close(watch[0]);
    ::close(reports[1]);
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 500 && (ended = ::waitpid(guard, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(guard, SIGKILL);
        ::waitpid(guard, nullptr, 0);
        FAIL() << "the guard did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char report[sizeof(platform::guardwire::Report)];
    EXPECT_EQ(::read(reports[0], report, sizeof report), 0) << "the guard reported something";
    ::close(reports[0]);
    EXPECT_NE(::access(made.c_str(), F_OK), 0) << "a client ran";
}

} // namespace
