/*
 * Sets up fault handling for the process and writes a crash dump with only async-signal-safe
 * calls. InstallFaultHandlers stores the filter and routes five fault signals and std::terminate
 * to handlers that run on an alternate stack. Each handler calls the filter and then ends the
 * process through the signal's default action. Worker threads get their own guarded alternate
 * stack through UseAltSignalStack. WriteDumpFile writes the thread id, the signal, a backtrace and
 * /proc/self/maps using only write-based helpers, so no allocation happens there.
 */
#include "platform/crash_dump.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Handlers read this without a lock; being atomic, a later InstallFaultHandlers call replaces it
// whole.
std::atomic<FaultFilter> gFilter{nullptr};

// The alternate stack: a stack overflow leaves nothing of the thread's own stack to run on.
alignas(16) char gAltStack[64 * 1024];

// A worker's alternate stack: mapped on demand, with an inaccessible page below it so that a
// handler that outgrows it faults instead of writing over another mapping.
constexpr size_t kWorkerAltStackSize = 128 * 1024;

// Held as a thread_local in UseAltSignalStack, so the destructor runs when its thread ends.
class ThreadAltStack {
public:
    ThreadAltStack() {
        stack_t current{};
        // A thread whose alternate stack is already enabled (SS_DISABLE clear) keeps it, and so
        // does one whose query fails.
        if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t size = std::max<size_t>(kWorkerAltStackSize, MINSIGSTKSZ);
        void* base = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return;
        ::mprotect(base, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(base) + page;
        stack.ss_size = size;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(base, page + size);
            return;
        }
        // Set only on success, so the destructor leaves a stack it did not map alone.
        base_ = base;
        length_ = page + size;
    }
    ~ThreadAltStack() {
        if (base_ == nullptr) return;
        // The stack is disabled before it is unmapped, so no handler can run on freed memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(base_, length_);
    }
    ThreadAltStack(const ThreadAltStack&) = delete;
    ThreadAltStack& operator=(const ThreadAltStack&) = delete;

private:
    void* base_ = nullptr;
    size_t length_ = 0;
};

// Goes on past partial writes and EINTR; false on any other error or a write of zero bytes.
bool WriteAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool WriteText(int fd, const char* text) {
    return WriteAll(fd, text, std::strlen(text));
}

// Decimal without the C library's formatting, which is not safe in a signal handler.
void Decimal(char* out, long long value) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps LLONG_MIN in range; -42 becomes 42, stored as "24",
    // and is written back as "-42".
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *out++ = '-';
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
}

void EndWithDefault(int signal) {
    // 0 is the terminate path, which ends as SIGABRT does.
    if (signal == 0) signal = SIGABRT;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    // The running handler keeps its own signal blocked, so it is unblocked here for the raise
    // below to act at once; _exit(128+signal) follows if it returns (SIGSEGV 11 gives 139).
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void OnSignal(int signal) {
    const FaultFilter filter = gFilter.load();
    if (filter != nullptr) filter(signal);
    EndWithDefault(signal);
}

void OnTerminate() {
    const FaultFilter filter = gFilter.load();
    if (filter != nullptr) filter(0);
    EndWithDefault(SIGABRT);
}

} // namespace

std::string ExeFolder() {
    char path[4096];
    // readlink adds no terminator, and the size limit leaves room for none.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    // The slash is kept: "/opt/app/bin/tool" gives "/opt/app/bin/".
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::uint32_t FaultThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

void InstallFaultHandlers(FaultFilter filter) {
    gFilter.store(filter);
    // The first backtrace loads the unwinder, which allocates: do it now, not inside a handler.
    void* frames[4];
    ::backtrace(frames, 4);

    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof gAltStack;
    ::sigaltstack(&stack, nullptr);
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(signal, &action, nullptr);
    }
    std::set_terminate(OnTerminate);
}

void UseAltSignalStack() {
    thread_local ThreadAltStack stack;
    (void)stack;
}

bool WriteDumpFile(const char* path, std::uint32_t threadId, int signal, bool* created) {
    *created = false;
    // Nothing is removed by its name: the executable's folder may be one that others write to,
    // and whatever they put at that name stays theirs. Only an earlier dump of the user's own
    // (a regular file of one name) is written over.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // O_NONBLOCK keeps a FIFO at the name from holding the open, and O_NOFOLLOW refuses a
        // symbolic link.
        fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                        st.st_uid != ::geteuid() || st.st_nlink != 1 ||
                        ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    // created is set only once a descriptor is open, even when a later write fails.
    if (fd < 0) return false;
    *created = true;
    char number[24];
    bool ok = WriteText(fd, "thread ");
    Decimal(number, threadId);
    ok = ok && WriteText(fd, number) && WriteText(fd, "\nsignal ");
    Decimal(number, signal);
    ok = ok && WriteText(fd, number);
    if (signal > 0 && signal < NSIG) {
        // sigabbrev_np names the signal without its SIG prefix.
        const char* name = ::sigabbrev_np(signal);
        ok = ok && WriteText(fd, " SIG") && WriteText(fd, name != nullptr ? name : "?");
    } else {
        ok = ok && WriteText(fd, " (an exception that nothing handled)");
    }
    ok = ok && WriteText(fd, "\n\nbacktrace\n");
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    // backtrace_symbols_fd writes straight to the descriptor without allocating.
    if (ok) ::backtrace_symbols_fd(frames, count, fd);
    ok = ok && WriteText(fd, "\nmemory map\n");
    // The map is copied in 4 KiB reads, retried on EINTR.
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(maps, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            ok = ok && WriteAll(fd, buffer, static_cast<size_t>(n));
        }
        ::close(maps);
    }
    // A failing close also makes the dump count as failed.
    return ::close(fd) == 0 && ok;
}

void FaultWrite(const char* text) {
    WriteText(2, text);
}

} // namespace platform
