/*
 * Thread identity, sleeping, test-scaled wait steps and per-thread CPU time. WaitStepMs reads the
 * scale on every call, so SetWaitStepScale affects only later steps. ThreadCpuClock takes the
 * calling thread's clock id once; UsedNs can then read it from any thread.
 */
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<std::uint32_t> gWaitStepScale{1};
// A scaled step never reaches the waits' "infinite" value.
constexpr std::uint64_t kInfiniteStep = 0xFFFFFFFFu;

} // namespace

std::uint32_t CurrentThreadId() {
    // thread_local caches the gettid result, so each thread makes the syscall once.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

void SleepMs(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t WaitStepMs(std::uint32_t milliseconds) {
    const std::uint64_t scaled =
        std::uint64_t{milliseconds} * gWaitStepScale.load(std::memory_order_relaxed);
    // The product is 64-bit, so it cannot wrap. Example: 1000 ms at scale 5000000 gives 5e9, which
    // is capped to 0xFFFFFFFE, one below kInfinite.
    return scaled >= kInfiniteStep ? kInfiniteStep - 1 : static_cast<std::uint32_t>(scaled);
}

void SetWaitStepScale(std::uint32_t scale) {
    // A scale of 0 is stored as 1, so a step never shrinks to nothing.
    gWaitStepScale.store(scale == 0 ? 1 : scale, std::memory_order_relaxed);
}

ThreadCpuClock ThreadCpuClock::OfCallingThread() {
    ThreadCpuClock clock;
    clockid_t id;
    if (::pthread_getcpuclockid(::pthread_self(), &id) == 0) {
        clock.clock_ = static_cast<int>(id);
        clock.valid_ = true;
    }
    return clock;
}

std::int64_t ThreadCpuClock::UsedNs() const {
    timespec used{};
    // An invalid clock or a failed read both give 0, with no error reported.
    if (!valid_ || ::clock_gettime(static_cast<clockid_t>(clock_), &used) != 0) return 0;
    return static_cast<std::int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

} // namespace platform
