#include "platform/sync.h"

#include <chrono>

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
    if (s->automatic)
        s->signalled = false;
    return WaitResult::Signalled;
}

void Beacon::Signal() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    // Either this load sees the waiter that registered before its look at the count, or that look
    // sees the new count. Taking the lock puts the notification after a registered waiter has
    // either gone to sleep or re-read the count under it.
    if (waiters_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    moved_.notify_all();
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
