#include "platform/child_guard.h"

#include "platform/child_guard_wire.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

using guardwire::Report;
using guardwire::ReportKind;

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
        if (!ended) {
            // Looked at, not reaped: while the client stays a zombie its process id, which is
            // its group's, cannot be given to another process.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(client), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == client) {
                ended = true;
                Send(ReportKind::kEnded, StatusOf(info));
            }
        }
        if (wake == Wake::kTerminate) kill(-client, SIGTERM);
        if (wake == Wake::kEnd) break;
    }
    kill(-client, SIGKILL);
    int status = 0;
    while (waitpid(client, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) Send(ReportKind::kEnded, status);
    return 0;
}

} // namespace platform
