// The adapter's ways out, watched from a thread of their own, because the main thread may be the
// one that is stuck: inside a request that waits for a server that never answers, a launch that
// is still connecting, or a long replay query.
//
// - The end of the input (standard input, or the TCP client's connection) and the death of the
//   process that started the adapter both mean that nobody is left to answer: the main thread is
//   asked to end at once (its orderly end still says goodbye to the server); if the process is
//   still there after the cut grace, every server connection is cut (so that a wait on the
//   server ends), and if it is still there after the leave grace, it leaves by itself.
// - An ending request (disconnect, terminate) must be answered within seconds whatever the server
//   does: when the main thread has not taken the input that holds one after the answer grace,
//   and has hardly run meanwhile, it is stuck in a wait that takes no input, and the server
//   connections are cut, which ends that wait, so that it can go on to the request. The grace
//   counts from the moment input began to wait untaken: an ending request read behind requests
//   that have waited through it already, the main thread idle all along, is acted on at once (an
//   editor that goes on writing while the server is stuck does not add the time its bytes take to
//   read). A main thread that is working is given more time, up to the busy limit. (Once taken,
//   the request's own waits are bounded.)
//
// The thread sleeps in one poll() without a time-out while nothing is pending.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

class EndWatch {
public:
    struct Actions {
        std::function<void()> cut;   // cuts every server connection
        std::function<void()> quit;  // asks the main thread to end
        std::function<void()> leave; // ends the process now
        // The CPU time the main thread has used, in nanoseconds; none: counted as idle.
        std::function<std::int64_t()> mainThreadCpu;
    };
    struct Timing {
        std::chrono::milliseconds answerGrace{1000};
        // How long a main thread that keeps working is waited for before the cut all the same.
        std::chrono::milliseconds busyLimit{4000};
        std::chrono::milliseconds cutGrace{500};
        std::chrono::milliseconds leaveGrace{1500};
    };

    EndWatch(Actions actions, Timing timing);
    // Stops the thread; a leave still pending is dropped (the process is ending anyway).
    ~EndWatch();
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

    // Watches the process for its end, as the end of the input. A process already gone counts at
    // once.
    void WatchParent(pid_t parent);
    // Watches a connected socket (its own duplicate of the descriptor) for its peer's end, as the
    // end of the input.
    void WatchPeer(int descriptor);
    // From any thread, once (later calls do nothing): why says what ended, for the log.
    void InputEnded(const std::string& why);
    // A frame of input was read (on the reader's thread), holding that many ending requests; and
    // the main thread has taken the next frame (in the order they were read).
    void InputRead(int endings);
    void InputTaken();

private:
    void Run();
    void Wake();
    // The poll's time-out for what is pending, in milliseconds (-1: none).
    int NextTimeout(std::chrono::steady_clock::time_point now);
    // An ending request read and not yet taken (under the lock).
    bool EndingWaits() const { return endingBlock_ > blocksTaken_; }
    std::int64_t MainThreadCpu() const;

    Actions actions_;
    Timing timing_;
    int wake_ = -1;      // an eventfd
    int parentEnd_ = -1; // a pidfd, or -1
    pid_t parent_ = 0;   // watched by getppid() when there is no pidfd
    int peer_ = -1;      // a duplicate of the TCP client's socket, or -1
    std::mutex mutex_;   // guards what follows
    bool stopping_ = false;
    bool inputEnded_ = false;
    std::string why_;
    bool quitPending_ = false; // InputEnded's quit, for the thread to carry out
    bool cutPending_ = false;  // and its cut, once the cut grace has passed
    std::chrono::steady_clock::time_point cutDeadline_{};
    std::uint64_t blocksRead_ = 0;
    std::uint64_t blocksTaken_ = 0;
    std::uint64_t endingBlock_ = 0; // the last block read with an ending request in it
    // Since when input has waited untaken (the last take, or the read that found none waiting),
    // and the main thread's CPU time then.
    std::chrono::steady_clock::time_point waitingSince_{};
    std::int64_t waitingCpu_ = 0;
    std::chrono::steady_clock::time_point endingDeadline_{};
    std::chrono::steady_clock::time_point endingSince_{}; // when the request was read
    std::int64_t endingCpu_ = 0; // the main thread's CPU time when the grace began
    std::chrono::steady_clock::time_point leaveDeadline_{};
    bool leavePending_ = false;
    std::thread thread_;
};
