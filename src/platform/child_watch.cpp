#include "platform/child_watch.h"

#include "platform/child_adopt.h"
#include "platform/child_end.h"
#include "platform/child_guard_wire.h"
#include "platform/child_reaper.h"
#include "platform/child_spawn.h"
#include "platform/event_fd.h"
#include "platform/log.h"
#include "platform/process_end.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using guardwire::Report;
using guardwire::ReportKind;

// How long a guard that was killed (or whose reports have ended) may take to become a zombie:
// only then has the kernel handed its children, the client among them, to this process.
constexpr int kExitMs = 1000;
// How long the reaping of what a guard left waits for members that do not end at once (one in
// uninterruptible sleep).
constexpr int kReapMs = 1000;

int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
}

// Whether the process (this process's unreaped child) has ended, waiting up to ms for it.
bool AwaitExit(pid_t pid, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR; // not ours (any more): nothing to wait for
        if (info.si_pid != 0) return true;
        if (Clock::now() >= deadline) return false;
        usleep(1000);
    }
}


} // namespace

std::unique_ptr<ChildWatch> ChildWatch::Make(int* error) {
    const int news = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stop = news >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (stop < 0) {
        *error = errno;
        if (news >= 0) close(news);
        return nullptr;
    }
    return std::unique_ptr<ChildWatch>(new ChildWatch(news, stop));
}

ChildWatch::ChildWatch(int news, int stop) : news_(news), stop_(stop) {}

ChildWatch::~ChildWatch() {
    Finish(kFinishMs);
    for (const int fd : {news_, stop_, reports_}) {
        if (fd >= 0) close(fd);
    }
}

int ChildWatch::Begin(pid_t guard, int reports, bool contained) {
    guard_ = guard;
    reports_ = reports;
    contained_ = contained;
    begun_ = true;
    if (contained) {
        // The guard's end is the end of everything the client started: its group (which holds
        // the guard) is what the signal handlers end, tracked while its id is reserved.
        std::lock_guard<std::mutex> lock(mutex_);
        Track(guard);
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& failure) {
        return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
    }
    return 0;
}

void ChildWatch::DrainNews() {
    DrainEventFd(news_);
}

ChildWatch::State ChildWatch::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

ChildWatch::State ChildWatch::WaitUntil(const std::function<bool(const State&)>& until,
                                        int ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)),
                      [&] { return until(state_); });
    return state_;
}

void ChildWatch::Finish(int ms) {
    if (finished_) return;
    finished_ = true;
    if (!begun_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DueBy(ms);
    }
    SignalEventFd(stop_);
    // Without a thread of its own the watch runs here, with the same bounds.
    if (thread_.joinable()) {
        thread_.join();
    } else {
        Run();
    }
}

void ChildWatch::Grace(int ms) {
    if (!begun_ || finished_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        graced_ = true;
        // A SIGTERM to the adapter right after the answer (how VS Code ends it) must not cut the
        // grace short: the guard keeps it, and ends the group when it is over.
        if (tracked_ != 0) ForgetGroup(tracked_);
        tracked_ = 0;
        DueBy(ms);
    }
    // The thread waits with the new deadline.
    SignalEventFd(stop_);
}

void ChildWatch::DueBy(int ms) {
    const Clock::time_point at = Clock::now() + std::chrono::milliseconds(ms);
    if (!due_ || at < deadline_) deadline_ = at;
    due_ = true;
}

void ChildWatch::Track(pid_t group) {
    if (graced_ || tracked_ != 0) return;
    TrackGroup(group);
    tracked_ = group;
}

// The watches kept past their owners; given up when the process ends.
struct ChildWatch::Kept {
    std::mutex mutex;
    std::vector<std::unique_ptr<ChildWatch>> watches;

    ~Kept() {
        for (const std::unique_ptr<ChildWatch>& watch : watches)
            watch->GiveUp();
    }
};

void ChildWatch::KeepWatching(std::unique_ptr<ChildWatch> watch) {
    // The reaper's registry, which a watch given up at the process's end still uses, is made
    // first, so that it is destroyed after these.
    NoLongerWaited(0);
    static Kept kept;
    const std::lock_guard<std::mutex> lock(kept.mutex);
    // Those done have nothing left to do: their threads have returned.
    kept.watches.erase(std::remove_if(kept.watches.begin(), kept.watches.end(),
                                      [](const std::unique_ptr<ChildWatch>& kept) {
                                          return kept->Now().done;
                                      }),
                       kept.watches.end());
    if (watch) kept.watches.push_back(std::move(watch));
}

void ChildWatch::GiveUp() {
    if (finished_) return;
    finished_ = true;
    if (!begun_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        givingUp_ = true;
    }
    SignalEventFd(stop_);
    if (thread_.joinable()) thread_.join();
    NoLongerWaited(guard_);
    if (!contained_) NoLongerWaited(Now().client);
}

void ChildWatch::Publish(const std::function<void(State&)>& change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(state_);
    }
    changed_.notify_all();
    SignalEventFd(news_);
}

bool ChildWatch::ReadReports() {
    for (;;) {
        Report report{};
        const ReportRead read = ReadGuardReport(reports_, &report);
        if (read == ReportRead::kNone) return true;
        if (read == ReportRead::kGone) return false;
        const int value = report.value;
        switch (report.kind) {
        case ReportKind::kForked:
            // Not tracked for the signal handlers yet: a start that fails is reaped by the guard.
            // Its id is this watch's to keep reserved once the guard hands it over (never, in a
            // namespace).
            if (!contained_) WaitedElsewhere(value);
            Publish([value](State& s) { s.client = value; });
            break;
        case ReportKind::kStarted:
            // Tracked before anything here can reap it: its id stays reserved until then. In a
            // namespace the guard reaps it, and the guard is tracked in its place.
            if (!contained_) {
                std::lock_guard<std::mutex> lock(mutex_);
                Track(value);
            }
            Publish([value](State& s) {
                s.start = State::Start::kStarted;
                s.client = value;
            });
            break;
        case ReportKind::kFailed:
            // The guard has reaped the copy it forked, whose id may be anyone's by now: no group
            // is ended by it.
            if (!contained_) NoLongerWaited(Now().client);
            Publish([value](State& s) {
                s.start = State::Start::kFailed;
                s.error = value;
                s.client = 0;
            });
            break;
        case ReportKind::kEnded:
            Publish([value](State& s) {
                if (s.ended) return;
                s.ended = true;
                s.status = value;
            });
            break;
        }
    }
}

void ChildWatch::Run() {
    // The guard's end itself, which comes a little after its reports' end; -1 without pidfds.
    bool gone = false;
    const int guardEnd = ProcessEndDescriptor(guard_, &gone);
    bool killed = false;
    while (!gone) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (due_) timeout = MsUntil(deadline_);
        }
        pollfd fds[3] = {{reports_, POLLIN, 0}, {guardEnd, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
            LOG_F(ERROR, "The watch over a client program's guard cannot wait (errno %d)", errno);
            break;
        }
        if ((fds[2].revents & POLLIN) != 0) DrainEventFd(stop_);
        if (!ReadReports()) gone = true;
        if (guardEnd >= 0 && fds[1].revents != 0) gone = true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (givingUp_) {
            if (guardEnd >= 0) close(guardEnd);
            return;
        }
        if (gone || !due_ || Clock::now() < deadline_) continue;
        // The owner asked the guard to end (or to keep a grace that is long over) and it has
        // not: it is still this process's unreaped child, so its id is its own.
        if (killed) break;
        kill(guard_, SIGKILL);
        killed = true;
        deadline_ = Clock::now() + std::chrono::milliseconds(kExitMs);
    }
    if (guardEnd >= 0) close(guardEnd);
    // Its reports end before the guard is a zombie, and only then is the client handed to this
    // process, its group ours to end: a guard killed here is waited for too, for what is left of
    // the time its kill gave it, so that its end takes kExitMs once at most.
    int exitMs = kExitMs;
    if (killed) {
        std::lock_guard<std::mutex> lock(mutex_);
        exitMs = MsUntil(deadline_);
    }
    EndOfGuard(exitMs);
}

void ChildWatch::EndOfGuard(int exitMs) {
    // Until the guard has exited, the client is not this process's child (and no signal reaches
    // it by an id of ours); its reports' end comes a little before.
    if (!AwaitExit(guard_, exitMs)) kill(guard_, SIGKILL);
    // What it said last.
    ReadReports();
    // The client as soon as it existed: one whose start was never reported is ended and reaped
    // only if it is this process's child now (its id is then its own). In a namespace it never
    // is: the kernel has ended everything there, and the guard alone is left to reap, whose
    // group the signal handlers forget before its id is given back.
    const pid_t client = contained_ ? 0 : Now().client;
    if (contained_) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tracked_ != 0) ForgetGroup(tracked_);
        tracked_ = 0;
    }
    int status = 0;
    const bool reaped = EndGuardRemains(guard_, client, kReapMs, &status);
    {
        // Forgotten there with its group, if it was ours.
        std::lock_guard<std::mutex> lock(mutex_);
        tracked_ = 0;
    }
    // Reaped (or ended and left to the reaper, when reaping took too long).
    NoLongerWaited(guard_);
    NoLongerWaited(client);
    Publish([&](State& s) {
        if (s.start == State::Start::kPending) s.start = State::Start::kGone;
        // A client whose end the guard did not report: what its reaping here says, or unknown
        // and counted a crash.
        if (s.start == State::Start::kStarted && !s.ended) {
            s.ended = true;
            s.status = reaped ? status : SIGKILL;
        }
        s.done = true;
    });
}

} // namespace platform
