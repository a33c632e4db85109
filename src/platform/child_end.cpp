#include "platform/child_end.h"

#include <array>
#include <atomic>
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace {

// Lock-free slots, so that a signal handler can read them; 0 is a free slot.
std::array<std::atomic<pid_t>, 8> gChildren{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by a signal handler");

void OnEndingSignal(int signal) {
    KillTrackedChildren();
    // The process ends as the signal would have ended it without us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

} // namespace

void EndWithParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request: then nothing would ever send the signal.
    if (getppid() != parent) _exit(127);
}

void TrackChild(pid_t child) {
    if (child <= 0) return;
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, child)) return;
    }
}

void ForgetChild(pid_t child) {
    if (child <= 0) return;
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t tracked = child;
        slot.compare_exchange_strong(tracked, 0);
    }
}

void KillTrackedChildren() {
    for (std::atomic<pid_t>& slot : gChildren) {
        const pid_t child = slot.load();
        if (child > 0) kill(child, SIGKILL);
    }
}

void InstallChildEndingSignals() {
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
}

} // namespace platform
