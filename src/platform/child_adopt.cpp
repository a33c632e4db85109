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

bool EndAdoptedGroup(pid_t group, int ms, int* status) {
    if (group <= 1) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        ForgetGroup(group);
        return false;
    }
    kill(-group, SIGKILL);
    // A leader that left its group on purpose is still ours to end.
    kill(group, SIGKILL);
    // Before the leader's id can be given back: no signal handler may use it after this.
    ForgetGroup(group);
    // A member that ends hands its own children in the group to this process before its end is
    // seen, so the group is reaped to its last member, unless the time runs out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool leaderReaped = false;
    for (;;) {
        int ended = 0;
        pid_t done = waitpid(-group, &ended, WNOHANG);
        if (done < 0 && errno == ECHILD) {
            if (leaderReaped) break;
            // A leader that left its group is reaped by its own id.
            done = waitpid(group, &ended, WNOHANG);
        }
        if (done == group) {
            leaderReaped = true;
            if (status != nullptr) *status = ended;
        }
        if (done < 0 && errno != EINTR) break;
        if (done != 0) continue; // one reaped: there may be more at once
        if (std::chrono::steady_clock::now() >= deadline) break;
        usleep(1000);
    }
    return leaderReaped;
}

} // namespace platform
