// The adapter's ways out, watched from a thread of their own, because the main thread may be the
// one that is stuck: inside a request that waits for a server that never answers, a launch that
// is still connecting, or a long replay query.
//
// - The end of the input (standard input, or the TCP client's connection) and the death of the
//   process that started the adapter both mean that nobody is left to answer: every server
//   connection is cut at once (so that a wait on the server ends), the main thread is asked to
//   end, and if the process is still there after the leave grace, it leaves by itself.
// - An ending request (disconnect, terminate) must be answered within seconds whatever the server
//   does: when no answer to one has been written after the answer grace, the server connections
//   are cut, which ends any wait the main thread is in, so that it can go on to the request.
//
// The thread sleeps in one poll() without a time-out while nothing is pending.
#pragma once

#include <atomic>
#include <chrono>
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
    };
    struct Timing {
        std::chrono::milliseconds answerGrace{1000};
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
    // An ending request has arrived, and an answer to one has been written: from any thread.
    void EndingRequested();
    void EndingAnswered();

private:
    void Run();
    void Wake();
    // The poll's time-out for what is pending, in milliseconds (-1: none).
    int NextTimeout(std::chrono::steady_clock::time_point now);

    Actions actions_;
    Timing timing_;
    int wake_ = -1;        // an eventfd
    int parentEnd_ = -1;   // a pidfd, or -1
    pid_t parent_ = 0;     // watched by getppid() when there is no pidfd
    int peer_ = -1;        // a duplicate of the TCP client's socket, or -1
    std::mutex mutex_;     // guards what follows
    bool stopping_ = false;
    bool inputEnded_ = false;
    std::string why_;
    bool cutPending_ = false;   // InputEnded's cut and quit, for the thread to carry out
    int endingsUnanswered_ = 0;
    std::chrono::steady_clock::time_point endingDeadline_{};
    std::chrono::steady_clock::time_point leaveDeadline_{};
    bool leavePending_ = false;
    std::thread thread_;
};
