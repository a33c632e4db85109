// Which thread may use a connection's packet layer, and when.
//
// The connection thread and the main thread share one connection. A thread is inside an
// exchange from the start of a send until it has read its answer, and may enter again from
// within (an answer sent from inside its own wait). While it waits inside a dispatch for the
// release of a server command, it parks: it gives the turn up, which is when the other thread
// sends its own requests. Exchanges nest like calls: a thread that parked takes the turn back
// only once every exchange begun after its own has ended, because until then the answers that
// arrive belong to those.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

class TExchange {
public:
    // Enters (again) when the calling thread may have the turn now; false when it must wait.
    bool TryEnter();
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

    std::mutex mutex_;
    std::thread::id turn_;
    // The threads inside an exchange, in the order they entered.
    std::vector<Inside> stack_;
};
