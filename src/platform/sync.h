// The two synchronisation objects the library's locks and events stand on.
//
// RecursiveMutex behaves as a Windows critical section: the owner may enter again (and its
// try-enter succeeds) and must leave as often as it entered.
//
// Event is a manual- or auto-reset event. Windows lets a handle be closed while another thread
// still waits on it; here the state lives in a shared block that each waiter holds on to, so a
// holder may drop its Event while others wait (they wake on the Set that closing implies, or time
// out) without touching freed memory.
//
// Beacon counts happenings that other threads wait for. A waiter notes the count, looks at what
// it waits for, and only then waits for the count to move on: a happening between its look and
// its wait still ends the wait, and every waiter sees every happening (an event's automatic reset
// would hand one Set to one waiter). Signalling while nobody waits is one atomic addition.
#pragma once

#include <atomic>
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

class Beacon {
public:
    std::uint64_t Count() const { return count_.load(std::memory_order_seq_cst); }
    void Signal();
    // True as soon as the count differs from seen, false when milliseconds (which may be
    // kInfinite) pass without.
    bool WaitPast(std::uint64_t seen, std::uint32_t milliseconds);
    // The same, and ends as soon as the peer of the socket `socket` has closed its side (or the
    // socket has failed or been shut down): true when the count moved, false otherwise. The
    // socket is watched for nothing else, so data that arrives for another reader wakes nothing.
    bool WaitPastOrHangup(std::uint64_t seen, std::uint32_t milliseconds, int socket);
    // The same, ending also when the socket has data to read (or has failed, or its peer has
    // closed it): for the thread that reads the socket itself.
    bool WaitPastOrReadable(std::uint64_t seen, std::uint32_t milliseconds, int socket);

    Beacon() = default;
    ~Beacon();
    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

private:
    bool WaitPastOrPolled(std::uint64_t seen, std::uint32_t milliseconds, int socket, short events);

    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint32_t> waiters_{0};
    std::mutex mutex_;
    std::condition_variable moved_;
    // The waiters on a socket sleep in poll(), woken by this descriptor (an eventfd, made by the
    // first such wait), which Signal writes only while one of them waits.
    std::atomic<std::uint32_t> pollers_{0};
    std::atomic<int> wake_{-1};
};

} // namespace platform
