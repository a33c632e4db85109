#include "platform/child_spawn.h"

#include "platform/child_reaper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::string gGuardProgram;

// Guard-side ends are moved above the numbers they are given in the guard (0 to 4), so that no
// dup2 of the start can overwrite a descriptor that a later one still reads from.
constexpr int kAboveTargets = 10;

void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        CloseFd(&read);
        CloseFd(&write);
    }
};

// A close-on-exec pipe whose end `high` (the guard's) sits above the guard's numbers.
int MakePipe(Pipe* pipe, bool readIsHigh) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    pipe->read = ends[0];
    pipe->write = ends[1];
    int* high = readIsHigh ? &pipe->read : &pipe->write;
    const int moved = fcntl(*high, F_DUPFD_CLOEXEC, kAboveTargets);
    if (moved < 0) return errno;
    close(*high);
    *high = moved;
    return 0;
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int Spawn(const std::vector<std::string>& guardArgv, Pipe& watch, Pipe& reports, Pipe& output,
          Pipe& error, pid_t* guard) {
    std::vector<char*> argv;
    for (const std::string& word : guardArgv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
    posix_spawn_file_actions_adddup2(&actions, error.write, 2);
    posix_spawn_file_actions_adddup2(&actions, watch.read, guardwire::kWatchFd);
    posix_spawn_file_actions_adddup2(&actions, reports.write, guardwire::kReportFd);
    // Whatever the adapter opened without close-on-exec (a library's file, say) stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, guardwire::kReportFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The guard leads a group of its own: a signal to the adapter's whole group (how Vim stops a
    // job) must leave it standing, to end the client's group once the adapter has gone.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    const int result =
        posix_spawn(guard, gGuardProgram.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

} // namespace

void SetChildGuardProgram(const std::string& path) {
    gGuardProgram = path;
}

const std::string& ChildGuardProgram() {
    return gGuardProgram;
}

int SpawnGuarded(const std::string& folder, const std::vector<std::string>& argv,
                 GuardedChild* child) {
    if (gGuardProgram.empty() || argv.empty()) return EINVAL;
    Pipe watch, reports, output, error;
    for (const int fault : {MakePipe(&watch, true), MakePipe(&reports, false),
                            MakePipe(&output, false), MakePipe(&error, false)}) {
        if (fault != 0) return fault;
    }
    // Named as this program was (not "/proc/self/exe"), so that a process list shows what runs.
    std::vector<std::string> guardArgv{program_invocation_name, guardwire::kSwitch, folder};
    guardArgv.insert(guardArgv.end(), argv.begin(), argv.end());
    pid_t guard = -1;
    // The guard is its watch's to reap (platform/child_reaper.h).
    SpawnHold hold;
    const int result = Spawn(guardArgv, watch, reports, output, error, &guard);
    if (result != 0) return result;
    hold.Waited(guard);
    child->guard = guard;
    child->watch = watch.write;
    child->reports = reports.read;
    child->output = output.read;
    child->error = error.read;
    watch.write = reports.read = output.read = error.read = -1;
    for (const int fd : {child->reports, child->output, child->error}) SetNonBlocking(fd);
    return 0;
}

ReportRead ReadGuardReport(int reports, guardwire::Report* report) {
    for (;;) {
        const ssize_t got = read(reports, report, sizeof *report);
        if (got == static_cast<ssize_t>(sizeof *report)) return ReportRead::kReport;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return ReportRead::kNone;
        // The guard writes whole reports: anything else is its end.
        return ReportRead::kGone;
    }
}

bool WaitReadable(const std::vector<int>& fds, int ms) {
    std::vector<pollfd> polled;
    for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int result =
            poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, left.count())));
        if (result > 0) return true;
        if (result == 0 || errno != EINTR) return false;
    }
}

void TellGuard(int watch, char byte) {
    if (watch < 0) return;
    // A guard that has gone makes the write fail with EPIPE and raise SIGPIPE at this thread:
    // held back here and taken away again, so that no caller depends on SIGPIPE being ignored.
    sigset_t pipeSignal;
    sigset_t saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    ssize_t wrote;
    while ((wrote = write(watch, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (wrote < 0 && errno == EPIPE && !pendingBefore) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void CloseGuarded(GuardedChild* child) {
    CloseFd(&child->watch);
    CloseFd(&child->reports);
    CloseFd(&child->output);
    CloseFd(&child->error);
    child->guard = -1;
}

} // namespace platform
