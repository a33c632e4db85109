#include "platform/child_guard.h"

#include "platform/child_guard_wire.h"
#include "platform/namespace_pid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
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
// What one wake takes at most from each of the client's streams once the guard drains them: a
// client that writes without pause cannot keep the guard from its signals and its deadline.
constexpr std::size_t kDrainBytes = 64 * 1024;

// The guard is the first process of a PID namespace of its own (process 1 there): everything
// the client starts is in that namespace, ends when the guard ends, and is the guard's to reap.
bool gContained = false;
// In a user namespace of its own, where its capabilities were lent (guardwire::kInUserNamespace).
bool gLent = false;
// How many more copies of the client the guard may fork for one whose id here is its id outside.
constexpr int kMatchAttempts = 3;
// The signals and the size of the kernel's signal set and of its struct sigaction, for
// rt_sigaction (all zeros is SIG_DFL with no flags and an empty mask, whatever the layout).
constexpr int kLastSignal = 64;
constexpr long kKernelSigsetBytes = 8;
constexpr int kSigactionWords = 8;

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

// The paths an exec of program tries, in order, as posix_spawnp's search does: the program itself
// when it names a path, else each folder of PATH (the system's default without one). Made before
// the fork, so that the child allocates nothing.
std::vector<std::string> Candidates(const char* program) {
    if (std::strchr(program, '/') != nullptr) return {program};
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', from);
        std::string folder = folders.substr(from, colon - from);
        // An empty entry is the working folder.
        candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return candidates;
}

// Every signal at its default action, as a program started anew has them: not the guard's own
// ignored SIGPIPE, nor a signal ignored since before the adapter (glibc's posix_spawn leaves its
// own two, 32 and 33, ignored, as the guard's start without a namespace did). Through the
// kernel's own call, since the C library refuses to touch those two.
void DefaultEverySignal() {
    for (int signal = 1; signal <= kLastSignal; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        const unsigned long defaults[kSigactionWords] = {};
        syscall(SYS_rt_sigaction, signal, defaults, nullptr, kKernelSigsetBytes);
    }
}

// In the child, before its exec: 0, or the errno that stops the start.
int PrepareClient(pid_t guard, const char* folder, int input) {
    // The client ends with the guard, however the guard ends (SIGKILL too, or together with the
    // adapter), with no code of ours left to end it. Kept across exec; a guard that has already
    // gone would not send it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return errno;
    if (getppid() != guard) return ESRCH;
    if (setpgid(0, 0) != 0) return errno;
    if (dup2(input, 0) < 0) return errno;
    if (folder[0] != '\0' && chdir(folder) != 0) return errno;
    // What the guard's start lent it stays the guard's (and is soon given up there too).
    if (gLent) GiveUpCapabilities();
    DefaultEverySignal();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    return 0;
}

// Closes both ends of a pipe that has them.
void ClosePipe(int ends[2]) {
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) close(ends[i]);
        ends[i] = -1;
    }
}

// A copy of the guard that becomes the client once it is told to: its number here, the adapter's
// number for it (0 where /proc does not tell), and the guard's ends of its two pipes: the copy's
// failure comes back on one, which its exec closes; the guard's word that it may run the client
// goes on the other.
struct Copy {
    pid_t inner = -1;
    pid_t outer = 0;
    int go = -1;
    int failure = -1;
};

// Forks a copy that prepares the client's start, waits for the guard's word, and runs the client
// (argv[0] looked for in candidates); 0 or the errno of the fork. It holds nothing but the guard's
// descriptors, which are all close-on-exec but 0, 1 and 2.
int ForkCopy(char** argv, const std::vector<std::string>& candidates, const char* folder, int input,
             Copy* copy) {
    int failure[2] = {-1, -1};
    int go[2] = {-1, -1};
    if (pipe2(failure, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
        const int error = errno;
        ClosePipe(failure);
        ClosePipe(go);
        return error;
    }
    const pid_t guard = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        ClosePipe(failure);
        ClosePipe(go);
        return error;
    }
    if (child == 0) {
        close(go[1]);
        int error = PrepareClient(guard, folder, input);
        char word = 0;
        ssize_t got = 0;
        while (error == 0 && (got = read(go[0], &word, 1)) < 0 && errno == EINTR) {
        }
        // No word: the guard has gone (its parent-death signal ends this copy too), or has taken
        // another copy.
        if (error == 0 && got != 1) _exit(127);
        if (error == 0) {
            // A bare name is looked up in PATH, as a shell would, and a file that is no program
            // is refused, not handed to a shell.
            bool denied = false;
            bool stopped = false;
            error = ENOENT;
            for (std::size_t i = 0; i < candidates.size() && !stopped; ++i) {
                execve(candidates[i].c_str(), argv, environ);
                error = errno;
                // A place where no such program is: the next one is tried.
                if (error == EACCES) denied = true;
                stopped = error != EACCES && error != ENOENT && error != ENOTDIR &&
                          error != ESTALE && error != ENODEV && error != ETIMEDOUT;
            }
            if (!stopped && denied) error = EACCES;
        }
        while (write(failure[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    close(failure[1]);
    close(go[0]);
    copy->inner = child;
    copy->outer = gContained ? OuterPidOfChild(child) : child;
    copy->go = go[1];
    copy->failure = failure[0];
    return 0;
}

// A copy not taken ends without running anything once its pipe ends, and is reaped as the
// client's orphans are.
void Dismiss(Copy* copy) {
    close(copy->go);
    close(copy->failure);
    *copy = Copy{};
}

// In a namespace, the client's id here is its id outside where the guard can make it so: it sets
// its namespace's next id to the one the system gave outside last (the latest copy's) and forks
// another copy, which takes the next id both here and outside unless some other process of the
// system took that one meanwhile; a few tries. Failing that, the first copy stays the client: the
// start made the guard's own id outside its id here, which nothing else can have while the guard
// lives. The client's children take the ids that follow its own here, so they are set to follow
// the latest id given outside. Whatever the guard was lent to set ids is given up then.
void ChooseCopy(char** argv, const std::vector<std::string>& candidates, const char* folder,
                int input, Copy* client) {
    pid_t latest = client->outer;
    for (int attempt = 0; attempt < kMatchAttempts && latest > 0 && client->inner != client->outer;
         ++attempt) {
        Copy other;
        if (!SetNextPid(latest + 1) || ForkCopy(argv, candidates, folder, input, &other) != 0)
            break;
        if (other.outer > 0) latest = other.outer;
        if (other.inner == other.outer) {
            Dismiss(client);
            *client = other;
        } else {
            Dismiss(&other);
        }
    }
    if (client->inner != client->outer && latest > 0) SetNextPid(latest + 1);
    if (gLent) GiveUpCapabilities();
}

// Starts the client as the leader of a new group, its standard input the read end of input,
// with the signal state of a freshly started program and the guard's end as its own. 0 or the
// errno of the failed start. Its program runs only once its id has been reported (kForked): a
// guard killed at any moment of the start leaves no client whose id the adapter does not know.
// *client is its number here, *reported the adapter's.
int StartClient(char** argv, const char* folder, int input, pid_t* client, pid_t* reported) {
    const std::vector<std::string> candidates = Candidates(argv[0]);
    Copy copy;
    if (const int error = ForkCopy(argv, candidates, folder, input, &copy); error != 0)
        return error;
    if (gContained) ChooseCopy(argv, candidates, folder, input, &copy);
    const pid_t outer = copy.outer > 0 ? copy.outer : copy.inner;
    Send(ReportKind::kForked, outer);
    // Also from here, so that the group exists before any signal is sent to it.
    setpgid(copy.inner, copy.inner);
    const char word = 'G';
    while (write(copy.go, &word, 1) < 0 && errno == EINTR) {
    }
    close(copy.go);
    int error = 0;
    ssize_t got;
    while ((got = read(copy.failure, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(copy.failure);
    if (got == static_cast<ssize_t>(sizeof error)) {
        // It never ran anything, and is reaped at once.
        while (waitpid(copy.inner, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error != 0 ? error : EINVAL;
    }
    *client = copy.inner;
    *reported = outer;
    return 0;
}

// What the watch pipe said: the adapter's word, or its end (the adapter gone, however).
enum class Wake { kNothing, kTerminate, kEnd, kGone };

Wake ReadWatch() {
    char byte = 0;
    const ssize_t got = read(guardwire::kWatchFd, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Wake::kNothing;
    if (got == 1 && byte == guardwire::kTerminateGroup) return Wake::kTerminate;
    if (got == 1 && byte == guardwire::kEndGroup) return Wake::kEnd;
    if (got == 1) return Wake::kNothing;
    return Wake::kGone;
}

// Reaps every child that has ended; its end is reported once. Without a namespace the client is
// looked at and left a zombie: while it is one, its process id, which is its group's, cannot be
// given to another process. (A zombie client hides the ones behind it until the guard ends; its
// own group's are then the adapter's to reap.) In a namespace nothing is ever signalled by the
// client's id, and it is reaped too.
void Sweep(pid_t client, bool* ended) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        if (info.si_pid == client) {
            if (!*ended) Send(ReportKind::kEnded, StatusOf(info));
            *ended = true;
            if (!gContained) return;
        }
        waitpid(info.si_pid, nullptr, WNOHANG);
    }
}

// Takes and drops what the client wrote to a stream that no one else reads now, a block at a
// time; -1 once the stream has nothing more to give.
void Drain(int* fd) {
    static char dropped[kDrainBytes];
    for (;;) {
        const ssize_t got = read(*fd, dropped, sizeof dropped);
        if (got > 0 || (got < 0 && errno == EAGAIN)) return;
        if (got < 0 && errno == EINTR) continue;
        *fd = -1;
        return;
    }
}

int MsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Every process that may be the client's. In a namespace: every process there but the guard,
// daemons and processes that left the client's group included. Else its group, the client should
// it have left that group on purpose, and the guard's own group, which a client may join (no
// other process is there); the guard's own signal comes back to it, and is known by its sender.
void SignalAll(pid_t client, bool ownGroup, int signal) {
    if (gContained) {
        kill(-1, signal);
        return;
    }
    kill(-client, signal);
    kill(client, signal);
    if (ownGroup) kill(0, signal);
}

// Ends the client's group (in a namespace, everything there) and waits, for a while, until the
// client has ended; without a namespace it stays a zombie.
void EndGroup(pid_t client, int signals, bool* ended) {
    if (gContained) {
        kill(-1, SIGKILL);
    } else {
        kill(-client, SIGKILL);
        // A client that left its group on purpose is still the guard's to end.
        kill(client, SIGKILL);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
    for (;;) {
        Sweep(client, ended);
        const int left = MsUntil(deadline);
        if (*ended || left <= 0) return;
        pollfd fd{signals, POLLIN, 0};
        poll(&fd, 1, left);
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
    // argv: program, switch, how it was started, working folder, client program, its arguments.
    if (argc < 5) return 125;
    for (const int fd : {guardwire::kWatchFd, guardwire::kReportFd, guardwire::kOutputFd,
                         guardwire::kErrorFd}) {
        if (fcntl(fd, F_GETFD) < 0) return 125;
        // None of them reaches the client: the watch must end when the adapter goes, not when
        // the last of the client's children does, and the client's streams must end when its
        // last writer goes.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Drained only when no one else reads them; never waited on.
    for (const int fd : {guardwire::kOutputFd, guardwire::kErrorFd})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The adapter starts it as process 1 of a PID namespace of its own where the system allows
    // one; no other guard is ever process 1 (its parent, the adapter, is not in that namespace).
    gContained = getpid() == 1;
    gLent = gContained && std::strcmp(argv[2], guardwire::kInUserNamespace) == 0;
    std::signal(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD (inherited through exec) would reap the client behind our back.
    std::signal(SIGCHLD, SIG_DFL);
    // What the client's processes leave without a parent comes here to be reaped, not to the
    // adapter, while the guard runs. In a namespace the kernel sees to that (the first process
    // reaps every orphan there); else it is asked for. Not checked: a kernel that refuses it
    // refuses the adapter's same call too, which the adapter's log tells; the guard has no better
    // way to reap them, and they then wait as zombies for a reaper further up.
    if (!gContained) prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // The guard's own group is ended with the client's, so it must hold nothing but the guard and
    // what the client puts there. The adapter starts the guard as that group's leader; a guard
    // started otherwise makes itself one, or leaves every group but the client's alone. (As
    // process 1 the guard ignores every signal that it does not take through the signalfd below,
    // and any SIGKILL from within its namespace, its own included.)
    const pid_t self = getpid();
    if (getpgrp() != self) setpgid(0, 0);
    const bool ownGroup = getpgrp() == self;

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
    pid_t reported = 0;
    const int failed = StartClient(argv + 4, argv[3], input[0], &client, &reported);
    close(input[0]);
    if (failed != 0) {
        Send(ReportKind::kFailed, failed);
        return 0;
    }
    Send(ReportKind::kStarted, reported);

    bool ended = false;
    bool terminating = false;
    bool watching = true; // until the watch pipe ends
    // The client's streams, once the guard is their only reader.
    int streams[2] = {-1, -1};
    auto graceEnd = std::chrono::steady_clock::time_point::max();
    for (;;) {
        pollfd fds[4] = {{watching ? guardwire::kWatchFd : -1, POLLIN, 0},
                         {signals, POLLIN, 0},
                         {streams[0], POLLIN, 0},
                         {streams[1], POLLIN, 0}};
        if (poll(fds, 4, terminating ? MsUntil(graceEnd) : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[2 + i].revents != 0) Drain(&streams[i]);
        }
        Wake wake = Wake::kNothing;
        if (fds[0].revents != 0) wake = ReadWatch();
        bool signalled = false;
        signalfd_siginfo caught{};
        while (read(signals, &caught, sizeof caught) == sizeof caught) {
            const bool own = static_cast<pid_t>(caught.ssi_pid) == self;
            if (caught.ssi_signo != SIGCHLD && !own) signalled = true;
        }
        Sweep(client, &ended);
        if (wake == Wake::kTerminate && !terminating) {
            SignalAll(client, ownGroup, SIGTERM);
            terminating = true;
            graceEnd = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(guardwire::kTerminateGraceMs);
        }
        if (wake == Wake::kGone) {
            watching = false;
            // The adapter reads the client's streams no more (it has gone, or let this client
            // go): whatever the client writes while it tidies up is taken here.
            streams[0] = guardwire::kOutputFd;
            streams[1] = guardwire::kErrorFd;
        }
        // Once asked to end, the client has its grace whatever the adapter does meanwhile: an
        // editor ends the adapter right after the answer (VS Code signals it, nvim-dap closes
        // its input), and the adapter's end, as its last word, would cut the grace short. A
        // signal to the guard itself still ends everything now.
        if (signalled || ((wake == Wake::kEnd || wake == Wake::kGone) && !terminating)) break;
        // Asked to end, the client has, or has had its time: the rest is ended now.
        if (terminating && (ended || std::chrono::steady_clock::now() >= graceEnd)) break;
    }
    EndGroup(client, signals, &ended);
    // Without a namespace the client is not reaped: with the guard's end it goes to the adapter,
    // which reaps it and what is left of its group (or to the system's reaper, when the adapter
    // has gone). Whatever of the client's joined this group ends with the guard, in one signal
    // that nothing in the group can outrun; the adapter sees the guard's end as always. In a
    // namespace that signal leaves the guard standing (process 1), which then exits, and the
    // kernel ends and reaps whatever is left there before the adapter sees the guard's end.
    if (ownGroup) kill(0, SIGKILL);
    return 0;
}

} // namespace platform
