// How far an import has come, on standard error. A terminal gets one line rewritten in place (the
// log's lines read of the whole, first after a second, then at most four times a second), so
// that a user sees a long import working and a short one shows nothing; --progress gives lines
// for a program to read instead (an editor's progress bar), whether or not a terminal is there;
// anything else gets nothing until the summary. Every style ends with the one-line summary.
//
// The lines of --progress, each on a line of its own:
//   progress extract          the archive is being extracted
//   progress count            the log's lines are being counted
//   progress read N TOTAL     N of the log's TOTAL lines are in (first at once, then at most four
//                             times a second, and last with N = TOTAL)
//   progress index            the tables' indexes are being made
//   progress password         no password opened the archive: the import needs the right one
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace replay {

class ImportProgress {
public:
    enum class Style { Quiet, Terminal, Lines };
    enum class Step { Extract, Count, Index, Password };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The style for out: Lines when asked for, Terminal when out is one, else Quiet.
    static Style StyleFor(std::FILE* out, bool lines);

    ImportProgress(Style style, std::FILE* out, Clock clock = nullptr);

    // Whether the log's lines need counting: only a style that shows them does.
    bool showsLines() const { return style_ != Style::Quiet && out_ != nullptr; }

    void step(Step step);
    // The log's lines are read from here on; total: how many there are (0 when not counted).
    void startLines(long long total);
    void lineRead() {
        ++lines_;
        if ((lines_ & 0xFFF) == 0) check();
    }
    // All lines are in: shows the final count where the style shows counts.
    void finishLines();
    // Clears the line a terminal shows, so that another text starts at the line's beginning.
    void clear();
    // Clears the line, then prints "replay import: <text>" as a line of its own.
    void summary(const std::string& text);

    long long lines() const { return lines_; }
    int updates() const { return updates_; }

private:
    void check();
    void show();

    Style style_;
    std::FILE* out_;
    Clock clock_;
    long long total_ = 0;
    long long lines_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    int updates_ = 0;
    std::size_t shownWidth_ = 0; // of the line a terminal shows now; 0: none
};

} // namespace replay
