/*
 * Counts refused connections under one mutex and writes a line for each of the first kOneByOne,
 * then at most one per kQuietPeriod; TellUntold and the destructor write the count of refusals
 * that no line has reported yet.
 */
#include "adapter/dap/refusal_log.h"

#include "platform/log.h"

#include <utility>

namespace DAP {

RefusalLog::RefusalLog(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

RefusalLog::~RefusalLog() {
    TellUntold();
}

void RefusalLog::TellUntold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (untold_ == 0) return;
    Write(std::to_string(untold_) + " more DAP connections were refused since the last line (" +
          std::to_string(total_) + " refused in all)");
    untold_ = 0;
    lastLine_ = clock_();
}

void RefusalLog::Refused(const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++total_;
    ++untold_;
    const auto now = clock_();
    // With kOneByOne at 10, refusals 1 to 10 each get a line; the 11th gets one only if 60 seconds
    // have passed since lastLine_, and that line then reports untold_ refusals.
    if (total_ > std::uint64_t(kOneByOne) && now - lastLine_ < kQuietPeriod) return;
    std::string line = why + " (" + std::to_string(total_) + " refused so far";
    if (untold_ > 1) line += ", " + std::to_string(untold_) + " of them since the last line";
    Write(line + ")");
    untold_ = 0;
    lastLine_ = now;
}

void RefusalLog::Write(const std::string& line) {
    if (sink_)
        sink_(line);
    else
        LOG_F(WARNING, "%s", line.c_str());
}

} // namespace DAP
