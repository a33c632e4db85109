// The guard of the client program: a small helper mode of the adapter's own executable that
// stands between the adapter and the program it starts.
//
// The adapter cannot end anything once it is killed (SIGKILL runs no code of ours), so the
// client's end is set up before the client starts. Where the system allows it the guard is the
// first process of a PID namespace of its own (platform/namespace_spawn.h), and the client and
// everything it starts are in that namespace: when the guard ends, however it ends (SIGKILL
// too, the adapter gone or not), the kernel kills every process there, daemons and processes
// that left the client's group included, and the guard reaps them all meanwhile. Elsewhere the
// guard, in a process group of its own (out of reach of a signal to the adapter's group), starts
// the client as the leader of another, with a parent-death signal (SIGKILL) that ends the client
// when the guard ends however it ends; what the client started is then the adapter's to end
// (platform/child_adopt.h), and nothing ends it once both have gone.
//
// The guard watches a pipe that only the adapter writes. When that pipe ends (the adapter gone,
// however it went) or the adapter asks, the guard kills the whole group (in a namespace:
// everything there), waits for the client's end and ends, together with whatever the client put
// in the guard's own group; without a namespace it leaves the client unreaped for the adapter.
// Once asked to terminate, it first gives the client its grace, which neither the adapter's
// later word nor its end cuts short; once the adapter no longer reads the client's output, the
// guard takes and drops it, so that a client that writes while it tidies up keeps its grace.
// Meanwhile it reaps what the client's processes leave without a parent. Being a program started
// with exec, not a copy of the adapter, it holds none of the adapter's descriptors: not the DAP
// channel, not the log.
#pragma once

namespace platform {

// Whether the command line asks for the guard (the adapter's main looks before anything else).
bool IsChildGuardCall(int argc, char** argv);

// Runs the guard. Without a namespace it ends by the SIGKILL it sends its own group once it has
// reported the client's end; in one it returns 0 then. Status 0 when no client started, non-zero
// when it was called wrongly. Reports go to the descriptors of platform/child_guard_wire.h.
int RunChildGuard(int argc, char** argv);

} // namespace platform
