// The reaper of the children that nobody else waits for.
//
// The adapter is the reaper of its descendants' orphans (platform/child_adopt.h). What a client's
// processes leave behind once the client's guard has gone (a process that left the client's
// group, a detached program) becomes the adapter's child when its parent ends, and a zombie of
// the adapter when it ends itself, for as long as the adapter runs: over many launches in one
// adapter they would pile up. So every child that ends is reaped here, whenever it ends.
//
// Other parts wait for some children by their ids and need their ends: the watch over a guard
// (platform/child_watch.h) waits for the guard and for the client that the guard hands over,
// whose id must stay reserved until its group has been ended; Qt waits for the copy that
// QProcess::startDetached makes. Those are never reaped here. A child is registered by whoever
// waits for it (WaitedElsewhere) before it can end, and a start of a child holds SpawnHold until
// its waiter has registered it, so that the reaper never meets a child of ours that is about to
// be registered. A guard's zombie hands its client over before its watch has read the report
// that names the client: while a registered child has ended and is not reaped yet, the reaper
// takes nothing, and looks again once that child is forgotten (NoLongerWaited). The kernel moves
// a guard's children to this process and makes the guard a zombie in one step, and the reaper
// lists the children before it looks at the registered ones: a client it finds is either
// registered or has a guard that is still a zombie.
//
// The reaper is a thread of its own, woken by SIGCHLD (whose handler only wakes it, then runs
// whatever handler was there before), which lists this process's children from
// /proc/self/task/*/children (or /proc where the kernel has no such list).
#pragma once

#include <mutex>

#include <sys/types.h>

namespace platform {

// Held while a child process is started and until whoever waits for it has registered it.
class SpawnHold {
public:
    SpawnHold();
    ~SpawnHold();
    SpawnHold(const SpawnHold&) = delete;
    SpawnHold& operator=(const SpawnHold&) = delete;

    // WaitedElsewhere for a child started under this hold.
    void Waited(pid_t pid);

private:
    std::unique_lock<std::mutex> lock_;
};

// Registers a process (a child, or a process that becomes one when its parent ends) whose end
// another part waits for by its id; the reaper leaves it alone until it is forgotten. Not within
// a SpawnHold (use its Waited).
void WaitedElsewhere(pid_t pid);
// Forgets it again, once it has been reaped (or never will be by its waiter), and has the
// reaper look again. Any thread.
void NoLongerWaited(pid_t pid);

// Starts the reaper's thread and its SIGCHLD handler, once in the process (a later call changes
// nothing): 0, or the errno of a thread that could not be started.
int StartReaping();

// One pass on the calling thread (the reaper's, or a test's): reaps every child that has ended
// and is not registered, unless a registered one has ended and is not reaped yet. How many were
// reaped.
int ReapUnwaited();

} // namespace platform
