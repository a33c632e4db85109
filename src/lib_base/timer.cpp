/*
 * Reads the monotonic clock as whole seconds plus milliseconds and measures spans with it.
 * tYBTimer::Start keeps a start reading; Elapsed takes a fresh reading and subtracts the start,
 * borrowing a second when the milliseconds go negative. tCallTimer starts such a timer on
 * construction and prints BEGIN, RUN (from Mark) and END console lines, each with the thread id,
 * the time of day and the seconds since construction.
 */
#include "lib_base/timer.h"

#include "lib_base/console.h"
#include "lib_base/logmsg.h"
#include "lib_base/tr.h"
#include "lib_base/utils.h"
#include "platform/threads.h"

#include <time.h>

// Elapsed time comes from the monotonic clock: a change of the wall clock must not show up as
// time spent.
int tYBTimer::Read(Reading& out) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
    out.seconds = static_cast<std::int64_t>(now.tv_sec);
    // Nanoseconds are cut down to whole milliseconds, so this field is always 0 to 999.
    out.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return 0;
}

void tYBTimer::Start() {
    startResult_ = Read(start_);
}

double tYBTimer::Elapsed(bool reset) {
    currentResult_ = Read(current_);
    // Start's result counts too, and it is -1 until Start has run, so Elapsed without a Start also
    // returns -1; elapsed_ keeps its old value.
    if (startResult_ != 0 || currentResult_ != 0) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
               "\n[WARN ][SERVER] %s", TrLocal("Error getting LogProfiler time").constData());
        return -1;
    }
    std::int64_t seconds = current_.seconds - start_.seconds;
    int ms = static_cast<int>(current_.milliseconds) - static_cast<int>(start_.milliseconds);
    // Example: start 10 s 900 ms, now 12 s 100 ms gives 2 s and -800 ms, which becomes 1 s and 200
    // ms, so 1.2.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    elapsed_ = static_cast<double>(seconds) + ms / 1000.0;
    if (reset) start_ = current_;
    return elapsed_;
}

tCallTimer::tCallTimer(const char* name, const char* file, int line)
    : name_(name != nullptr ? name : ""), file_(file), line_(line) {
    ConsolePrintf("[Thread %u][%.3f] BEGIN (%s)             (%s:%u)\n", platform::CurrentThreadId(),
                  TimeOfDaySeconds(), name_.c_str(), file_ != nullptr ? file_ : "",
                  static_cast<unsigned>(line_));
    // Started after the BEGIN line is printed, so printing it is not counted.
    timer_.Start();
}

tCallTimer::~tCallTimer() {
    // Elapsed(false) leaves the start alone, so every RUN and the END line measure from
    // construction.
    ConsolePrintf("[Thread %u][%.3f] END   (%s) in %4.3f (%s:%u)\n", platform::CurrentThreadId(),
                  TimeOfDaySeconds(), name_.c_str(), timer_.Elapsed(false),
                  file_ != nullptr ? file_ : "", static_cast<unsigned>(line_));
}

void tCallTimer::Mark(int, const char* file, int line) {
    ConsolePrintf("[Thread %u][%.3f] RUN   (%s)    %4.3f (%s:%u)\n", platform::CurrentThreadId(),
                  TimeOfDaySeconds(), name_.c_str(), timer_.Elapsed(false),
                  file != nullptr ? file : "", static_cast<unsigned>(line));
}
