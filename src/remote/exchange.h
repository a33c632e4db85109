// Which thread may use a connection's packet layer, and when.
//
// The connection thread and the main thread share one connection. A thread is inside an
// exchange from the start of a send until it has read its answer, and may enter again from
// within (an answer sent from inside its own wait). While it waits inside a dispatch for the
// release of a server command, it parks: it gives the turn up, which is when the other thread
// sends its own requests. Exchanges nest like calls: a thread that parked takes the turn back
// only once every exchange begun after its own has ended, because until then the answers that
// arrive belong to those.
//
// A thread that waits for the turn sleeps until the turn changes hands, not for a fixed time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TExchange {
public:
    // Enters (again) when the calling thread may have the turn now; false when it must wait.
    bool TryEnter();
    // The same, waiting up to milliseconds for the turn; false when it has not come by then.
    bool TryEnter(std::uint32_t milliseconds);
    void Leave();
    // Gives the turn up while the calling thread waits inside its exchange.
    void Park();
    // Takes the turn back after Park, waiting for the exchanges begun since to end.
    void Resume();

private:
    struct Inside {
        std::thread::id thread;
        int depth;
        bool parked;
    };

    Inside* Find(std::thread::id thread);
    bool IsTop(const Inside* entry) const { return entry == &stack_.back(); }
    // TryEnter's step, under the lock.
    bool EnterLocked(std::thread::id me);

    std::mutex mutex_;
    // Notified whenever the turn may have come free or a thread has left.
    std::condition_variable changed_;
    std::thread::id turn_;
    // The threads inside an exchange, in the order they entered.
    std::vector<Inside> stack_;
};
