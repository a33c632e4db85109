// What the adapter inherits when the guard of its client program ends.
//
// The client's process id is also its group's, and a signal to a group whose leader has been
// reaped, and whose members have all gone, may reach whatever process is given that id next. The
// guard never reaps the client, so that the id stays reserved; when the guard ends, however it
// ends (a SIGKILL to it alone included), the kernel hands the client and whatever else the guard
// held to the nearest reaper among their ancestors, which the adapter makes itself. The client
// then is the adapter's child, its id reserved until the adapter reaps it, and the adapter can
// still end its group without ever reaching a stranger.
#pragma once

#include <sys/types.h>

namespace platform {

// Makes this process the reaper of its descendants' orphans, and makes sure that its children
// wait to be reaped (SIGCHLD not ignored). Called once, before any client program starts. 0, or
// the errno of a kernel that refused: a client whose guard is then killed alone goes to the
// system's reaper instead, and its group is out of this process's reach.
int AdoptOrphans();

// For a guard that has ended and is not reaped yet, and the client it started (0: none known).
// The guard's own group holds nothing of ours but what the client put there, and while the
// guard is this process's zombie its id, which is that group's, is reserved: what is left there
// is killed. The client, the leader of its own group, is killed with its group only when it is
// this process's child now (running or a zombie: its id is reserved); otherwise its id may be
// anyone's, and nothing is signalled by it. Either way its group is forgotten
// (platform/child_end.h). Then the guard, the client and the members of both groups handed to
// this process are reaped as they end, for up to ms. True, with the client's wait status in
// *status (when given), once the client was reaped.
bool EndGuardRemains(pid_t guard, pid_t client, int ms, int* status);

} // namespace platform
