// The two synchronisation objects the library's locks and events stand on.
//
// RecursiveMutex behaves as a Windows critical section: the owner may enter again (and its
// try-enter succeeds) and must leave as often as it entered.
//
// Event is a manual- or auto-reset event. Windows lets a handle be closed while another thread
// still waits on it; here the state lives in a shared block that each waiter holds on to, so a
// holder may drop its Event while others wait (they wake on the Set that closing implies, or time
// out) without touching freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class RecursiveMutex {
public:
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    enum class Reset { Manual, Automatic };
    enum class WaitResult { Signalled, TimedOut };

    explicit Event(Reset reset);

    void Set();
    void Clear();
    // milliseconds may be kInfinite.
    WaitResult Wait(std::uint32_t milliseconds);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool signalled = false;
        bool automatic = false;
    };
    std::shared_ptr<State> state_;
};

} // namespace platform
