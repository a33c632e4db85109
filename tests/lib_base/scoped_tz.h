// Sets TZ for the life of the object (and tzset), restoring the previous value afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace testsupport {

class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Three hours west of UTC, no summer time.
constexpr const char* kTzMinus3 = "<-03>3";
// Central European time with summer time.
constexpr const char* kTzCet = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace testsupport
