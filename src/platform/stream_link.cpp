/*
 * Runs a connected socket on a thread of its own. The constructor makes the descriptor
 * non-blocking and starts Run, which polls the socket and an eventfd, passes each block read to
 * the read hook and writes the queue that Send fills under the mutex from any thread. Wake writes
 * the eventfd so that a poll with no time-out sees new bytes or changed flags. Shutdown and the
 * destructor set stopping_, which Run checks before and after every poll; Finish sets a deadline
 * and finishing_, after which Run reads no more and ends once the queue is empty or the deadline
 * has passed.
 */
#include "platform/stream_link.h"

#include "platform/crash_dump.h"
#include "platform/event_fd.h"
#include "platform/log.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Without a wake-up descriptor the thread looks at its flags this often.
constexpr int kPollWithoutWakeMs = 50;
// Written bytes are cut off the front of the queue once they are this many and half of it.
constexpr std::size_t kCompactAt = 64 * 1024;

// Errors that mean only "not now": the read and write paths count them as nothing done, not as the
// link's end.
bool Transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

// Done before the thread starts, so recv and send in Run never wait; if F_GETFL fails the
// descriptor is left as it was.
StreamLink::StreamLink(int fd, Hooks hooks) : fd_(fd), hooks_(std::move(hooks)) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // Without an eventfd Run polls every 50 ms instead of waiting without limit, so flags and
    // queued bytes are still seen.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) LOG_F(ERROR, "A socket's thread has no wake-up descriptor (errno %d)", errno);
    thread_ = std::thread([this] { Run(); });
}

StreamLink::~StreamLink() {
    // A finish under way ends by itself, within its bound.
    if (!finishing_.load(std::memory_order_acquire)) stopping_.store(true, std::memory_order_release);
    // Wake lets a poll waiting without limit return; join then waits for Run, which for a finish
    // means until its queue is empty or its deadline passes.
    Wake();
    thread_.join();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
}

void StreamLink::Wake() { SignalEventFd(wake_); }

void StreamLink::Send(const char* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One append under the lock keeps the bytes of concurrent sends whole and in the order the
        // lock was taken.
        out_.append(data, size);
    }
    Wake();
}

void StreamLink::Shutdown() {
    // Set before the socket is shut down, so that End, which checks stopping_, tells nothing of
    // the failure the shutdown itself causes.
    stopping_.store(true, std::memory_order_release);
    ::shutdown(fd_, SHUT_RDWR);
    Wake();
}

void StreamLink::Finish(std::chrono::milliseconds wait) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The deadline is stored before finishing_ is set, so a thread that sees the flag reads
        // this deadline.
        finishBy_ = std::chrono::steady_clock::now() + wait;
    }
    finishing_.store(true, std::memory_order_release);
    Wake();
}

std::size_t StreamLink::Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first outAt_ bytes of out_ have already gone out.
    return out_.size() - outAt_;
}

void StreamLink::End(const std::string& why) {
    // A stream refused or finished has ended for its owner already.
    if (!quiet_ && !stopping_.load(std::memory_order_acquire) && hooks_.ended) hooks_.ended(why);
}

void StreamLink::Run() {
    UseAltSignalStack();
    const auto buffer = std::make_unique<char[]>(kBlockSize);
    bool reading = true;
    for (;;) {
        if (stopping_.load(std::memory_order_acquire)) return;
        const bool writing = Queued() > 0;
        int timeout = wake_ >= 0 ? -1 : kPollWithoutWakeMs;
        if (finishing_.load(std::memory_order_acquire)) {
            reading = false;
            quiet_ = true;
            std::chrono::steady_clock::time_point by;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                by = finishBy_;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!writing || now >= by) {
                ::shutdown(fd_, SHUT_RDWR);
                return;
            }
            // Rounded up: with 2.3 ms left, 2.3 + 0.999 truncates to 3 ms, not 2, so poll does not
            // return just short of the deadline and spin.
            timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                              by - now + std::chrono::microseconds(999))
                              .count());
        }
        // With neither reading nor writing the socket's events are 0, yet poll still reports
        // POLLERR and POLLHUP.
        pollfd fds[2] = {{fd_, short((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0},
                         {wake_, POLLIN, 0}};
        const int count = wake_ >= 0 ? 2 : 1;
        if (::poll(fds, nfds_t(count), timeout) < 0) {
            if (errno == EINTR) continue;
            End("waiting on the socket failed: " + SystemErrorMessage(errno));
            return;
        }
        // Shutdown or the destructor may be what woke the poll.
        if (stopping_.load(std::memory_order_acquire)) return;
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            // Emptied so that the next poll does not return at once for the same wake-up.
            DrainEventFd(wake_);
        }
        // When POLLHUP comes with POLLIN, the read runs and recv's 0 tells the end; the error
        // branch is taken only with nothing to read.
        const short got = fds[0].revents;
        if ((got & POLLOUT) != 0 && !WriteSome()) return;
        if ((got & POLLIN) != 0) {
            // The peer's last bytes (a disconnect request) come before its end is seen.
            const Read read = ReadSome(buffer.get());
            if (read == Read::kEnded) return;
            // Refused: what is sent still goes out, until the owner finishes or shuts the link.
            if (read == Read::kRefused) {
                reading = false;
                quiet_ = true;
            }
        } else if ((got & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // Gone in both directions (or broken) with nothing left to read.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
            End(error != 0 ? "the connection failed: " + SystemErrorMessage(error)
                           : std::string("the other end closed the connection"));
            return;
        }
    }
}

StreamLink::Read StreamLink::ReadSome(char* buffer) {
    // MSG_DONTWAIT keeps the read from waiting even if the constructor's fcntl failed.
    const ssize_t n = ::recv(fd_, buffer, kBlockSize, MSG_DONTWAIT);
    if (n > 0) return hooks_.read(buffer, std::size_t(n)) ? Read::kGoesOn : Read::kRefused;
    if (n == 0) {
        End("the other end closed the connection");
        return Read::kEnded;
    }
    if (Transient(errno)) return Read::kGoesOn;
    End("reading failed: " + SystemErrorMessage(errno));
    return Read::kEnded;
}

bool StreamLink::WriteSome() {
    int error = 0;
    {
        // Sends never wait (the socket does not block), so holding the lock meanwhile costs a
        // sender at most one system call.
        std::lock_guard<std::mutex> lock(mutex_);
        while (outAt_ < out_.size()) {
            const ssize_t n = ::send(fd_, out_.data() + outAt_, out_.size() - outAt_,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (!Transient(errno)) error = errno;
                break;
            }
            outAt_ += std::size_t(n);
        }
        // Compaction: with 70000 bytes written of 120000, 70000 ≥ 65536 and 140000 ≥ 120000, so
        // they are erased; below 64 KiB nothing moves until the queue empties.
        if (outAt_ == out_.size()) {
            out_.clear();
            outAt_ = 0;
        } else if (outAt_ >= kCompactAt && outAt_ * 2 >= out_.size()) {
            out_.erase(0, outAt_);
            outAt_ = 0;
        }
    }
    if (error != 0) {
        End("writing failed: " + SystemErrorMessage(error));
        return false;
    }
    // Called after the lock is released, so the hook may call Send or Queued.
    if (hooks_.written) hooks_.written(Queued());
    return true;
}

long ReadNow(int fd, char* buffer, std::size_t size, std::string* why) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        // A result of 0 is the peer's end; EINTR retries, and other errors put their text in why.
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        *why = SystemErrorMessage(errno);
        return -2;
    }
}

} // namespace platform
