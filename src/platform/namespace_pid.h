// The process ids of the guard's PID namespace as the guard sees them and sets them
// (platform/child_guard.h).
//
// Its namespace's /proc is the adapter's, so that /proc/self is the guard as the adapter numbers
// it, the guard's list of children is in those numbers, and each child's NSpid line ends with the
// number it has here. Its first child takes the guard's own id outside
// (platform/namespace_spawn.h), which no other process has while the guard lives; where the guard
// may set its namespace's next id, it gives the client the id that the client has outside instead,
// as far as the system's other processes leave it free.
#pragma once

#include <sys/types.h>

namespace platform {

// The adapter's number for the guard's child whose number here is inner; 0 when /proc does not
// tell.
pid_t OuterPidOfChild(pid_t inner);

// Makes next the id that this process's namespace gives its next process (or the lowest free one
// above it); false when this process may not (it lacks the capability over its namespace).
bool SetNextPid(pid_t next);

// Gives up every capability of this process, and keeps none for a program it runs.
void GiveUpCapabilities();

} // namespace platform
