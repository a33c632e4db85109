#include "platform/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

std::atomic<std::uint32_t> gWaitStepScale{1};
// A scaled step never reaches the waits' "infinite" value.
constexpr std::uint64_t kInfiniteStep = 0xFFFFFFFFu;

} // namespace

std::uint32_t CurrentThreadId() {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

void SleepMs(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t WaitStepMs(std::uint32_t milliseconds) {
    const std::uint64_t scaled =
        std::uint64_t{milliseconds} * gWaitStepScale.load(std::memory_order_relaxed);
    return scaled >= kInfiniteStep ? kInfiniteStep - 1 : static_cast<std::uint32_t>(scaled);
}

void SetWaitStepScale(std::uint32_t scale) {
    gWaitStepScale.store(scale == 0 ? 1 : scale, std::memory_order_relaxed);
}

} // namespace platform
