/*
 * Forks children that drop to kStrangerUid before doing anything else, and reports their exit
 * status as the outcome. ConnectAsStranger's child connects, writes and judges how the peer ended
 * the connection; RunAsStranger's child runs a caller's function; StrangerOutcome reaps either
 * kind.
 */
#include "support/stranger.h"

#include <cerrno>

#include <grp.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// In the child, async-signal-safe calls only: the tests' process has threads.
bool BecomeStranger(bool keepFileAccess) {
    // Supplementary groups and group ids go first: once the uid is no longer root, they can no
    // longer be changed.
    if (::setgroups(0, nullptr) != 0) return false;
    if (::setresgid(kStrangerUid, kStrangerUid, kStrangerUid) != 0) return false;
    if (!keepFileAccess) return ::setresuid(kStrangerUid, kStrangerUid, kStrangerUid) == 0;
    // The effective uid is what the peer's credentials show; the saved root lets the file
    // system uid stay root's.
    if (::setresuid(0, kStrangerUid, 0) != 0) return false;
    ::setfsuid(0);
    // setfsuid returns the previous value and changes nothing for an invalid id, so this checks
    // that the file system uid really became 0.
    return ::setfsuid(uid_t(-1)) == 0;
}

[[noreturn]] void RunChild(const sockaddr* address, socklen_t size, const std::string& bytes,
                           StrangerEnd end, bool keepFileAccess) {
    if (!BecomeStranger(keepFileAccess)) ::_exit(kNoIdentity);
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, address, size) != 0) ::_exit(kNotConnected);
    ssize_t written = 0;
    while (written < ssize_t(bytes.size())) {
        // The other end may have closed already: that is an answer, not the child's end.
        const ssize_t n =
            ::send(fd, bytes.data() + written, bytes.size() - size_t(written), MSG_NOSIGNAL);
        if (n <= 0) break;
        written += n;
    }
    if (end == StrangerEnd::CloseAtOnce) {
        ::close(fd);
        ::_exit(kWrote);
    }
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 5000) <= 0) ::_exit(kStillOpen);
    char byte;
    // End of file or a reset counts as closed by the peer; a byte that arrives, or any other read
    // error, counts as still open.
    const ssize_t n = ::read(fd, &byte, 1);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? kClosedByPeer : kStillOpen);
}

} // namespace

std::string NoStrangers() {
    if (::geteuid() != 0) return "only root can connect as another user (uid 65534)";
    return "";
}

pid_t RunAsStranger(int (*body)(void* data), void* data) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(BecomeStranger(false) ? body(data) : kNoIdentity);
    return child;
}

pid_t ConnectAsStranger(const sockaddr* address, socklen_t size, const std::string& bytes,
                        StrangerEnd end, bool keepFileAccess) {
    const pid_t child = ::fork();
    if (child == 0) RunChild(address, size, bytes, end, keepFileAccess);
    return child;
}

int StrangerOutcome(pid_t child, bool wait) {
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(child, &status, wait ? 0 : WNOHANG);
    } while (ended < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is still running; a child ended by a signal gives -1.
    if (ended == 0) return -2;
    if (ended != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace testsupport
