#include "platform/stop_request.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "written by a signal handler");

void OnStopSignal(int) { gStopRequested.store(true, std::memory_order_release); }

} // namespace

void InstallStopRequestSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // The handler runs once; the next signal takes its default action and ends the process.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
}

bool StopRequested() { return gStopRequested.load(std::memory_order_acquire); }

void SetStopRequested(bool requested) {
    gStopRequested.store(requested, std::memory_order_release);
}

} // namespace platform
