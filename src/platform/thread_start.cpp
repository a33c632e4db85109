/*
 * Starts detached pthreads with a chosen stack size and sets a thread's nice value. StartThread
 * hands the call to a stored override if there is one, else to RealStart. RealStart puts a Launch
 * on the heap, and the new thread's Trampoline copies and frees it. If pthread_create fails,
 * RealStart frees the Launch itself, so only one side ever owns it.
 */
#include "platform/thread_start.h"

#include "platform/crash_dump.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// Null means the real starter; the release store and acquire load make a stored override visible
// to the threads that start others.
std::atomic<ThreadStarter> g_override{nullptr};

struct Launch {
    ThreadRoutine routine;
    void* argument;
};

void* Trampoline(void* raw) {
    // The copy is taken before the delete, so the routine runs with no live heap block; the
    // creator never touches the Launch after a successful create.
    Launch launch = *static_cast<Launch*>(raw);
    delete static_cast<Launch*>(raw);
    UseAltSignalStack();
    launch.routine(launch.argument);
    return nullptr;
}

int RealStart(ThreadRoutine routine, void* argument, std::size_t stackSize, std::uint64_t* handle) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0 && stackSize > 0) {
        // A stackSize below PTHREAD_STACK_MIN is raised to it rather than rejected; a stackSize of
        // 0 keeps the default.
        const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        rc = pthread_attr_setstacksize(&attr, stackSize < least ? least : stackSize);
    }
    if (rc == 0) {
        auto* launch = new Launch{routine, argument};
        pthread_t thread{};
        rc = pthread_create(&thread, &attr, Trampoline, launch);
        if (rc != 0)
            delete launch;
        else if (handle != nullptr)
            *handle = static_cast<std::uint64_t>(thread);
    }
    // Runs on every path once init has succeeded, including after a create, which keeps no tie to
    // these attributes.
    pthread_attr_destroy(&attr);
    return rc;
}

} // namespace

int StartThread(ThreadRoutine routine, void* argument, std::size_t stackSize,
                std::uint64_t* handle) {
    if (ThreadStarter starter = g_override.load(std::memory_order_acquire))
        return starter(routine, argument, stackSize, handle);
    return RealStart(routine, argument, stackSize, handle);
}

void OverrideThreadStarter(ThreadStarter starter) {
    g_override.store(starter, std::memory_order_release);
}

void SetThreadPriorityLevel(std::uint32_t threadId, int level) {
    // The Windows levels "highest" and "lowest" sit two steps from normal, and normal is the
    // process's own nice value (a program started under nice keeps its place).
    int offset = 0;
    // Example: level 1 with a process nice of 5 gives 3, and level -1 with 18 gives 20, which the
    // clamp brings to 19.
    if (level == 1)
        offset = -2;
    else if (level == -1)
        offset = 2;
    else if (level != 0)
        return;
    errno = 0;
    const int normal = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    const int nice = std::clamp(normal + offset, -20, 19);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice);
}

} // namespace platform
