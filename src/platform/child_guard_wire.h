// What the adapter and the guard of its client program say to each other: the guard's command
// line, the descriptors it finds open, and the fixed-size reports it writes.
#pragma once

#include <cstdint>

namespace platform::guardwire {

// The adapter runs its own program with this first argument, then how it started the guard
// (kInUserNamespace or kPlain), the client's working folder (empty: the guard's own), the client
// program and its arguments.
constexpr char kSwitch[] = "--client-guard";
// In a user namespace of its own: whatever capability the guard holds there was lent by its
// start, to set its namespace's next process id (platform/namespace_spawn.h), and neither the
// guard nor the client keeps it once the client's id is set.
constexpr char kInUserNamespace[] = "user";
// Anything else: the guard and the client keep what the adapter gave them.
constexpr char kPlain[] = "-";

// Descriptors the guard starts with. Watch: the read end of a pipe that only the adapter can
// write; a byte on it, or its end (the adapter gone, however), ends the client's group. Reports:
// the write end of a pipe the adapter reads. 0, 1 and 2 are what the client gets: its standard
// output and error are the adapter's capture pipes, whose read ends the guard holds too (output,
// error): once the watch pipe has ended, no one else reads them, and the guard takes and drops
// what the client writes, so that a client tidying up after the adapter's end never meets a
// pipe without a reader (SIGPIPE at its first line).
constexpr int kWatchFd = 3;
constexpr int kReportFd = 4;
constexpr int kOutputFd = 5;
constexpr int kErrorFd = 6;

// The bytes the adapter writes: ask the group to end (SIGTERM to every member), then end it as E
// does once the client has ended or kTerminateGraceMs have passed, whatever the adapter does
// meanwhile (an E, or the pipe's end, then changes nothing); or end it now (SIGKILL, then the
// guard waits for the client's end and ends itself with whatever else its own group holds,
// leaving the client unreaped to the adapter). In a namespace of its own "the group" is every
// process there but the guard.
constexpr char kTerminateGroup = 'T';
constexpr char kEndGroup = 'E';
constexpr int kTerminateGraceMs = 1000;

// The guard is the first process of a PID namespace of its own where the system allows one
// (platform/namespace_spawn.h), and knows it by its process id, 1. The client's ids it reports
// are the adapter's numbers for it all the same (platform/namespace_pid.h).
enum class ReportKind : std::int32_t {
    // value: the client's process id, which is also its process group's.
    kStarted = 1,
    // value: the errno of the failed start; the guard then ends.
    kFailed = 2,
    // value: the client's wait status. Its group lives on until the adapter asks for the end.
    // Without a namespace the guard never reaps the client, so that its id (its group's) stays
    // reserved: while the guard runs, and then for the adapter, to which the guard's end hands
    // the client. In a namespace nothing of it is ever handed over, and the adapter signals
    // nothing by its id: the guard reaps it.
    kEnded = 3,
    // value: the client's process id, as soon as it exists and before its program runs (in a
    // namespace, once the guard has chosen the copy of itself that runs it); kStarted or kFailed
    // follows. A guard killed before it could say more leaves a client all the same.
    kForked = 4,
};

// Written in one write(2) of at most PIPE_BUF bytes: it arrives whole or not at all.
struct Report {
    ReportKind kind;
    std::int32_t value;
};
static_assert(sizeof(Report) == 8, "one fixed record on the pipe");

} // namespace platform::guardwire
