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

} // namespace platform
