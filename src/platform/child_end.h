// Child programs that never outlive the process that started them, whatever ends it.
//
// Two guards work together. The first is set up before a program starts, so that it holds even
// after a SIGKILL, which runs no code of ours: the client program runs under a guard process
// (platform/child_guard.h) that ends its whole group when the adapter goes. The second is ours:
// the catchable signals that would end the process kill the tracked groups before the process
// ends by the same signal.
#pragma once

#include <sys/types.h>

namespace platform {

// Keeps a running process group's id for the signal handlers; Forget drops it once the group
// has ended. At most a few are tracked at a time; one more than that is left to the first guard.
// Both are safe from any thread.
void TrackGroup(pid_t group);
void ForgetGroup(pid_t group);

// Kills every tracked group (SIGKILL). Async-signal-safe.
void KillTrackedGroups();

// The signals whose default action ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, SIGXFSZ) kill the tracked groups, then end
// the process with the signal's own default action (and status). A signal that already has a
// handler or is ignored (as nohup leaves SIGHUP) keeps it.
void InstallChildEndingSignals();

} // namespace platform
