#include "adapter/entry/end_watch.h"

#include "platform/log.h"
#include "platform/process_end.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd, the parent is looked at this often.
constexpr int kParentPollMs = 500;

} // namespace

EndWatch::EndWatch(Actions actions, Timing timing) : actions_(std::move(actions)), timing_(timing) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) LOG_F(ERROR, "The end watch has no wake-up descriptor (errno %d)", errno);
    thread_ = std::thread([this] { Run(); });
}

EndWatch::~EndWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    Wake();
    thread_.join();
    for (int fd : {wake_, parentEnd_, peer_}) {
        if (fd >= 0) ::close(fd);
    }
}

void EndWatch::Wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EndWatch::WatchParent(pid_t parent) {
    bool gone = false;
    const int fd = platform::ProcessEndDescriptor(parent, &gone);
    // The parent may have ended between the caller's getppid() and the descriptor: the process
    // was then given to another parent.
    if (gone || ::getppid() != parent) {
        if (fd >= 0) ::close(fd);
        InputEnded("the process that started the adapter has ended");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parentEnd_ = fd;
        parent_ = parent;
    }
    Wake();
}

void EndWatch::WatchPeer(int descriptor) {
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        LOG_F(WARNING, "The end watch cannot watch the client's socket (errno %d)", errno);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (peer_ >= 0) ::close(peer_);
        peer_ = fd;
    }
    Wake();
}

void EndWatch::InputEnded(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inputEnded_) return;
        inputEnded_ = true;
        why_ = why;
        quitPending_ = true;
        cutPending_ = true;
        cutDeadline_ = Clock::now() + timing_.cutGrace;
        leavePending_ = true;
        leaveDeadline_ = Clock::now() + timing_.leaveGrace;
    }
    // Said here, not by the watch's thread: the main thread may end the session first (its own
    // reader saw the same end), and stop the watch before that thread runs again.
    LOG_F(INFO, "The session ends: %s", why.c_str());
    Wake();
}

void EndWatch::InputRead(int endings) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (blocksRead_++ == blocksTaken_) {
            waitingSince_ = Clock::now();
            waitingCpu_ = MainThreadCpu();
        }
        if (endings <= 0) return;
        if (!EndingWaits()) {
            // The grace runs from when input began to wait: what waited before the ending
            // request has shown already whether the main thread takes input. The busy limit
            // runs from the request.
            endingSince_ = Clock::now();
            endingDeadline_ = waitingSince_ + timing_.answerGrace;
            endingCpu_ = waitingCpu_;
        }
        endingBlock_ = blocksRead_;
    }
    Wake();
}

std::int64_t EndWatch::MainThreadCpu() const {
    return actions_.mainThreadCpu ? actions_.mainThreadCpu() : 0;
}

void EndWatch::InputTaken() {
    std::lock_guard<std::mutex> lock(mutex_);
    // What is left has waited from now on for a main thread that has just taken input; with
    // nothing left, the next read starts the count (the thread's CPU clock is a system call).
    if (++blocksTaken_ == blocksRead_) return;
    waitingSince_ = Clock::now();
    waitingCpu_ = MainThreadCpu();
}

int EndWatch::NextTimeout(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    if (EndingWaits()) next = std::min(next, endingDeadline_);
    if (cutPending_) next = std::min(next, cutDeadline_);
    if (leavePending_) next = std::min(next, leaveDeadline_);
    int ms = -1;
    if (next != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        ms = static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
    }
    if (parentEnd_ < 0 && parent_ != 0 && (ms < 0 || ms > kParentPollMs)) ms = kParentPollMs;
    return ms;
}

void EndWatch::Run() {
    for (;;) {
        pollfd fds[3] = {{wake_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLRDHUP, 0}};
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            fds[1].fd = parentEnd_;
            fds[2].fd = peer_;
            timeout = NextTimeout(Clock::now());
        }
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            LOG_F(ERROR, "The end watch cannot wait (errno %d)", errno);
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        bool parentGone = fds[1].fd >= 0 && fds[1].revents != 0;
        bool cut = false;
        bool quit = false;
        bool leave = false;
        std::string why;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            if (parentEnd_ < 0 && parent_ != 0 && ::getppid() != parent_) parentGone = true;
            if (parentGone) {
                if (parentEnd_ >= 0) ::close(parentEnd_);
                parentEnd_ = -1;
                parent_ = 0;
            }
        }
        const bool peerGone = fds[2].fd >= 0 && fds[2].revents != 0;
        if (peerGone) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (peer_ >= 0) ::close(peer_);
            peer_ = -1;
        }
        if (parentGone) InputEnded("the process that started the adapter has ended");
        if (peerGone) InputEnded("the DAP client's connection has ended");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const Clock::time_point now = Clock::now();
            if (quitPending_) {
                quitPending_ = false;
                quit = true;
            }
            if (cutPending_ && now >= cutDeadline_) {
                cutPending_ = false;
                cut = true;
                why = why_ + ", and the adapter has not ended yet";
            }
            if (EndingWaits() && now >= endingDeadline_) {
                // A main thread that ran for a twentieth of the grace or more is working (on a
                // busy machine it gets a small share of a processor), not stuck on the server,
                // which costs it next to nothing: it is given another grace, within the busy
                // limit.
                const std::int64_t cpu = MainThreadCpu();
                const auto ran = std::chrono::nanoseconds(cpu - endingCpu_);
                if (ran * 20 >= timing_.answerGrace &&
                    now + timing_.answerGrace <= endingSince_ + timing_.busyLimit) {
                    endingDeadline_ = now + timing_.answerGrace;
                    endingCpu_ = cpu;
                } else {
                    endingBlock_ = blocksTaken_; // cut once: the main thread gets to it now
                    if (!cut) why = "an ending request has waited for the main thread";
                    cut = true;
                }
            }
            if (leavePending_ && now >= leaveDeadline_) {
                leavePending_ = false;
                leave = true;
            }
        }
        if (quit && actions_.quit) actions_.quit();
        if (cut) {
            LOG_F(WARNING, "The session ends now: %s; the server connections are cut", why.c_str());
            if (actions_.cut) actions_.cut();
        }
        if (leave) {
            LOG_F(WARNING, "The adapter did not end within %lld ms of its end; it leaves now",
                  static_cast<long long>(timing_.leaveGrace.count()));
            if (actions_.leave) actions_.leave();
        }
    }
}
