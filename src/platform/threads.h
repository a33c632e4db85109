// Thread identity and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread: a small number, as the log lines and failure reports
// print it (a std::thread::id is not a number).
std::uint32_t CurrentThreadId();

void SleepMs(std::uint32_t milliseconds);

} // namespace platform
