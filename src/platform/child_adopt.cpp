#include "platform/child_adopt.h"

#include "platform/child_end.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

int AdoptOrphans() {
    // An ignored SIGCHLD (inherited through exec) would have the kernel reap them at once, and
    // free their ids while their groups may still be signalled.
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) == 0 &&
        (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0)) {
        std::signal(SIGCHLD, SIG_DFL);
    }
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : errno;
}

namespace {

// Whether the process is this process's child, running or a zombie: its id is reserved until it
// is reaped here.
bool IsOwnChild(pid_t pid) {
    siginfo_t info{};
    return pid > 1 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Kills a group whose leader is this process's child, and the leader should it have left the
// group on purpose; forgets it for the signal handlers either way. False when the leader's id
// may be anyone's: nothing is signalled.
bool KillOwnGroup(pid_t group) {
    if (!IsOwnChild(group)) {
        ForgetGroup(group);
        return false;
    }
    kill(-group, SIGKILL);
    kill(group, SIGKILL);
    // Before the leader's id can be given back: no signal handler may use it after this.
    ForgetGroup(group);
    return true;
}

// A group being reaped to its last member.
struct Reaping {
    pid_t group = 0;
    bool leaderReaped = false;
    bool done = false;
};

// Reaps what has ended of the group; true when one was reaped (there may be more at once).
bool ReapSome(Reaping* reaping, int* status) {
    int ended = 0;
    pid_t done = waitpid(-reaping->group, &ended, WNOHANG);
    if (done < 0 && errno == ECHILD && !reaping->leaderReaped) {
        // A leader that left its group is reaped by its own id.
        done = waitpid(reaping->group, &ended, WNOHANG);
    }
    if (done == reaping->group) {
        reaping->leaderReaped = true;
        if (status != nullptr) *status = ended;
    }
    if (done < 0 && errno != EINTR) reaping->done = true;
    return done > 0;
}

// Reaps the groups, each to its last member, for up to ms: a member that ends hands its own
// children in the group to this process before its end is seen.
void ReapGroups(Reaping* groups, int count, int ms, int* clientStatus) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool reaped = false;
        bool left = false;
        for (int i = 0; i < count; ++i) {
            if (groups[i].done) continue;
            reaped = ReapSome(&groups[i], i == 0 ? clientStatus : nullptr) || reaped;
            left = left || !groups[i].done;
        }
        if (!left) return;
        if (reaped) continue;
        if (std::chrono::steady_clock::now() >= deadline) return;
        usleep(1000);
    }
}

} // namespace

bool EndGuardRemains(pid_t guard, pid_t client, int ms, int* status) {
    // First the client's group (whose id is reserved only if the client is our child now), then
    // the guard's, by the id that its zombie holds; neither is signalled again once reaping starts.
    Reaping groups[2];
    int count = 0;
    if (client > 1 && KillOwnGroup(client)) groups[count++] = Reaping{client};
    const bool clientKnown = count == 1;
    if (guard > 1 && IsOwnChild(guard)) {
        kill(-guard, SIGKILL);
        groups[count++] = Reaping{guard};
    }
    // The client's status goes to the first group's reaping only when that group is the client's.
    int clientStatus = 0;
    ReapGroups(groups, count, ms, clientKnown ? &clientStatus : nullptr);
    if (!clientKnown || !groups[0].leaderReaped) return false;
    if (status != nullptr) *status = clientStatus;
    return true;
}

} // namespace platform
