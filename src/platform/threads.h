// Thread identity and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread: a small number, as the log lines and failure reports
// print it (a std::thread::id is not a number).
std::uint32_t CurrentThreadId();

void SleepMs(std::uint32_t milliseconds);

// The step of a wait that stands where a polling sleep stood: milliseconds times the step scale.
// Such a wait ends at once on what it waits for, and its step only bounds how long it lasts when
// nothing comes. The scale is 1 in the program; tests raise it, so that a wait that misses its
// signal shows as a stall rather than as a millisecond's delay.
std::uint32_t WaitStepMs(std::uint32_t milliseconds);
void SetWaitStepScale(std::uint32_t scale);

// The CPU time one thread has used, readable from any thread: whether a thread that has not got
// to something is working or waiting.
class ThreadCpuClock {
public:
    // The calling thread's.
    static ThreadCpuClock OfCallingThread();
    // Nanoseconds of CPU time so far; 0 when the clock cannot be read.
    std::int64_t UsedNs() const;

private:
    int clock_ = 0;
    bool valid_ = false;
};

} // namespace platform
