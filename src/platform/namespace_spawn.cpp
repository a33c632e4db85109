#include "platform/namespace_spawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The child runs in the caller's memory, on a stack the sanitizers know nothing of, while the
// caller's thread waits: none of their instrumentation may run there (it would mark that stack
// in their shadow of the caller's memory, or change their own state as if the caller had acted),
// and no call but a raw system call is made there (a libc function may be intercepted).
#define NEXAL_CHILD_CODE \
    __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

#if defined(__SANITIZE_THREAD__)
#define NEXAL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NEXAL_THREAD_SANITIZER 1
#endif
#endif

namespace platform {

namespace {

// The child makes a few calls with small frames and then runs the program.
constexpr std::size_t kStackBytes = 64 * 1024;
// The size of the kernel's signal set, which rt_sigaction and rt_sigprocmask take.
constexpr long kKernelSigsetBytes = 8;
constexpr int kLastSignal = 64;
// Large enough for the kernel's struct sigaction on every architecture; all zeros is SIG_DFL
// with no flags and an empty mask, whatever the layout.
constexpr int kSigactionWords = 8;
// CAP_CHECKPOINT_RESTORE, which older headers lack.
constexpr int kCheckpointRestore = 40;

enum Step { kRunning = 0, kUidMap, kSetgroups, kGidMap, kNextPid, kSetup, kExec };

// Everything the child reads, made by the caller beforehand, and the child's word about a
// failure; in the memory the two share.
struct Shared {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // Pairs of (from, to).
    const int* moves = nullptr;
    int moveCount = 0;
    int closeFrom = 0;
    // The highest descriptor to close where the kernel has no close_range.
    int closeTo = 0;
    bool mapUser = false;
    // The child's id in this process's namespace, written there by the kernel before the child
    // runs (CLONE_PARENT_SETTID).
    pid_t outerPid = 0;
    const char* uidMap = nullptr;
    long uidMapBytes = 0;
    const char* gidMap = nullptr;
    long gidMapBytes = 0;
    int step = kRunning;
    int error = 0;
};

NEXAL_CHILD_CODE int LastError() {
    return errno;
}

NEXAL_CHILD_CODE int WriteProcFile(const char* path, const char* text, long bytes) {
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return LastError();
    const long wrote = syscall(SYS_write, fd, text, bytes);
    const int error = wrote < 0 ? LastError() : (wrote == bytes ? 0 : EIO);
    syscall(SYS_close, fd);
    return error;
}

// The decimal digits of a positive value, without an end; their count.
NEXAL_CHILD_CODE long Decimal(long value, char* text) {
    char reversed[24];
    long count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (long i = 0; i < count; ++i) text[i] = reversed[count - 1 - i];
    return count;
}

// The namespace's next process, the guard's first child (the client), takes the id that the
// guard has outside, which no other process can have while the guard lives: no two sessions'
// clients share an id, and none names a process outside but its own guard. The file stands for
// the namespace of whoever writes it, whatever /proc it is reached through; the write needs
// CAP_SYS_ADMIN (or CAP_CHECKPOINT_RESTORE) over the namespace, which this child has.
NEXAL_CHILD_CODE int SetFirstChildPid(pid_t outer) {
    char text[24];
    const long bytes = Decimal(outer - 1, text);
    const long fd =
        syscall(SYS_openat, AT_FDCWD, "/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return LastError();
    const long wrote = syscall(SYS_write, fd, text, bytes);
    const int error = wrote < 0 ? LastError() : (wrote == bytes ? 0 : EIO);
    syscall(SYS_close, fd);
    return error;
}

// In a user namespace the guard runs as the user, and an exec takes every capability there from
// it: the one that sets the namespace's next id is kept for it, in its ambient set, so that it can
// give the client its own id outside as well (platform/namespace_pid.h); the guard gives it up,
// for itself and the client, before the client runs. Without it the client keeps the guard's id.
NEXAL_CHILD_CODE void LendNextPidCapability() {
    const int capabilities[] = {kCheckpointRestore, CAP_SYS_ADMIN};
    for (const int capability : capabilities) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0) return;
        data[capability / 32].inheritable |= 1U << (capability % 32);
        // A kernel older than the capability (5.9) refuses to raise it.
        if (syscall(SYS_capset, &header, data) == 0 &&
            syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) == 0)
            return;
    }
}

[[noreturn]] NEXAL_CHILD_CODE void Fail(Shared* shared, int step, int error) {
    shared->step = step;
    shared->error = error != 0 ? error : EINVAL;
    syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

NEXAL_CHILD_CODE int Child(void* raw) {
    Shared* shared = static_cast<Shared*>(raw);
    // A handler is the caller's code, which must not run here: every handled signal gets its
    // default action now (the exec would reset it, but only then). Ignored ones stay ignored.
    for (int signal = 1; signal <= kLastSignal; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        unsigned long current[kSigactionWords] = {};
        if (syscall(SYS_rt_sigaction, signal, nullptr, current, kKernelSigsetBytes) != 0) continue;
        if (current[0] == reinterpret_cast<unsigned long>(SIG_DFL) ||
            current[0] == reinterpret_cast<unsigned long>(SIG_IGN))
            continue;
        const unsigned long defaults[kSigactionWords] = {};
        syscall(SYS_rt_sigaction, signal, defaults, nullptr, kKernelSigsetBytes);
    }
    // /proc is the caller's: "self" is this process as the caller's namespace numbers it.
    if (shared->mapUser) {
        int error = WriteProcFile("/proc/self/uid_map", shared->uidMap, shared->uidMapBytes);
        if (error != 0) Fail(shared, kUidMap, error);
        // An unprivileged gid map needs setgroups(2) refused in the namespace.
        error = WriteProcFile("/proc/self/setgroups", "deny", 4);
        if (error != 0) Fail(shared, kSetgroups, error);
        error = WriteProcFile("/proc/self/gid_map", shared->gidMap, shared->gidMapBytes);
        if (error != 0) Fail(shared, kGidMap, error);
    }
    if (const int error = SetFirstChildPid(shared->outerPid); error != 0)
        Fail(shared, kNextPid, error);
    if (shared->mapUser) LendNextPidCapability();
    for (int i = 0; i < shared->moveCount; ++i) {
        if (syscall(SYS_dup3, shared->moves[2 * i], shared->moves[2 * i + 1], 0) < 0)
            Fail(shared, kSetup, LastError());
    }
    if (syscall(SYS_setpgid, 0, 0) != 0) Fail(shared, kSetup, LastError());
    bool closed = false;
#ifdef SYS_close_range
    closed = syscall(SYS_close_range, shared->closeFrom, ~0U, 0) == 0;
#endif
    for (int fd = shared->closeFrom; !closed && fd <= shared->closeTo; ++fd)
        syscall(SYS_close, fd);
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetBytes);
    syscall(SYS_execve, shared->program, shared->argv, shared->envp);
    Fail(shared, kExec, LastError());
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// glibc's clone. ThreadSanitizer puts one of its own in front, which takes every clone for a
// fork: it marks its state, which the child shares with this process here, as a forked child's,
// and this process then dies at its next new thread. The C library's own is the same call
// without that.
CloneFunction Clone() {
#ifdef NEXAL_THREAD_SANITIZER
    if (void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
        void* own = dlsym(libc, "clone");
        dlclose(libc);
        if (own != nullptr) return reinterpret_cast<CloneFunction>(own);
    }
#endif
    return &clone;
}

const char* StepName(int step) {
    switch (step) {
    case kUidMap:
        return "uid_map";
    case kSetgroups:
        return "setgroups";
    case kGidMap:
        return "gid_map";
    case kNextPid:
        return "ns_last_pid";
    case kSetup:
        return "setup";
    case kExec:
        return "exec";
    default:
        return "clone";
    }
}

} // namespace

NamespaceStart SpawnInPidNamespace(const SpawnPlan& plan, bool withUser, pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& word : plan.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<int> moves;
    for (const auto& [from, to] : plan.descriptors) {
        moves.push_back(from);
        moves.push_back(to);
    }
    // The user, and their group, stay themselves in the user namespace.
    char uidMap[64];
    char gidMap[64];
    const int uidBytes = std::snprintf(uidMap, sizeof uidMap, "%u %u 1\n",
                                       static_cast<unsigned>(geteuid()), static_cast<unsigned>(geteuid()));
    const int gidBytes = std::snprintf(gidMap, sizeof gidMap, "%u %u 1\n",
                                       static_cast<unsigned>(getegid()), static_cast<unsigned>(getegid()));
    rlimit files{};
    const bool limited = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY;

    Shared shared;
    shared.program = plan.program.c_str();
    shared.argv = argv.data();
    shared.envp = environ;
    shared.moves = moves.data();
    shared.moveCount = static_cast<int>(plan.descriptors.size());
    shared.closeFrom = plan.closeFrom;
    shared.closeTo = limited ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20)) : 65536;
    shared.uidMap = uidMap;
    shared.uidMapBytes = uidBytes;
    shared.gidMap = gidMap;
    shared.gidMapBytes = gidBytes;

    void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return {errno, true, "clone"};
    // No handler of this process may run in the child before it has reset them all.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    NamespaceStart result;
    shared.mapUser = withUser;
    const int flags = CLONE_NEWPID | (withUser ? CLONE_NEWUSER : 0);
    const pid_t child = Clone()(Child, static_cast<char*>(stack) + kStackBytes,
                                CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID | flags | SIGCHLD,
                                &shared, &shared.outerPid);
    if (child < 0) {
        result = {errno, true, "clone"};
    } else if (shared.step == kRunning) {
        *pid = child;
    } else {
        // It has ended without running anything: reaped here, so no one else ever meets it.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        // A step of the namespace's own was refused; a program that cannot run, or descriptors
        // that cannot be given, fail without a namespace too.
        const bool refused = shared.step == kUidMap || shared.step == kSetgroups ||
                             shared.step == kGidMap || shared.step == kNextPid;
        result = {shared.error, refused, StepName(shared.step)};
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    munmap(stack, kStackBytes);
    return result;
}

} // namespace platform
