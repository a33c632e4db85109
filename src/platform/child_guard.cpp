#include "platform/child_guard.h"

#include "platform/child_guard_wire.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

using guardwire::Report;
using guardwire::ReportKind;

// How long the guard's end waits for the client that it has killed (one in uninterruptible sleep
// ends once it wakes, without the guard).
constexpr int kEndMs = 1000;

void Send(ReportKind kind, int value) {
    const Report report{kind, value};
    // The adapter may be gone: SIGPIPE is ignored, and the error changes nothing.
    while (write(guardwire::kReportFd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// The wait status of a child whose end waitid saw.
int StatusOf(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
    return info.si_status & 0x7f;
}

// Starts the client as the leader of a new group, its standard input the read end of input,
// with the signal state of a freshly started program. 0 or the errno of the failed start.
int StartClient(char** argv, const char* folder, int input, pid_t* client) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (folder[0] != '\0') posix_spawn_file_actions_addchdir_np(&actions, folder);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The guard ignores SIGPIPE; the client gets the default, as any program started anew.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A bare name is looked up in PATH, as a shell would.
    const bool bare = std::strchr(argv[0], '/') == nullptr;
    const int result = bare ? posix_spawnp(client, argv[0], &actions, &attributes, argv, environ)
                            : posix_spawn(client, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// What ended the wait: the adapter's word or end, or a signal that ends the guard.
enum class Wake { kNothing, kTerminate, kEnd };

Wake ReadWatch() {
    char byte = 0;
    const ssize_t got = read(guardwire::kWatchFd, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Wake::kNothing;
    if (got == 1 && byte == guardwire::kTerminateGroup) return Wake::kTerminate;
    if (got == 1 && byte != guardwire::kEndGroup) return Wake::kNothing;
    return Wake::kEnd;
}

// Reaps every child that has ended but the client, which is looked at and left a zombie: while
// it is one, its process id, which is its group's, cannot be given to another process. Its end
// is reported once. (A zombie client hides the ones behind it until the guard ends; its own
// group's are then the adapter's to reap.)
void Sweep(pid_t client, bool* ended) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        if (info.si_pid == client) {
            if (!*ended) Send(ReportKind::kEnded, StatusOf(info));
            *ended = true;
            return;
        }
        waitpid(info.si_pid, nullptr, WNOHANG);
    }
}

// Ends the client's group and waits, for a while, until the client has ended; it stays a zombie.
void EndGroup(pid_t client, int signals, bool* ended) {
    kill(-client, SIGKILL);
    // A client that left its group on purpose is still the guard's to end.
    kill(client, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
    for (;;) {
        Sweep(client, ended);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (*ended || left.count() <= 0) return;
        pollfd fd{signals, POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
        signalfd_siginfo caught{};
        while (read(signals, &caught, sizeof caught) == sizeof caught) {
        }
    }
}

} // namespace

bool IsChildGuardCall(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], guardwire::kSwitch) == 0;
}

int RunChildGuard(int argc, char** argv) {
    // argv: program, switch, working folder, client program, its arguments.
    if (argc < 4) return 125;
    if (fcntl(guardwire::kWatchFd, F_GETFD) < 0 || fcntl(guardwire::kReportFd, F_GETFD) < 0)
        return 125;
    // Neither pipe reaches the client: the watch must end when the adapter goes, not when the
    // last of the client's children does.
    fcntl(guardwire::kWatchFd, F_SETFD, FD_CLOEXEC);
    fcntl(guardwire::kReportFd, F_SETFD, FD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD (inherited through exec) would reap the client behind our back.
    std::signal(SIGCHLD, SIG_DFL);
    // What the client's processes leave without a parent comes here to be reaped, not to the
    // adapter, while the guard runs. Not checked: a kernel that refuses it refuses the adapter's
    // same call too, which the adapter's log tells; the guard has no better way to reap them, and
    // they then wait as zombies for a reaper further up.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&watched, signal);
    sigprocmask(SIG_BLOCK, &watched, nullptr);
    const int signals = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        Send(ReportKind::kFailed, errno);
        return 0;
    }

    // An adapter that has gone already (killed while it started the guard) has no session for a
    // client to join: none is started.
    pollfd watch{guardwire::kWatchFd, POLLIN, 0};
    if (poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR)) != 0) return 0;

    // The client's standard input: a pipe that the guard holds open and never writes, so that a
    // client reading it waits, as it would on an idle terminal, instead of meeting its end.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        Send(ReportKind::kFailed, errno);
        return 0;
    }
    pid_t client = 0;
    const int failed = StartClient(argv + 3, argv[2], input[0], &client);
    close(input[0]);
    if (failed != 0) {
        Send(ReportKind::kFailed, failed);
        return 0;
    }
    Send(ReportKind::kStarted, client);

    bool ended = false;
    for (;;) {
        pollfd fds[2] = {{guardwire::kWatchFd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        Wake wake = Wake::kNothing;
        if (fds[0].revents != 0) wake = ReadWatch();
        signalfd_siginfo caught{};
        while (read(signals, &caught, sizeof caught) == sizeof caught) {
            if (caught.ssi_signo != SIGCHLD) wake = Wake::kEnd;
        }
        Sweep(client, &ended);
        if (wake == Wake::kTerminate) kill(-client, SIGTERM);
        if (wake == Wake::kEnd) break;
    }
    EndGroup(client, signals, &ended);
    // The client is not reaped: with the guard's end it goes to the adapter, which reaps it and
    // what is left of its group (or to the system's reaper, when the adapter has gone).
    return 0;
}

} // namespace platform
