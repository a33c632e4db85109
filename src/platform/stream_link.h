// A connected stream socket served by a thread of its own, which reads it and writes to it.
//
// The thread that uses what is read may be stuck (the adapter's main thread waits on a server
// that does not answer), and the bytes of the socket must be seen all the same: the link reads
// them on its own thread and hands each block to its owner's hook there, and writes what any
// thread sends, in the order of the sends. Neither ever waits for the other: the socket does not
// block, so a peer that takes nothing of what is written to it never stops the reading (what
// piles up for it is its owner's business: the written hook tells how much waits).
//
// The thread ends at the end of the peer's input, on an error, or when the link is destroyed or
// shut down; at the first two, the ended hook says why. A stream that the read hook refuses is
// read no more, but what is sent to it still goes out, until Finish (which gives it a bounded
// time, then shuts the socket down) or Shutdown. The socket is shut down and closed with the link
// (a duplicate held elsewhere then sees the end too).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class StreamLink {
public:
    struct Hooks {
        // On the link's thread: each block read, in order, never empty. False refuses the
        // stream: nothing more is read (and no end is told), while what is sent still goes out.
        std::function<bool(const char* data, std::size_t size)> read;
        // On the link's thread, once, when the link ends by itself: why, for the log.
        std::function<void(const std::string& why)> ended;
        // On the link's thread, after bytes went out to the peer: those still queued. None: not
        // told.
        std::function<void(std::size_t queued)> written;
    };

    // The most one read takes.
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // Takes the connected descriptor over and starts the thread.
    StreamLink(int fd, Hooks hooks);
    ~StreamLink();
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;

    // Queues bytes for the peer. Any thread.
    void Send(const char* data, std::size_t size);
    // Bytes queued and not yet taken by the socket. Any thread.
    std::size_t Queued();
    // Has the thread look at its queue and flags again. Any thread.
    void Wake();
    // Shuts the socket down both ways, so that the peer sees its end now, and the thread ends
    // (without a word: the caller knows why). Any thread.
    void Shutdown();
    // Reads no more; what is queued, and what is sent meanwhile, goes out within `wait`, then the
    // socket is shut down both ways and the thread ends without a word. The link's destruction
    // waits for that (within `wait`). Any thread.
    void Finish(std::chrono::milliseconds wait);

private:
    enum class Read { kGoesOn, kEnded, kRefused };

    void Run();
    // One read.
    Read ReadSome(char* buffer);
    // Writes what the socket takes; false when the link ends.
    bool WriteSome();
    void End(const std::string& why);

    int fd_;
    int wake_ = -1; // an eventfd
    Hooks hooks_;
    std::mutex mutex_; // guards what is queued, and the finish's deadline
    std::string out_;
    std::size_t outAt_ = 0; // where the unwritten bytes of out_ begin
    std::chrono::steady_clock::time_point finishBy_{};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> stopping_{false};
    // The thread's: the stream was refused or is finishing, and its end is told no more.
    bool quiet_ = false;
    std::thread thread_;
};

// Reads what the connected socket fd holds now, without waiting: the count read, 0 at the end of
// the peer's input, -1 when nothing is there yet, -2 on an error (its text then in why).
long ReadNow(int fd, char* buffer, std::size_t size, std::string* why);

} // namespace platform
