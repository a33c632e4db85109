#include "adapter/replay/import_progress.h"

#include <unistd.h>

namespace replay {

namespace {
constexpr std::chrono::milliseconds kFirstUpdate{1000};
constexpr std::chrono::milliseconds kBetweenUpdates{250};
} // namespace

ImportProgress::ImportProgress(long long totalLines, std::FILE* out, Clock clock)
    : total_(totalLines),
      out_(out),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      inPlace_(out != nullptr && ::isatty(::fileno(out)) != 0),
      start_(clock_()),
      last_(start_) {}

void ImportProgress::check() {
    if (out_ == nullptr) return;
    const auto now = clock_();
    if (now - start_ < kFirstUpdate || (updates_ > 0 && now - last_ < kBetweenUpdates)) return;
    last_ = now;
    show();
}

void ImportProgress::show() {
    ++updates_;
    std::fprintf(out_, "%sreplay import: %lld of %lld log lines%s", inPlace_ ? "\r" : "", lines_,
                 total_, inPlace_ ? "" : "\n");
    std::fflush(out_);
}

void ImportProgress::finish() {
    if (out_ == nullptr || updates_ == 0) return;
    show();
    if (inPlace_) std::fputc('\n', out_);
    std::fflush(out_);
}

} // namespace replay
