// Child programs that never outlive the process that started them, whatever ends it.
//
// Two guards work together. The kernel's: a child asks, before it runs its program, to be killed
// when its parent dies (a crash, SIGKILL, anything). Ours: SIGTERM, SIGHUP and SIGINT kill the
// children we track before the process ends by the same signal. Only the kernel's guard covers a
// SIGKILL; ours ends the children before the process itself goes, not after.
#pragma once

#include <sys/types.h>

namespace platform {

// In a child between fork and exec: asks the kernel to kill it when its parent (whose process
// id the parent noted before the fork) dies, and ends at once when that parent is already gone.
// Async-signal-safe.
void EndWithParent(pid_t parent);

// Keeps a running child's id for the signal handlers; Forget drops it once the child has ended.
// At most a few children are tracked at a time; one more than that is left to the kernel's
// guard. Both are safe from any thread.
void TrackChild(pid_t child);
void ForgetChild(pid_t child);

// Kills every tracked child (SIGKILL). Async-signal-safe.
void KillTrackedChildren();

// SIGTERM, SIGHUP and SIGINT kill the tracked children, then end the process with the signal's
// own default action (and status).
void InstallChildEndingSignals();

} // namespace platform
