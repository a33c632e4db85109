// The adapter's watch over a started guard (platform/child_guard.h), kept on a thread of its own:
// the thread that started the client may be the one that is stuck (inside a request that waits
// for a server that never answers), and a guard killed alone must still have its client's group
// ended before anyone kills the adapter too.
//
// The watch reads the guard's reports as they come. When the guard ends, however it ends, the
// watch at once ends what the guard leaves and reaps it (platform/child_adopt.h): the client's
// group, whatever the client put in the guard's own group, and the guard. (A guard that is the
// first process of a PID namespace of its own leaves nothing: the kernel has ended and reaped
// everything there before the guard's end is seen, and the watch reaps the guard alone.) The
// adapter's signal handlers (platform/child_end.h) end the client's group meanwhile, or in a
// namespace the guard's, and with it the namespace. The owner learns of each change through a
// descriptor that becomes readable, and reads the state.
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
        // again once its start has failed. In a namespace nothing is signalled by it: the guard
        // reaps the client, and its id may then be anyone's.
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
    // (closed here); contained: the guard is the first process of a PID namespace of its own
    // (GuardedChild::contained). 0, or the errno of a thread that could not be started: the watch
    // then runs within Finish, on its caller's thread.
    int Begin(pid_t guard, int reports, bool contained);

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

    // The owner has asked the guard to terminate (guardwire::kTerminateGroup): the guard keeps
    // the client's grace, so the signal handlers no longer end the client's group (or the
    // guard's), and a guard that has not ended within ms (the grace and a margin: one that is
    // stopped, say) is killed, whatever the owner does meanwhile; what it leaves is then ended as
    // after any end of the guard. Returns at once.
    void Grace(int ms);

    // For an owner that goes while the guard keeps its client's grace (Grace): nothing waits for
    // that grace. The watch goes on by itself until the guard has ended (or has been killed at
    // the grace's deadline) and what it left has been ended and reaped, and is dropped at the
    // next call once done. One still watching when the process ends is given up then without a
    // wait: its guard ends the group all the same, and goes, with the client, to the reaper of
    // orphans further up.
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

    // Sets the deadline by which the guard must have ended, unless an earlier one is set; with
    // the mutex held.
    void DueBy(int ms);
    // Has the signal handlers end whatever stands for the client now, unless it is graced; with
    // the mutex held.
    void Track(pid_t group);

    pid_t guard_ = -1;
    int reports_ = -1;
    int news_ = -1;
    int stop_ = -1;
    bool contained_ = false;
    mutable std::mutex mutex_; // guards what follows
    mutable std::condition_variable changed_;
    State state_;
    // The group the signal handlers end (0: none): the client's, or in a namespace the guard's.
    pid_t tracked_ = 0;
    bool graced_ = false;
    bool due_ = false;
    bool givingUp_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
    bool begun_ = false;
    bool finished_ = false;
};

} // namespace platform
