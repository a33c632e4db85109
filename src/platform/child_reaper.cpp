#include "platform/child_reaper.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// The reaper's wake-up, written by the SIGCHLD handler: an eventfd that stays open until the
// process ends, so that a handler that runs late never writes into a number given to another
// file.
std::atomic<int> gWake{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");
struct sigaction gEarlier {};

void Wake() {
    const int fd = gWake.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(fd, &one, sizeof one);
}

void OnChildSignal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    Wake();
    errno = saved;
    if ((gEarlier.sa_flags & SA_SIGINFO) != 0) {
        if (gEarlier.sa_sigaction != nullptr) gEarlier.sa_sigaction(signal, info, context);
    } else if (gEarlier.sa_handler != SIG_DFL && gEarlier.sa_handler != SIG_IGN) {
        gEarlier.sa_handler(signal);
    }
}

struct Reaping {
    std::mutex mutex; // the spawn hold; guards waited and the passes
    std::vector<pid_t> waited;
    std::atomic<bool> stopping{false};
    std::thread thread;

    ~Reaping() {
        stopping.store(true);
        if (!thread.joinable()) return;
        Wake();
        thread.join();
    }

    void Run() {
        pollfd wake{gWake.load(), POLLIN, 0};
        while (!stopping.load()) {
            ReapUnwaited();
            if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return;
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake.fd, &count, sizeof count);
        }
    }
};

Reaping& State() {
    static Reaping reaping;
    return reaping;
}

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The numbers in a text such as "4711 4712 " (the kernel's list of a task's children).
void AppendNumbers(const std::string& text, std::vector<pid_t>* into) {
    const char* at = text.c_str();
    for (;;) {
        char* end = nullptr;
        const long value = std::strtol(at, &end, 10);
        if (end == at) return;
        if (value > 0) into->push_back(static_cast<pid_t>(value));
        at = end;
    }
}

std::string ReadSmallFile(const std::string& path, bool* read) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "re");
    *read = file != nullptr;
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// Every directory entry of a folder of /proc whose name is a number.
std::vector<std::string> NumberedEntries(const char* folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// This process's children, running or ended: each thread's own list (an orphan handed to this
// process is the child of one of its threads); every process whose parent is this one where the
// kernel keeps no such lists.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    bool listed = false;
    for (const std::string& task : NumberedEntries("/proc/self/task")) {
        bool read = false;
        AppendNumbers(ReadSmallFile("/proc/self/task/" + task + "/children", &read), &children);
        listed = listed || read;
    }
    if (listed) return children;
    const pid_t self = ::getpid();
    for (const std::string& process : NumberedEntries("/proc")) {
        bool read = false;
        const std::string stat = ReadSmallFile("/proc/" + process + "/stat", &read);
        // "pid (name) state ppid ...": the name may hold anything, the last ')' ends it.
        const std::size_t close = stat.rfind(')');
        if (!read || close == std::string::npos || close + 4 >= stat.size()) continue;
        if (std::atol(stat.c_str() + close + 4) == self)
            children.push_back(static_cast<pid_t>(std::atol(process.c_str())));
    }
    return children;
}

// Whether this process's child has ended and waits to be reaped.
bool EndedUnreaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

} // namespace

SpawnHold::SpawnHold() : lock_(State().mutex) {}

SpawnHold::~SpawnHold() = default;

void SpawnHold::Waited(pid_t pid) {
    if (pid > 0 && !Contains(State().waited, pid)) State().waited.push_back(pid);
}

void WaitedElsewhere(pid_t pid) {
    SpawnHold hold;
    hold.Waited(pid);
}

void NoLongerWaited(pid_t pid) {
    Reaping& reaping = State();
    {
        const std::lock_guard<std::mutex> lock(reaping.mutex);
        const auto at = std::find(reaping.waited.begin(), reaping.waited.end(), pid);
        if (at == reaping.waited.end()) return;
        reaping.waited.erase(at);
    }
    Wake();
}

int StartReaping() {
    Reaping& reaping = State();
    const std::lock_guard<std::mutex> lock(reaping.mutex);
    if (gWake.load() >= 0) return 0;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return errno;
    gWake.store(wake);
    try {
        reaping.thread = std::thread([&reaping] { reaping.Run(); });
    } catch (const std::system_error& failure) {
        gWake.store(-1);
        ::close(wake);
        return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
    }
    // Read before the handler is in place, which may run at once and calls it.
    ::sigaction(SIGCHLD, nullptr, &gEarlier);
    struct sigaction action {};
    action.sa_sigaction = OnChildSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    return 0;
}

int ReapUnwaited() {
    Reaping& reaping = State();
    const std::lock_guard<std::mutex> lock(reaping.mutex);
    // Listed first: see the header for why that order makes a pass safe.
    const std::vector<pid_t> children = Children();
    for (const pid_t waited : reaping.waited) {
        if (EndedUnreaped(waited)) return 0;
    }
    int reaped = 0;
    for (const pid_t child : children) {
        if (Contains(reaping.waited, child)) continue;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG) == 0 &&
            info.si_pid == child)
            ++reaped;
    }
    return reaped;
}

} // namespace platform
