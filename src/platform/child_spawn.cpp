#include "platform/child_spawn.h"

#include "platform/child_reaper.h"
#include "platform/log.h"
#include "platform/namespace_route.h"
#include "platform/namespace_spawn.h"
#include "platform/system_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::string gGuardProgram;

// Guard-side ends are moved above the numbers they are given in the guard (0 to 6), so that no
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

// A close-on-exec descriptor moved above the guard's numbers.
int MoveHigh(int* fd) {
    const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, kAboveTargets);
    if (moved < 0) return errno;
    close(*fd);
    *fd = moved;
    return 0;
}

// A close-on-exec pipe, both ends above the guard's numbers (the guard gets some of each).
int MakePipe(Pipe* pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    pipe->read = ends[0];
    pipe->write = ends[1];
    if (const int error = MoveHigh(&pipe->read); error != 0) return error;
    return MoveHigh(&pipe->write);
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool NamespaceTurnedOff() {
    const char* value = std::getenv(kNamespaceSwitch);
    if (value == nullptr) return false;
    for (const char* off : {"off", "0", "no", "false"}) {
        if (strcasecmp(value, off) == 0) return true;
    }
    return false;
}

// Said once in the process: every later start goes the same way for the same reason.
void SayWithoutNamespace(const std::string& why) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    LOG_F(WARNING,
          "client programs start without a PID namespace of their own (%s): a process that a "
          "client starts and that leaves its process group (a daemon), or that is left when its "
          "guard and the adapter are both killed, is not ended with the session",
          why.c_str());
}

// Said once too. A PID namespace alone is made with CAP_SYS_ADMIN, which an ordinary user's
// adapter may hold from a file capability on it: the guard, the same program, takes it again at
// its exec and, having been lent nothing, gives nothing up, so a process of that user holds it
// for the whole session. Whoever reads the log should learn that, and not only of a start
// without a namespace.
void SayWithNamespace(NamespaceRoute route) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    LOG_F(INFO, "client programs start in a PID namespace of their own, %s",
          route == NamespaceRoute::kPidOnly
              ? "without a user namespace (the adapter holds CAP_SYS_ADMIN, and each client's "
                "guard holds it while its session lasts)"
              : "inside a user namespace that maps this user and their group");
}

int Spawn(const SpawnPlan& plan, pid_t* guard) {
    std::vector<char*> argv;
    for (const std::string& word : plan.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [from, to] : plan.descriptors)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    // Whatever the adapter opened without close-on-exec (a library's file, say) stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, plan.closeFrom);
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
        posix_spawn(guard, plan.program.c_str(), &actions, &attributes, argv.data(), environ);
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
    for (const int fault : {MakePipe(&watch), MakePipe(&reports), MakePipe(&output),
                            MakePipe(&error)}) {
        if (fault != 0) return fault;
    }
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0) return errno;
    if (const int fault = MoveHigh(&nothing); fault != 0) {
        close(nothing);
        return fault;
    }
    const RouteChoice choice =
        NamespaceTurnedOff()
            ? RouteChoice{NamespaceRoute::kNone, std::string(kNamespaceSwitch) + " turns it off"}
            : ChooseNamespaceRoute();
    const bool withUser = choice.route == NamespaceRoute::kWithUser;
    SpawnPlan plan;
    plan.program = gGuardProgram;
    // Named as this program was (not "/proc/self/exe"), so that a process list shows what runs.
    plan.argv = {program_invocation_name, guardwire::kSwitch,
                 withUser ? guardwire::kInUserNamespace : guardwire::kPlain, folder};
    plan.argv.insert(plan.argv.end(), argv.begin(), argv.end());
    plan.descriptors = {{nothing, 0},
                        {output.write, 1},
                        {error.write, 2},
                        {watch.read, guardwire::kWatchFd},
                        {reports.write, guardwire::kReportFd},
                        {output.read, guardwire::kOutputFd},
                        {error.read, guardwire::kErrorFd}};
    plan.closeFrom = guardwire::kErrorFd + 1;
    pid_t guard = -1;
    NamespaceStart inNamespace;
    inNamespace.refused = true;
    int result = 0;
    {
        // The guard is its watch's to reap (platform/child_reaper.h).
        SpawnHold hold;
        if (choice.route != NamespaceRoute::kNone)
            inNamespace = SpawnInPidNamespace(plan, withUser, &guard);
        if (inNamespace.refused) {
            plan.argv[2] = guardwire::kPlain;
            result = Spawn(plan, &guard);
        } else {
            result = inNamespace.error;
        }
        if (result == 0) hold.Waited(guard);
    }
    close(nothing);
    if (result != 0) return result;
    if (inNamespace.refused) {
        SayWithoutNamespace(choice.route == NamespaceRoute::kNone
                                ? choice.why
                                : std::string("the system refused one: ") + inNamespace.step +
                                      ": " + SystemErrorMessage(inNamespace.error));
    } else {
        SayWithNamespace(choice.route);
    }
    child->guard = guard;
    child->contained = !inNamespace.refused;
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
