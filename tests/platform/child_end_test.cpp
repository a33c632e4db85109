// The adapter's ending signals: the ones it takes over, and the ones it leaves as it found them.
#include "platform/child_end.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

void (*HandlerOf(int signal))(int) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// Started under nohup, SIGHUP is ignored: the adapter must go on ignoring it, not die of a hang-up
// it was told to survive. A signal another part of the program handles keeps its handler.
TEST(ChildEndTest, TakesOverOnlySignalsThatWouldEndTheProcess) {
    struct sigaction saved[3] {};
    sigaction(SIGHUP, nullptr, &saved[0]);
    sigaction(SIGUSR1, nullptr, &saved[1]);
    sigaction(SIGUSR2, nullptr, &saved[2]);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGUSR1, SIG_DFL);
    void (*const own)(int) = [](int) {};
    std::signal(SIGUSR2, own);

    platform::InstallChildEndingSignals();
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGUSR2), own);
    EXPECT_NE(HandlerOf(SIGUSR1), SIG_DFL);
    EXPECT_NE(HandlerOf(SIGUSR1), SIG_IGN);

    sigaction(SIGHUP, &saved[0], nullptr);
    sigaction(SIGUSR1, &saved[1], nullptr);
    sigaction(SIGUSR2, &saved[2], nullptr);
}

} // namespace
