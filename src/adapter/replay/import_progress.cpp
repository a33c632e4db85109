/*
 * Picks how progress appears and writes it: StyleFor chooses a style from the stream, and the
 * object then gets step() at each phase, startLines() before the log's lines, lineRead() for each
 * line and finishLines() after them, ending with summary(). The injected clock drives the rate
 * limit. show() is the one writer of counts, and shownWidth_ keeps how many columns a terminal
 * line takes, so that clear() and the index line can write over it.
 */
#include "adapter/replay/import_progress.h"

#include "adapter/replay/console_text.h"

#include <algorithm>

#include <unistd.h>

namespace replay {

namespace {
// A terminal waits this long before its first count, so an import that ends within a second never
// prints a count line.
constexpr std::chrono::milliseconds kFirstUpdate{1000};
constexpr std::chrono::milliseconds kBetweenUpdates{250};
} // namespace

ImportProgress::Style ImportProgress::StyleFor(std::FILE* out, bool lines) {
    if (out == nullptr) return Style::Quiet;
    if (lines) return Style::Lines;
    // Lines is chosen before the terminal test, so --progress gives lines for a program even on a
    // terminal. A null stream is Quiet whatever is asked.
    return ::isatty(::fileno(out)) != 0 ? Style::Terminal : Style::Quiet;
}

ImportProgress::ImportProgress(Style style, std::FILE* out, Clock clock)
    : style_(out != nullptr ? style : Style::Quiet),
      out_(out),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      start_(clock_()),
      last_(start_) {}

void ImportProgress::step(Step step) {
    if (style_ == Style::Lines) {
        static const char* const kNames[] = {"extract", "count", "index", "password"};
        // kNames follows the order of Step and is indexed by the enum's value, so a new Step needs
        // its name here in the same place.
        std::fprintf(out_, "progress %s\n", kNames[static_cast<int>(step)]);
    } else if (style_ == Style::Terminal && step == Step::Index && shownWidth_ > 0) {
        // The indexes of a long log take seconds too: the line says what is going on.
        const std::string text =
            "replay import: " + std::to_string(lines_) + " log lines read; making the indexes";
        std::fprintf(out_, "\r%s", text.c_str());
        // Spaces cover the rest of a longer line already shown: a shown width of 60 and a 45-byte
        // text add 15 spaces.
        if (text.size() < shownWidth_)
            std::fputs(std::string(shownWidth_ - text.size(), ' ').c_str(), out_);
        shownWidth_ = std::max(shownWidth_, text.size());
    } else {
        return;
    }
    std::fflush(out_);
}

void ImportProgress::startLines(long long total) {
    total_ = total;
    lines_ = 0;
    updates_ = 0;
    start_ = clock_();
    last_ = start_;
    // A program gets the whole at once; a person only when the import takes a while.
    if (style_ == Style::Lines) show();
}

void ImportProgress::check() {
    if (style_ == Style::Quiet) return;
    const auto now = clock_();
    const auto first = style_ == Style::Terminal ? kFirstUpdate : kBetweenUpdates;
    // The first count is timed from start_ and later ones from last_. With Terminal, a check at
    // 0.9 s shows nothing and one at 1.1 s shows a count; the next can come no sooner than 1.35 s.
    if ((updates_ == 0 && now - start_ < first) || (updates_ > 0 && now - last_ < kBetweenUpdates))
        return;
    last_ = now;
    show();
}

void ImportProgress::show() {
    ++updates_;
    if (style_ == Style::Lines) {
        std::fprintf(out_, "progress read %lld %lld\n", lines_, total_);
    } else {
        const std::string text = "replay import: " + std::to_string(lines_) + " of " +
                                 std::to_string(total_) + " log lines";
        std::fprintf(out_, "\r%s", text.c_str());
        shownWidth_ = text.size();
    }
    std::fflush(out_);
}

void ImportProgress::finishLines() {
    if (style_ == Style::Lines || (style_ == Style::Terminal && updates_ > 0)) show();
}

void ImportProgress::clear() {
    if (shownWidth_ == 0) return;
    std::fprintf(out_, "\r%s\r", std::string(shownWidth_, ' ').c_str());
    std::fflush(out_);
    shownWidth_ = 0;
}

void ImportProgress::summary(const std::string& text) {
    if (out_ == nullptr) return;
    clear();
    SayDiagnostic(out_, "replay import: %s\n", text.c_str());
    std::fflush(out_);
}

} // namespace replay
