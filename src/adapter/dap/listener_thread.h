// The listening sockets' own thread. It only takes connections, learns whose each is, and closes
// another user's unread; the owner's wait for the main thread, which hears whether they speak
// DAP (socket_callers.h).
//
// Why a thread of its own: the kernel keeps the connections not yet taken in a queue of
// platform::ListenBacklog() entries, and once that is full it drops a new connection's first
// packet, whoever sends it; the sender's system sends it again after 1 s, then 2, 4, 8 ... s
// later. Another user who floods the port keeps the queue full unless it is emptied faster than
// they fill it, and the editor's connect then waits seconds. A listener watched by the main
// loop takes a few connections each turn of the loop, between everything else the main thread
// does; this thread takes them until the queue is empty, at every wake-up, does nothing else, and
// asks the kernel's socket table through one question socket that it keeps open. A Unix-domain
// socket (--socket) cannot be reached by another user at all, which makes it the channel for a
// shared machine.
//
// Draining until empty is this thread's whole job, and a flood that never lets the queue go
// empty keeps it in that loop: its end is asked through a flag that the loop looks at after each
// connection, never by cancelling it. The listening descriptors are taken in turns, a few from
// each, so that a flood on one loopback address leaves the other's connections no longer waiting.
// Each connection costs the thread as few calls as can be: accept gives the peer's address, the
// listener's own (bound to one address) is the connection's own end, the socket table is asked
// of a turn's connections in one exchange, and each is closed.
//
// Out of descriptors (EMFILE) or memory, accept fails and leaves the connection in the kernel's
// queue, and the listener stays readable: asking again at once would only spin. The thread then
// rests for kRest, and the log says why (one line a minute at most).
//
// The owner's connections wait for the main thread in a queue of kMostWaiting (each holds a
// descriptor; a turn may add a few more). While it is full the thread takes no connection, and
// the rest wait in the kernel's queue, in the order they came, until the main thread has taken
// some: the main thread reads each as it takes it, so that the editor's connection, whose
// request is there already, is heard before any that came after it could push it out. Before
// it takes its client the main thread waits on nothing else, so the queue fills only when the
// user's own processes flood the port, faster than the main thread hears them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>

namespace platform {
class PeerCheck;
}

class tListenerThread {
public:
    static constexpr std::size_t kMostWaiting = 64;
    static constexpr std::chrono::milliseconds kRest{100};
    static constexpr std::chrono::seconds kQuietPeriod{60};
    // Taken from one listener before the next one's turn.
    static constexpr int kTurn = 16;

    // A connection of the owner: its descriptor (the taker's from then on) and its peer as the
    // log names it.
    struct Connection {
        int fd = -1;
        std::string peer;
    };
    // A refused connection, as a sentence for the log without its full stop; called on the
    // listener's thread as well as the caller's, before the connection is closed (whoever sees
    // it closed finds the line written).
    using Refuse = std::function<void(const std::string& why)>;

    // Takes the connections of the listening descriptors (non-blocking; not owned, and they must
    // stay open until this object is gone) once Start has started the thread; those of user
    // owner wait for Take.
    tListenerThread(std::vector<int> listening, uid_t owner, Refuse refuse);
    // Ends the thread (a flag and a wake-up; within one connection's check of a flood) and
    // closes the connections that still wait, unread.
    ~tListenerThread();
    tListenerThread(const tListenerThread&) = delete;
    tListenerThread& operator=(const tListenerThread&) = delete;

    // 0, or the errno of a thread that could not be started.
    int Start();

    // Readable while connections of the owner wait (an eventfd that Take empties).
    int Waiting() const { return waiting_; }
    // The oldest of the waiting connections, most at most; more says whether others still wait
    // (Waiting() is then readable again).
    std::vector<Connection> Take(std::size_t most, bool* more);
    // From now on every connection is closed unread as soon as it is taken, the owner's too,
    // with a refusal that adds why; so are those waiting now.
    void RefuseAll(const std::string& why);

private:
    void Run();
    // Takes every listener's connections until none is left; false when it must rest.
    bool DrainAll(platform::PeerCheck& check);
    // The connections just taken from one listener (at most kTurn), with their peers as accept
    // gave them, refused or handed on; the socket table is asked of all of them at once.
    void Sort(std::size_t listener, const std::vector<int>& taken,
              const std::vector<sockaddr_storage>& peers, platform::PeerCheck& check);
    void Hand(int fd, std::string peer);
    // Whether the owner's connections fill their queue; the next Take wakes the thread then.
    bool Full();
    void Rest(int cause);

    const std::vector<int> listening_;
    std::vector<sockaddr_storage> local_; // each listener's own address
    const uid_t owner_;
    const Refuse refuse_;
    int wake_ = -1;    // an eventfd: the thread's end is asked
    int waiting_ = -1; // an eventfd: connections wait
    std::atomic<bool> stopping_{false};
    std::mutex mutex_; // guards what follows
    std::deque<Connection> queue_;
    bool waitingForRoom_ = false;
    bool refuseAll_ = false;
    std::string refuseWhy_;
    // The thread's own.
    bool toldRest_ = false;
    std::chrono::steady_clock::time_point lastTold_{};
    std::thread thread_;
};
