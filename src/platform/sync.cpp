#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

Event::Event(Reset reset) : state_(std::make_shared<State>()) {
    state_->automatic = reset == Reset::Automatic;
}

void Event::Set() {
    std::shared_ptr<State> s = state_;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->signalled = true;
    }
    if (s->automatic)
        s->changed.notify_one();
    else
        s->changed.notify_all();
}

void Event::Clear() {
    std::shared_ptr<State> s = state_;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->signalled = false;
}

Event::WaitResult Event::Wait(std::uint32_t milliseconds) {
    std::shared_ptr<State> s = state_; // keeps the state alive if the owner goes away meanwhile
    std::unique_lock<std::mutex> lock(s->mutex);
    const auto ready = [&s] { return s->signalled; };
    if (milliseconds == kInfinite) {
        s->changed.wait(lock, ready);
    } else if (!s->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WaitResult::TimedOut;
    }
    if (s->automatic) s->signalled = false;
    return WaitResult::Signalled;
}

void Beacon::Signal() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    // The same holds for the waiters in poll(), woken through the descriptor (a full counter
    // already wakes every one of them).
    if (pollers_.load(std::memory_order_seq_cst) != 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.load(), &one, sizeof one);
    }
    // Either this load sees the waiter that registered before its look at the count, or that look
    // sees the new count. Taking the lock puts the notification after a registered waiter has
    // either gone to sleep or re-read the count under it.
    if (waiters_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    moved_.notify_all();
}

Beacon::~Beacon() {
    const int wake = wake_.load();
    if (wake >= 0) ::close(wake);
}

bool Beacon::WaitPastOrHangup(std::uint64_t seen, std::uint32_t milliseconds, int socket) {
    return WaitPastOrPolled(seen, milliseconds, socket, POLLRDHUP);
}

bool Beacon::WaitPastOrReadable(std::uint64_t seen, std::uint32_t milliseconds, int socket) {
    return WaitPastOrPolled(seen, milliseconds, socket, POLLIN | POLLRDHUP);
}

bool Beacon::WaitPastOrPolled(std::uint64_t seen, std::uint32_t milliseconds, int socket,
                              short events) {
    if (wake_.load() < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wake_.load() < 0) wake_.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    }
    const int wake = wake_.load();
    // Without a descriptor to wake it, the wait watches the count alone.
    if (wake < 0) return WaitPast(seen, milliseconds);
    // As with the condition's waiters: either Signal sees this poller, or the look below sees
    // its count.
    pollers_.fetch_add(1, std::memory_order_seq_cst);
    bool moved = Count() != seen;
    if (!moved) {
        pollfd watched[2] = {{wake, POLLIN, 0}, {socket, events, 0}};
        const int timeout =
            milliseconds == kInfinite ? -1 : int(std::min<std::uint32_t>(milliseconds, INT_MAX));
        ::poll(watched, 2, timeout);
        moved = Count() != seen;
    }
    // The last poller out empties the descriptor: one that drained it while others still slept
    // could take their wake. (A poller that comes in meanwhile may wake once for nothing; a wake
    // is missed only in that instant, and then the step's limit ends its wait.)
    if (pollers_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake, &drained, sizeof drained);
    }
    return moved;
}

bool Beacon::WaitPast(std::uint64_t seen, std::uint32_t milliseconds) {
    if (Count() != seen) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    const auto moved = [&] { return Count() != seen; };
    bool result;
    if (milliseconds == kInfinite) {
        moved_.wait(lock, moved);
        result = true;
    } else {
        result = moved_.wait_for(lock, std::chrono::milliseconds(milliseconds), moved);
    }
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

} // namespace platform
