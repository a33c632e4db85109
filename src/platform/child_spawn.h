// Starting the client program under its guard (platform/child_guard.h). The guard's executable
// runs at once in the child: there is no moment in which a copy of the adapter waits for
// anything, holding the adapter's descriptors. The guard is the first process of a PID namespace
// of its own where the system allows one without taking a right from the client
// (platform/namespace_route.h, platform/namespace_spawn.h), so that nothing the client starts
// outlives the guard; elsewhere it is started by posix_spawn as before, and the adapter's log
// says once why.
#pragma once

#include "platform/child_guard_wire.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// The adapter's ends of a started guard; every descriptor is close-on-exec, the read ends are
// non-blocking. -1 where none.
struct GuardedChild {
    pid_t guard = -1;
    // Write end of the guard's watch pipe: a byte asks, its close ends the client's group.
    int watch = -1;
    // Read end of the guard's reports.
    int reports = -1;
    // Read ends of the client's standard output and standard error.
    int output = -1;
    int error = -1;
    // The guard is the first process of a PID namespace of its own: whatever runs there ends
    // with it, and the ids it reports are never the adapter's to signal.
    bool contained = false;
};

// The environment variable that turns the namespace off ("off", "0", "no" or "false"):
// every client then starts as it does where the system refuses one.
constexpr char kNamespaceSwitch[] = "NEXAL_CLIENT_NAMESPACE";

// The executable that runs the guard: the adapter's own (main names it before it starts
// anything); tests name the built adapter. Nothing can be started while it is empty.
void SetChildGuardProgram(const std::string& path);
const std::string& ChildGuardProgram();

// Starts the guard, which starts argv (argv[0] the program: a bare name is looked up in PATH)
// in folder (empty: this process's own). 0 with the child's ends, or the errno of the failed
// start of the guard itself, with nothing left open. The client's own start is the guard's
// first report. Which way clients start is logged once in the process: in which namespace, or
// without one and why.
int SpawnGuarded(const std::string& folder, const std::vector<std::string>& argv,
                 GuardedChild* child);

// One report from the guard, if one has arrived.
enum class ReportRead { kReport, kNone, kGone };
ReportRead ReadGuardReport(int reports, guardwire::Report* report);

// Waits until one of the descriptors is readable (or has ended), at most ms milliseconds; false
// when the time ran out.
bool WaitReadable(const std::vector<int>& fds, int ms);

// Writes one of the watch bytes (nothing happens once the guard has gone).
void TellGuard(int watch, char byte);

// Closes every descriptor of the child and forgets them.
void CloseGuarded(GuardedChild* child);

} // namespace platform
