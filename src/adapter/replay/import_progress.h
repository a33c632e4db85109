// The progress of a long import on standard error: lines read of the total, first after a
// second and then at most four times a second, so that a user sees the import is working. A short
// import shows nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

namespace replay {

class ImportProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A terminal gets one line rewritten in place; anything else one line per update.
    ImportProgress(long long totalLines, std::FILE* out, Clock clock = nullptr);

    void lineRead() {
        ++lines_;
        if ((lines_ & 0xFFF) == 0) check();
    }
    // Ends the shown line, when one was shown, with the final count.
    void finish();

    int updates() const { return updates_; }

private:
    void check();
    void show();

    long long total_;
    long long lines_ = 0;
    std::FILE* out_;
    Clock clock_;
    bool inPlace_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    int updates_ = 0;
};

} // namespace replay
