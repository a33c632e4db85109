/*
 * Forks a child that makes itself traced, stops, and installs a seccomp filter that returns
 * SECCOMP_RET_TRACE for the chosen call numbers, so each such call stops at its entry as a
 * PTRACE_EVENT_SECCOMP stop. Start sets this up. Next resumes the child, and Wait loops on
 * waitpid, passing other signals and exec events on, until a seccomp stop. At that stop Wait reads
 * the registers into a Call: its name, its ordinal per name, its six arguments, and its paths
 * resolved through /proc/<pid>. stopped_ records that the child waits at an entry, which Next must
 * continue before it waits again; Fail, Kill and Signal act at such a stop.
 */
#include "syscall_stops.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sweeptest {

namespace {

// The calls a sweep may stop at, by name.
const std::map<std::string, long>& Numbers() {
    // Built once on first use; CALL pairs the stringified name with its SYS_ number, and these
    // keys are the only names Start accepts.
    static const std::map<std::string, long> numbers = {
#define CALL(name) {#name, SYS_##name}
        CALL(open),      CALL(openat),    CALL(creat),          CALL(mkdir),
        CALL(mkdirat),   CALL(rename),    CALL(renameat),       CALL(renameat2),
        CALL(link),      CALL(linkat),    CALL(unlink),         CALL(unlinkat),
        CALL(rmdir),     CALL(symlink),   CALL(symlinkat),      CALL(write),
        CALL(writev),    CALL(pwrite64),  CALL(pwritev),        CALL(pwritev2),
        CALL(ftruncate), CALL(truncate),  CALL(fallocate),      CALL(fchmod),
        CALL(fchmodat),  CALL(chmod),     CALL(fchown),         CALL(fchownat),
        CALL(chown),     CALL(lchown),    CALL(sendfile),       CALL(copy_file_range),
        CALL(exit_group), CALL(fsync),    CALL(fdatasync),      CALL(sync_file_range),
        CALL(syncfs),    CALL(flock),           CALL(afs_syscall),
        // Calls that look a name up without changing anything.
        CALL(openat2),   CALL(stat),      CALL(lstat),          CALL(newfstatat),
        CALL(statx),     CALL(access),    CALL(faccessat),      CALL(faccessat2),
        CALL(readlink),  CALL(readlinkat), CALL(utimensat),     CALL(statfs),
        CALL(chdir),     CALL(execve),    CALL(getxattr),       CALL(lgetxattr),
        CALL(mknod),     CALL(mknodat),   CALL(inotify_add_watch),
#undef CALL
    };
    return numbers;
}

// The calls that look names up: for each name, the argument that holds the folder it is looked up
// from (-1: the current one) and the argument that holds the name.
const std::map<std::string, std::vector<std::pair<int, int>>>& Namings() {
    // Each pair is (argument index of the folder descriptor, argument index of the name), with -1
    // meaning the current folder. For example, renameat's {0,1},{2,3} reads olddirfd/oldpath and
    // newdirfd/newpath. symlink's {-1,1} looks up only the link path, not the target in argument
    // 0. inotify_add_watch's argument 0 is the inotify descriptor, so only argument 1 is a name.
    static const std::map<std::string, std::vector<std::pair<int, int>>> namings = [] {
        std::map<std::string, std::vector<std::pair<int, int>>> all;
        for (const char* call : {"open", "creat", "mkdir", "unlink", "rmdir", "chmod", "truncate",
                                 "chown", "lchown", "stat", "lstat", "access", "readlink",
                                 "statfs", "chdir", "execve", "getxattr", "lgetxattr", "mknod"})
            all[call] = {{-1, 0}};
        for (const char* call : {"openat", "mkdirat", "unlinkat", "fchmodat", "fchownat",
                                 "openat2", "newfstatat", "statx", "faccessat", "faccessat2",
                                 "readlinkat", "utimensat", "mknodat"})
            all[call] = {{0, 1}};
        for (const char* call : {"rename", "link"})
            all[call] = {{-1, 0}, {-1, 1}};
        for (const char* call : {"renameat", "renameat2", "linkat"})
            all[call] = {{0, 1}, {2, 3}};
        all["symlink"] = {{-1, 1}};
        all["symlinkat"] = {{1, 2}};
        all["inotify_add_watch"] = {{-1, 1}};
        return all;
    }();
    return namings;
}

// Linear search by value; a number not in the table becomes "call<number>", e.g. "call999".
std::string NameOf(long number) {
    for (const auto& [name, value] : Numbers())
        if (value == number) return name;
    return "call" + std::to_string(number);
}

// The filter: the listed calls go to the tracer, every other call runs.
bool InstallFilter(const std::vector<long>& numbers) {
    // The program loads the architecture, and any call from a non-x86-64 architecture falls
    // through to ALLOW; otherwise it loads the call number.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const std::size_t n = numbers.size();
    // Jump i sits at index 4+i and on a match skips n-i entries, landing at 5+n, the TRACE return.
    // With n=2, jumps at 4 and 5 skip 2 and 1 and both reach 7. The offset is one byte, so n-i
    // must fit in 255.
    for (std::size_t i = 0; i < n; ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(numbers[i]),
                                   static_cast<unsigned char>(n - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // An unprivileged process may install a filter only after PR_SET_NO_NEW_PRIVS, which the child
    // sets before calling this.
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Exit statuses of a child that could not become traced.
constexpr int kNoTrace = 126;
// Start reports these statuses in why: 126 when redirection, no_new_privs or PTRACE_TRACEME
// failed, and 125 when the filter was refused.
constexpr int kNoFilter = 125;

} // namespace

// The kernel does not implement this call and returns an error, but a child traced for kMarkCall
// stops first. Like any call outside Namings, Wait then gives paths an entry made by FdPath from
// the first argument, what.
void Mark(long what, long value) { ::syscall(SYS_afs_syscall, what, value); }

// Names come in the map's sorted key order.
std::vector<std::string> NamingCalls() {
    std::vector<std::string> calls;
    for (const auto& [call, names] : Namings())
        calls.push_back(call);
    return calls;
}

// Kills and reaps only a child that was started and has neither exited nor been seen killed.
StoppedChild::~StoppedChild() {
    if (pid_ > 0 && exitCode_ == -1 && !killed_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, __WALL);
    }
}

bool StoppedChild::Start(const std::vector<std::string>& calls, const std::string& out,
                         const std::string& err, const std::function<int()>& body,
                         std::string* why) {
    // Names are resolved before forking, so an unknown name fails without any child.
    std::vector<long> numbers;
    for (const std::string& name : calls) {
        const auto found = Numbers().find(name);
        if (found == Numbers().end()) {
            *why = "no call named " + name;
            return false;
        }
        numbers.push_back(found->second);
    }
    // Flushed before fork so that buffered output is not written once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        // The originals are close-on-exec, but the dup2 copies on 0, 1 and 2 are not, so they
        // survive a body that execs.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(kNoTrace);
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(kNoTrace);
        // The tracer takes the filter's stops from here on.
        ::raise(SIGSTOP);
        if (!InstallFilter(numbers)) ::_exit(kNoFilter);
        const int status = body();
        // Flushed by hand because _exit does not flush stdio.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    int status = 0;
    // Anything other than the child's SIGSTOP means it ended early, e.g. with kNoTrace; that
    // status goes into exitCode_, or -1 for an end that was not an exit.
    if (::waitpid(pid_, &status, __WALL) != pid_ || !WIFSTOPPED(status)) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        *why = "the child could not be traced (it ended with " + std::to_string(exitCode_) + ")";
        return false;
    }
    // TRACESECCOMP reports the filter's stops, TRACEEXEC turns an exec into an event stop rather
    // than a bare SIGTRAP, and EXITKILL kills the child if this tracer exits.
    if (::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                 PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
        *why = std::string("ptrace: ") + std::strerror(errno);
        return false;
    }
    // Marked stopped so that the first Next continues from the initial SIGSTOP; pending_ is 0, so
    // that SIGSTOP is not delivered.
    stopped_ = true;
    return true;
}

bool StoppedChild::Next(Call* call) {
    // After the end, Next returns false at once without waiting.
    if (exitCode_ != -1 || killed_) return false;
    if (stopped_) {
        ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(pending_)));
        pending_ = 0;
        stopped_ = false;
    }
    return Wait(call);
}

bool StoppedChild::Wait(Call* call) {
    for (;;) {
        int status = 0;
        // A failed waitpid, e.g. no such child, is treated as the child being gone.
        if (::waitpid(pid_, &status, __WALL) != pid_) {
            killed_ = true;
            return false;
        }
        if (WIFEXITED(status)) {
            exitCode_ = WEXITSTATUS(status);
            return false;
        }
        if (WIFSIGNALED(status)) {
            // Only a SIGKILL end sets killed_; other signals leave exitCode_ at -1.
            killed_ = WTERMSIG(status) == SIGKILL;
            return false;
        }
        if (!WIFSTOPPED(status)) continue;
        const int signal = WSTOPSIG(status);
        // The upper bits of a ptrace event stop's status hold the event number.
        if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_SECCOMP) break;
        // A body that runs a program: it goes on as that program.
        if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXEC) {
            ::ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
            continue;
        }
        // A signal for the child: delivered as it would be without a tracer.
        ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    stopped_ = true;
    user_regs_struct regs {};
    ::ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
    // At a seccomp stop, orig_rax holds the call number, and the arguments are in rdi, rsi, rdx,
    // r10, r8 and r9 in the x86-64 call order.
    const long number = static_cast<long>(regs.orig_rax);
    call->name = NameOf(number);
    int* count = nullptr;
    for (auto& [name, seen] : counts_)
        if (name == call->name) count = &seen;
    if (count == nullptr) {
        counts_.emplace_back(call->name, 0);
        count = &counts_.back().second;
    }
    call->ordinal = ++*count;
    const unsigned long long args[6] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9};
    std::copy(std::begin(args), std::end(args), call->args);
    call->paths.clear();
    call->given.clear();
    // A descriptor is cut to int and sign-extended, so AT_FDCWD passed as a 32-bit -100 stays -100
    // and still matches AT_FDCWD in AtPath.
    const auto dir = [](unsigned long long fd) { return static_cast<long>(static_cast<int>(fd)); };
    // A name the call looks up from the folder dir (AT_FDCWD for the calls without one).
    const auto named = [&](long folder, unsigned long long address) {
        call->paths.push_back(AtPath(folder, address));
        call->given.push_back({folder, StringAt(address)});
    };
    const std::string& n = call->name;
    const auto naming = Namings().find(n);
    // Naming calls fill paths and given in step, one entry per table pair.
    if (naming != Namings().end()) {
        // Each (folder, name) the call looks up, by the positions of its arguments.
        for (const auto& [folder, name] : naming->second)
            named(folder < 0 ? AT_FDCWD : dir(args[folder]), args[name]);
    } else if (n == "sendfile") {
        // sendfile writes to its first argument and copy_file_range to its third, so paths names
        // the destination. Every other non-naming call except exit_group takes its first argument
        // as the descriptor.
        call->paths.push_back(FdPath(static_cast<int>(args[0])));
    } else if (n == "copy_file_range") {
        call->paths.push_back(FdPath(static_cast<int>(args[2])));
    } else if (n != "exit_group") {
        call->paths.push_back(FdPath(static_cast<int>(args[0])));
    }
    return true;
}

void StoppedChild::Fail(int error) {
    user_regs_struct regs {};
    ::ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
    // Skipped, as seccomp lets a tracer skip a call: it returns what the result register holds.
    regs.orig_rax = static_cast<unsigned long long>(-1);
    // With orig_rax at -1 the kernel skips the call, and the child sees a -1 return with errno set
    // to error once Next continues it.
    regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
    ::ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
}

void StoppedChild::Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Stops that arrive before the death is reported are continued until an exit or a signal end
    // is seen.
    while (::waitpid(pid_, &status, __WALL) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status))
        ::ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
    killed_ = true;
    // Cleared so that Next does not try to continue a dead child.
    stopped_ = false;
}

void StoppedChild::Signal(int signal) { ::kill(pid_, signal); }

std::string StoppedChild::FdPath(int fd) const {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // readlink does not terminate the text, so its length is used. On failure the result is "#"
    // and the number, e.g. "#5".
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "#" + std::to_string(fd);
}

std::string StoppedChild::StringAt(unsigned long long address) const {
    std::string text;
    // A null address gives an empty name.
    if (address == 0) return text;
    const std::string memory = "/proc/" + std::to_string(pid_) + "/mem";
    const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[256];
    for (;;) {
        // Reads the child's memory through /proc/<pid>/mem in 256-byte chunks until a NUL, a
        // failed read, or more than 65536 bytes. Whatever was read so far is returned.
        const off_t at = static_cast<off_t>(address + text.size());
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        const std::size_t got = static_cast<std::size_t>(n);
        const char* end = static_cast<const char*>(std::memchr(chunk, '\0', got));
        text.append(chunk, end != nullptr ? static_cast<std::size_t>(end - chunk) : got);
        if (end != nullptr || text.size() > 65536) break;
    }
    ::close(fd);
    return text;
}

std::string StoppedChild::AtPath(long dir, unsigned long long address) const {
    const std::string name = StringAt(address);
    // A name through one of the child's descriptors ("/proc/self/fd/7/tmp.rpl"): the file in the
    // folder that descriptor holds.
    static const std::string self = "/proc/self/fd/";
    // "/proc/self/fd/7/tmp.rpl" becomes FdPath(7) + "/tmp.rpl", and "/proc/self/fd/7" becomes
    // FdPath(7) alone. A non-numeric part falls through and is returned as the absolute name it
    // is.
    if (name.compare(0, self.size(), self) == 0) {
        const std::size_t end = name.find('/', self.size());
        const std::string number = name.substr(self.size(), end - self.size());
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            return FdPath(std::stoi(number)) + (end == std::string::npos ? "" : name.substr(end));
    }
    if (!name.empty() && name[0] == '/') return name;
    std::string folder;
    if (dir == AT_FDCWD) {
        char target[4096];
        const std::string link = "/proc/" + std::to_string(pid_) + "/cwd";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        folder = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : ".";
    } else {
        folder = FdPath(static_cast<int>(dir));
    }
    // Relative names are joined to the folder: a current folder of /tmp with "a/b" gives
    // "/tmp/a/b". An empty name or "." gives the folder itself.
    return name.empty() || name == "." ? folder : folder + "/" + name;
}

} // namespace sweeptest
