// Connections made by another user than the one the tests run as: a forked child that takes the
// user id kStrangerUid (nobody) and connects. Only root can become another user, so the tests
// that need one are skipped, saying why, elsewhere.
#pragma once

#include <string>

#include <sys/socket.h>
#include <sys/types.h>

namespace testsupport {

constexpr uid_t kStrangerUid = 65534;

// Empty when strangers can be made here, else why not (for GTEST_SKIP).
std::string NoStrangers();

enum class StrangerEnd {
    WaitForClose, // keep the connection and wait up to 5 s for the other end to close it
    CloseAtOnce,  // close the connection at once, after writing
};

// What the child saw; its exit status.
enum StrangerResult {
    kClosedByPeer = 0, // the other end closed the connection without answering a byte
    kStillOpen = 1,    // open after 5 s, or bytes came back
    kNotConnected = 2,
    kNoIdentity = 3, // the child could not become the stranger
    kWrote = 4,      // CloseAtOnce: connected, wrote and closed
};

// Forks the child: it becomes the stranger, connects to address, writes bytes and ends as `end`
// says. For a Unix-domain socket in a folder only root may enter, keepFileAccess leaves the child
// root's access to files while the peer sees the stranger's effective uid.
pid_t ConnectAsStranger(const sockaddr* address, socklen_t size, const std::string& bytes,
                        StrangerEnd end, bool keepFileAccess = false);

// Forks a child that becomes the stranger and returns body(data) as its exit status (kNoIdentity
// when it cannot become the stranger). body may make async-signal-safe calls only: the tests'
// process has threads.
pid_t RunAsStranger(int (*body)(void* data), void* data);

// The child's StrangerResult once it has ended (-1 when it ended otherwise); checks without
// waiting when wait is false (-2: still running).
int StrangerOutcome(pid_t child, bool wait);

} // namespace testsupport
