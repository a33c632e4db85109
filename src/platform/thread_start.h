// Starting a detached thread with a chosen stack size (std::thread cannot set one).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using ThreadRoutine = void (*)(void* argument);

// Starts routine(argument) on a new detached thread with stackSize bytes of stack. Returns 0 and
// a handle value (not the thread id) on success, else the errno-style reason (EAGAIN when the
// system lacks the resources for now).
int StartThread(ThreadRoutine routine, void* argument, std::size_t stackSize,
                std::uint64_t* handle);

// Tests: replaces the starter (null restores the real one).
using ThreadStarter = int (*)(ThreadRoutine routine, void* argument, std::size_t stackSize,
                              std::uint64_t* handle);
void OverrideThreadStarter(ThreadStarter starter);

// Scheduling priority of a thread by its id: 0 normal, 1 highest, -1 lowest; other levels and
// changes the process may not make (raising needs privileges here) change nothing.
void SetThreadPriorityLevel(std::uint32_t threadId, int level);

} // namespace platform
