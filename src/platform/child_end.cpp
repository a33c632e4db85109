#include "platform/child_end.h"

#include <array>
#include <atomic>
#include <csignal>

#include <unistd.h>

namespace platform {

namespace {

// Lock-free slots, so that a signal handler can read them; 0 is a free slot. A group is kept as
// its negative id, which is what kill(2) takes for a group.
std::array<std::atomic<pid_t>, 8> gGroups{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by a signal handler");

void OnEndingSignal(int signal) {
    KillTrackedGroups();
    // The process ends as the signal would have ended it without us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

} // namespace

void TrackGroup(pid_t group) {
    if (group <= 1) return;
    for (std::atomic<pid_t>& slot : gGroups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, -group)) return;
    }
}

void ForgetGroup(pid_t group) {
    if (group <= 1) return;
    for (std::atomic<pid_t>& slot : gGroups) {
        pid_t tracked = -group;
        slot.compare_exchange_strong(tracked, 0);
    }
}

void KillTrackedGroups() {
    for (std::atomic<pid_t>& slot : gGroups) {
        const pid_t target = slot.load();
        if (target != 0) kill(target, SIGKILL);
    }
}

void InstallChildEndingSignals() {
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                             SIGVTALRM, SIGXCPU, SIGXFSZ}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        sigaction(signal, &action, nullptr);
    }
}

} // namespace platform
