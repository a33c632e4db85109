/*
 * Runs the accept loop on its own thread and passes the owner's connections to the caller's
 * thread. Run polls the wake eventfd and the listeners. DrainAll accepts from each listener in
 * turns of kTurn, and Sort asks whose each connection is for a whole turn at once. Hand queues the
 * owner's connections under mutex_ and signals waiting_. Take empties that queue on the caller's
 * thread and signals wake_ when it frees room. RefuseAll sets refuseAll_, which Sort and Hand read
 * under the same lock. The destructor joins the thread before closing anything it polls.
 */
#include "adapter/dap/listener_thread.h"

#include "platform/accept_next.h"
#include "platform/event_fd.h"
#include "platform/log.h"
#include "platform/peer_identity.h"
#include "platform/system_error.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

tListenerThread::tListenerThread(std::vector<int> listening, uid_t owner, Refuse refuse)
    : listening_(std::move(listening)),
      owner_(owner),
      refuse_(std::move(refuse)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      waiting_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

tListenerThread::~tListenerThread() {
    // The flag is set before the wake-up, so the woken thread sees it at the loop's test, or at
    // the check DrainAll makes after each accept.
    stopping_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        platform::SignalEventFd(wake_);
        thread_.join();
    }
    // No thread runs by this point, so the queue is read without the lock.
    for (const Connection& waiting : queue_)
        platform::CloseUnread(waiting.fd);
    for (const int fd : {wake_, waiting_}) {
        if (fd >= 0) ::close(fd);
    }
}

int tListenerThread::Start() {
    if (wake_ < 0 || waiting_ < 0) return EMFILE;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& failure) {
        // std::thread reports its failure as std::system_error; a code of 0 still yields a nonzero
        // errno, EAGAIN.
        return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
    }
    return 0;
}

std::vector<tListenerThread::Connection> tListenerThread::Take(std::size_t most, bool* more) {
    // Emptied first: a connection handed on after this signals again.
    platform::DrainEventFd(waiting_);
    std::vector<Connection> taken;
    const std::lock_guard<std::mutex> lock(mutex_);
    while (!queue_.empty() && taken.size() < most) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    *more = !queue_.empty();
    // Connections left behind keep Waiting() readable, since it was drained above.
    if (*more) platform::SignalEventFd(waiting_);
    // The thread takes connections again.
    if (waitingForRoom_ && queue_.size() < kMostWaiting) {
        // Run left the listeners out of its poll while the queue was full; the signal on wake_
        // makes it poll them again and find room.
        waitingForRoom_ = false;
        platform::SignalEventFd(wake_);
    }
    return taken;
}

void tListenerThread::RefuseAll(const std::string& why) {
    std::deque<Connection> waiting;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the same lock that Hand takes, so no connection enters the queue after the
        // swap below.
        refuseAll_ = true;
        refuseWhy_ = why;
        waiting.swap(queue_);
        if (waitingForRoom_) {
            waitingForRoom_ = false;
            platform::SignalEventFd(wake_);
        }
    }
    platform::DrainEventFd(waiting_);
    // The refusals and closes run outside the lock, as in Sort and Hand.
    for (const Connection& connection : waiting) {
        refuse_("Refused the DAP connection from " + connection.peer + ": " + why);
        platform::CloseUnread(connection.fd);
    }
}

void tListenerThread::Run() {
    // One question socket to the kernel's table for the thread's whole life.
    platform::PeerCheck check;
    local_.assign(listening_.size(), sockaddr_storage{});
    for (std::size_t i = 0; i < listening_.size(); ++i) {
        socklen_t size = sizeof local_[i];
        ::getsockname(listening_[i], reinterpret_cast<sockaddr*>(&local_[i]), &size);
    }
    std::vector<pollfd> fds(1 + listening_.size());
    bool resting = false;
    while (!stopping_.load(std::memory_order_acquire)) {
        // Full of the owner's connections: the rest wait in the kernel's queue until the main
        // thread has taken some (it wakes this thread then).
        const bool full = Full();
        fds[0] = {wake_, POLLIN, 0};
        for (std::size_t i = 0; i < listening_.size(); ++i)
            fds[1 + i] = {resting || full ? -1 : listening_[i], POLLIN, 0};
        const int ready = ::poll(fds.data(), fds.size(),
                                 resting ? static_cast<int>(kRest.count()) : -1);
        if (ready < 0 && errno != EINTR) {
            // Out of memory for the wait itself: as short of resources as accept can be.
            Rest(errno);
            resting = true;
            continue;
        }
        if (ready <= 0) {
            // The rest is over (or a signal came): each listener is asked again.
            resting = false;
            continue;
        }
        if (fds[0].revents != 0) platform::DrainEventFd(wake_);
        // A failed accept makes DrainAll return false. The next poll then watches only wake_ for
        // kRest, its timeout sets resting back to false, and the listeners are asked again.
        if (!resting && !full) resting = !DrainAll(check);
    }
}

bool tListenerThread::DrainAll(platform::PeerCheck& check) {
    std::vector<bool> empty(listening_.size(), false);
    std::vector<int> taken;
    std::vector<sockaddr_storage> peers;
    // Rounds take at most kTurn from each listener and repeat while any has more. For example,
    // with 40 on one listener and 3 on the other, the first round takes 16 and 3, the next 16 and
    // the last 8.
    for (bool left = true; left;) {
        left = false;
        for (std::size_t i = 0; i < listening_.size(); ++i) {
            if (empty[i]) continue;
            taken.clear();
            peers.clear();
            int error = 0;
            while (taken.size() < std::size_t(kTurn) && !empty[i] && error == 0) {
                if (stopping_.load(std::memory_order_acquire)) break;
                sockaddr_storage peer{};
                const platform::Accepted next = platform::AcceptNext(listening_[i], &peer);
                error = next.error;
                empty[i] = !next.more;
                // Taken (before anything can fail), or lost before it was taken: either counts.
                if (next.fd < 0) continue;
                // A taken connection ends a spell of failures, so a later failure may log again.
                toldRest_ = false;
                taken.push_back(next.fd);
                peers.push_back(peer);
            }
            // Called even when stopping or failing, so the connections already taken are handed on
            // or closed.
            Sort(i, taken, peers, check);
            if (stopping_.load(std::memory_order_acquire)) return true;
            if (error != 0) {
                Rest(error);
                return false;
            }
            if (Full()) return true;
            left = left || !empty[i];
        }
    }
    return true;
}

void tListenerThread::Sort(std::size_t listener, const std::vector<int>& taken,
                           const std::vector<sockaddr_storage>& peers, platform::PeerCheck& check) {
    if (taken.empty()) return;
    const sockaddr_storage& local = local_[listener];
    const bool tcp = local.ss_family == AF_INET || local.ss_family == AF_INET6;
    const auto name = [&](std::size_t i) {
        // A TCP peer is named from the address accept gave; any other peer is named from its
        // descriptor.
        return tcp ? platform::PeerName(peers[i]) : platform::PeerName(taken[i]);
    };
    std::string refuseAll;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock, so the whole turn is judged by one state of RefuseAll.
        if (refuseAll_) refuseAll = refuseWhy_;
    }
    std::vector<bool> owned(taken.size(), false);
    std::vector<std::string> causes(taken.size());
    if (refuseAll.empty()) {
        if (tcp) {
            // One exchange with the socket table covers the whole turn; a Unix-domain connection
            // is checked on its own descriptor.
            check.AreOwner(local, taken, peers, owner_, &owned, &causes);
        } else {
            for (std::size_t i = 0; i < taken.size(); ++i)
                owned[i] = check.IsOwner(taken[i], owner_, &causes[i]);
        }
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (owned[i]) {
            Hand(taken[i], name(i));
            continue;
        }
        // Under refuse-all, owned stays false for every connection, so each one is refused with
        // RefuseAll's reason and its peer's name.
        refuse_(refuseAll.empty() ? "Refused a DAP connection: " + causes[i]
                                  : "Refused the DAP connection from " + name(i) + ": " +
                                        refuseAll);
        platform::CloseUnread(taken[i]);
    }
}

void tListenerThread::Hand(int fd, std::string peer) {
    std::string refusal;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Checked again, because RefuseAll can run between Sort's check and this lock.
        if (refuseAll_) {
            refusal = "Refused the DAP connection from " + peer + ": " + refuseWhy_;
        } else {
            queue_.push_back({fd, std::move(peer)});
            // Signalled only when the queue goes from empty to one; Take signals again when it
            // leaves connections behind.
            if (queue_.size() == 1) platform::SignalEventFd(waiting_);
        }
    }
    if (refusal.empty()) return;
    refuse_(refusal);
    platform::CloseUnread(fd);
}

bool tListenerThread::Full() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Recorded so that Take knows to wake the thread once it makes room.
    waitingForRoom_ = queue_.size() >= kMostWaiting;
    return waitingForRoom_;
}

void tListenerThread::Rest(int cause) {
    // This only logs; Run does the resting by leaving the listeners out of its poll.
    const auto now = std::chrono::steady_clock::now();
    // Once for each spell, and a spell a minute at most.
    if (toldRest_ || (lastTold_ != std::chrono::steady_clock::time_point{} &&
                      now - lastTold_ < kQuietPeriod))
        return;
    // lastTold_ at its default means nothing has been logged yet, so the first spell always logs.
    toldRest_ = true;
    lastTold_ = now;
    LOG_F(WARNING,
          "The connections to the DAP listener wait: none can be taken now (%s); tried again "
          "every %lld ms",
          platform::SystemErrorMessage(cause).c_str(), static_cast<long long>(kRest.count()));
}
