// The process log, with the calls of the logger the program was designed around: levelled,
// printf-style records, an optional log file at a chosen verbosity, and standard error until the
// program switches it off. Nothing here ever writes to standard output.
#pragma once

#include <string_view>

namespace nexlog {

enum Verbosity : int {
    Verbosity_FATAL = -3,
    Verbosity_ERROR = -2,
    Verbosity_WARNING = -1,
    Verbosity_INFO = 0,
    Verbosity_1 = 1,
    Verbosity_2 = 2,
    Verbosity_3 = 3,
    Verbosity_4 = 4,
    Verbosity_5 = 5,
    Verbosity_6 = 6,
    Verbosity_7 = 7,
    Verbosity_8 = 8,
    Verbosity_9 = 9,
    Verbosity_MAX = 9,
};

// Reads and removes "-v", "-vN" and "-v N" from the command line; N (or INFO) becomes the
// verbosity of standard error. Writes nothing itself: a start must leave a terminal quiet.
void Init(int& argc, char* argv[], const char* verbosityFlag = "-v");

// Adds a log file. A new one is made readable by its owner only; one that exists is never
// emptied nor changed in mode, whatever truncate (the logger's mode, which only a new file can
// honour) says: the log goes on at its end. A symbolic link, anything but a regular file, a file
// of another user or one with several names is refused (and never written). Returns false, with
// the reason on the sinks so far, when the file is not used.
bool AddFile(const char* path, bool truncate, int verbosity);

// Standard error stops receiving records (the file, if any, keeps them).
void StderrOff();

// Drops every sink and returns to the state before Init (for tests).
void Reset();

// Whether a sink takes records of that verbosity: false when none would, so that a caller can
// skip the work of a record nobody receives. A lock-free read, cheap enough for every record.
bool IsEnabled(int verbosity);

void Write(int verbosity, const char* file, unsigned line, std::string_view text);

// A FATAL record is written and flushed, then the process ends with abort() under the default
// SIGABRT disposition, so that no crash handler takes our own abort for a crash.
[[gnu::format(printf, 4, 5)]] void Logf(int verbosity, const char* file, unsigned line,
                                        const char* format, ...);

} // namespace nexlog

#define LOG_F(verbosity_name, ...)                                                                 \
    ::nexlog::Logf(::nexlog::Verbosity_##verbosity_name, __FILE__, __LINE__, __VA_ARGS__)
