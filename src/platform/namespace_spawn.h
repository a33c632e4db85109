// Starting a program as the first process of a PID namespace of its own, so that every process
// it ever starts ends when it ends: the kernel kills whatever is left in a PID namespace once its
// first process has gone, however it went, and that process reaps every orphan there meanwhile.
//
// posix_spawn cannot make namespaces, so this is its counterpart written with clone(2): a child
// that shares the caller's memory and runs on a stack of its own (CLONE_VM | CLONE_VFORK, as
// glibc's posix_spawn does), makes no call but raw system calls, and runs the program at once.
// No copy of the caller ever waits holding the caller's descriptors, and the caller's threads
// are never copied. A PID namespace alone needs CAP_SYS_ADMIN, and a privileged program keeps its
// privileges over the whole system there; without it one is made inside a user namespace that
// maps the user (and their group) to themselves: the program keeps its ids, its files, its
// environment, its standard streams and the network. platform/namespace_route.h chooses.
// Either way its process ids are its namespace's, and the namespace's next process takes the id
// that the program has outside (see SpawnInPidNamespace).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace platform {

// What the started program gets.
struct SpawnPlan {
    std::string program;
    std::vector<std::string> argv;
    // Each descriptor (first) given its number in the program (second), in order; every first is
    // above every second, so that no move overwrites a descriptor a later one reads. Every other
    // descriptor from closeFrom on is closed.
    std::vector<std::pair<int, int>> descriptors;
    int closeFrom = 0;
};

// How a start in a namespace went.
struct NamespaceStart {
    // 0 once the program runs; else the errno of the step that failed, and nothing runs.
    int error = 0;
    // The system refused the namespace (a kernel or security policy, or a limit): the program
    // could still start without one. Else the start itself failed (the program cannot run).
    bool refused = false;
    // The step that failed, for the log: "clone", "uid_map", "setgroups", "gid_map",
    // "ns_last_pid", "setup", "exec".
    const char* step = "";
};

// Starts the program as the leader of a process group of its own, with the caller's environment,
// no signal blocked and none handled, in a new PID namespace in which it is process 1, and in a
// new user namespace with withUser. The namespace's next process (the program's first child)
// takes the id that the program has in the caller's namespace: a system that does not let the
// start set it refuses the namespace. With withUser the program also holds, in its ambient set,
// the capability to set its namespace's next id (CAP_CHECKPOINT_RESTORE, CAP_SYS_ADMIN before
// Linux 5.9) over its own user namespace, if the system lends it; it is the program's to give up.
// The child is the caller's to reap.
NamespaceStart SpawnInPidNamespace(const SpawnPlan& plan, bool withUser, pid_t* pid);

} // namespace platform
