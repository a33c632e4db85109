// A child process that stops at the entry of chosen system calls, for a test to look at what the
// calls before left on the disk, to fail the call with an error, or to kill the child there: a
// seccomp filter hands those calls (and no other) to this process, which traces the child with
// ptrace. A kill at a call's entry leaves what the calls before it did, as a SIGKILL at that
// instant would, since the kernel has not run the call yet.
//
// The child is a fork of this process running a function, so that a test of thousands of runs
// pays no program start for each. Nothing in the parent may hold a lock another thread could
// need: fork from a process of one thread. Linux on x86-64 only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sweeptest {

// A call that no program makes (the system does not implement it), which a child makes to tell
// its tracer where it has come: Mark(what, value) stops a child traced for kMarkCall, with what
// and value as the call's first two arguments.
inline constexpr char kMarkCall[] = "afs_syscall";
void Mark(long what, long value = 0);

// The calls that look a name up (open, stat, rename and their *at forms, ...), which Call::given
// names.
std::vector<std::string> NamingCalls();

// A call at whose entry the child stands.
struct Call {
    std::string name;
    int ordinal = 0; // among the child's calls of that name, from 1
    unsigned long long args[6] = {};
    // What it acts on: the paths it names, each made absolute from its folder's descriptor, or
    // the file of its descriptor.
    std::vector<std::string> paths;
    // The names it looks up as it gave them, each with the folder it looks it up from (AT_FDCWD
    // for a call without one), beside paths.
    struct Named {
        long folder;
        std::string name;
    };
    std::vector<Named> given;
};

class StoppedChild {
public:
    StoppedChild() = default;
    // Kills a child still running.
    ~StoppedChild();
    StoppedChild(const StoppedChild&) = delete;
    StoppedChild& operator=(const StoppedChild&) = delete;

    // Forks the child: its standard output and error go to the files out and err (made anew),
    // its input is /dev/null, and it runs body, whose result is its exit status, stopping at the
    // entry of each call named in calls. False when it cannot be started or traced here (why says
    // so: a machine that does not let a process trace its child).
    bool Start(const std::vector<std::string>& calls, const std::string& out,
               const std::string& err, const std::function<int()>& body, std::string* why);

    // Lets the child run to its next stop (true, the call in *call) or to its end (false).
    bool Next(Call* call);
    // At a stop: the call fails with error instead of running.
    void Fail(int error);
    // At a stop: the child is killed there (SIGKILL) and waited for.
    void Kill();
    // At a stop: the signal is sent to the child, which goes on (the call runs, and the signal is
    // delivered after it).
    void Signal(int signal);

    pid_t pid() const { return pid_; }
    // After the end: the exit status, or -1 when a signal ended the child.
    int exitCode() const { return exitCode_; }
    bool killed() const { return killed_; }

private:
    bool Wait(Call* call);
    std::string FdPath(int fd) const;
    std::string StringAt(unsigned long long address) const;
    std::string AtPath(long dir, unsigned long long address) const;

    pid_t pid_ = -1;
    bool stopped_ = false; // at a call's entry, waiting for a decision
    int exitCode_ = -1;
    bool killed_ = false;
    int pending_ = 0; // a signal to pass on when the child goes on
    std::vector<std::pair<std::string, int>> counts_;
};

} // namespace sweeptest
