// The adapter's watch over a started guard (platform/child_guard.h), kept on a thread of its own:
// the thread that started the client may be the one that is stuck (inside a request that waits
// for a server that never answers), and a guard killed alone must still have its client's group
// ended before anyone kills the adapter too.
//
// The watch reads the guard's reports as they come. When the guard ends, however it ends, the
// watch at once ends what the guard leaves and reaps it (platform/child_adopt.h): the client's
// group, whatever the client put in the guard's own group, and the guard. The owner learns of
// each change through a descriptor that becomes readable, and reads the state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class ChildWatch {
public:
    struct State {
        enum class Start { kPending, kStarted, kFailed, kGone };
        // The client's start as the guard reported it; kGone: the guard ended without a word.
        Start start = Start::kPending;
        // The client's process id, once its process exists (before its start is reported); 0
        // again once its start has failed.
        pid_t client = 0;
        // The errno of a failed start.
        int error = 0;
        // The client has ended (the guard's report, or its reaping here), with its wait status
        // (SIGKILL's when its end was seen but not its status).
        bool ended = false;
        int status = 0;
        // The guard has ended and what it left has been ended; nothing changes after this.
        bool done = false;
    };

    // A watch with nothing to watch yet; null, with the errno in *error, when the system gives
    // no descriptor for its news.
    static std::unique_ptr<ChildWatch> Make(int* error);
    // Finish(kFinishMs) when it has not been called.
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Watches the guard (this process's child, reaped here) through the read end of its reports
    // (closed here). 0, or the errno of a thread that could not be started: the watch then runs
    // within Finish, on its caller's thread.
    int Begin(pid_t guard, int reports);

    // Readable whenever the state has changed since the last DrainNews (an eventfd).
    int News() const { return news_; }
    void DrainNews();
    State Now() const;
    // Waits up to ms until until(state) holds; the state then.
    State WaitUntil(const std::function<bool(const State&)>& until, int ms) const;

    // Ends the watch: waits up to ms for the guard's end (the owner has asked for it beforehand),
    // kills the guard if it has not ended by then, ends and reaps what it left, and stops the
    // thread. Returns within ms and the bounds of that ending.
    void Finish(int ms);

    // For an owner that goes while the guard keeps its client's grace (asked with
    // guardwire::kTerminateGroup, which the guard keeps whatever the adapter does meanwhile):
    // nothing waits for that grace. The watch goes on by itself until the guard has ended and
    // what it left has been ended and reaped, and is dropped at the next call once done. One
    // still watching when the process ends is given up then without a wait: its guard ends the
    // group all the same, and goes, with the client, to the reaper of orphans further up.
    static void KeepWatching(std::unique_ptr<ChildWatch> watch);

    static constexpr int kFinishMs = 1000;

private:
    struct Kept;

    ChildWatch(int news, int stop);
    // Stops the thread at once, leaving the guard to itself, and to platform/child_reaper.h.
    void GiveUp();
    void Run();
    // Reads every report there is; false once the guard's end of the pipe has closed.
    bool ReadReports();
    // Ends and reaps what the guard left, once it has exited (waited for up to exitMs).
    void EndOfGuard(int exitMs);
    void Publish(const std::function<void(State&)>& change);

    pid_t guard_ = -1;
    int reports_ = -1;
    int news_ = -1;
    int stop_ = -1;
    mutable std::mutex mutex_; // guards what follows
    mutable std::condition_variable changed_;
    State state_;
    bool finishing_ = false;
    bool givingUp_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
    bool begun_ = false;
    bool finished_ = false;
};

} // namespace platform
