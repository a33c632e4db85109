// A seconds timer with millisecond resolution, and a scoped call timer that writes BEGIN, RUN
// and END lines with its elapsed time to the console sink.
#pragma once

#include "lib_base/stringz.h"

#include <cstdint>

class tYBTimer {
public:
    tYBTimer() = default;
    virtual ~tYBTimer() = default;

    void Start();
    // Seconds since Start; reset makes now the new start. -1 (with a warning to the log hook)
    // when a clock reading failed.
    double Elapsed(bool reset);

private:
    struct Reading {
        std::int64_t seconds = 0;
        std::uint16_t milliseconds = 0;
    };
    static int Read(Reading& out);

    Reading start_;
    Reading current_;
    int startResult_ = -1;
    int currentResult_ = -1;
    double elapsed_ = 0;
};

class tCallTimer {
public:
    // file is kept as given (a string literal).
    tCallTimer(const char* name, const char* file, int line);
    virtual ~tCallTimer();
    tCallTimer(const tCallTimer&) = delete;
    tCallTimer& operator=(const tCallTimer&) = delete;

    void Mark(int unused, const char* file, int line);

private:
    tYBTimer timer_;
    tString name_;
    const char* file_;
    int line_;
};
