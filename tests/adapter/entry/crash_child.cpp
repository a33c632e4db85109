// A program that faults on purpose, for the crash handler's tests:
//   crash-child once    one fault on the main thread
//   crash-child race    two threads fault at the same moment
//   crash-child twice   calls the handler twice by hand and prints both results, then exits 0
//   crash-child worker-overflow   a thread the program starts overflows its stack
#include "adapter/entry/crash_handler.h"
#include "platform/thread_start.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<int> gReady{0};

void FaultWhenBothReady() {
    gReady.fetch_add(1);
    while (gReady.load() < 2) {
    }
    pthread_kill(pthread_self(), SIGSEGV);
}

// Recurses until the stack runs out; the volatile frame keeps the call from becoming a loop.
int Deeper(int depth) {
    if (depth < 0) return 0; // never: the count only grows
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return Deeper(depth + 1) + frame[0];
}

void Overflow(void*) {
    std::printf("%d\n", Deeper(0));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    InstallCrashHandler();
    if (std::strcmp(argv[1], "once") == 0) {
        raise(SIGSEGV);
    } else if (std::strcmp(argv[1], "race") == 0) {
        std::thread a(FaultWhenBothReady);
        std::thread b(FaultWhenBothReady);
        a.join();
        b.join();
    } else if (std::strcmp(argv[1], "worker-overflow") == 0) {
        std::uint64_t handle = 0;
        if (platform::StartThread(Overflow, nullptr, 256 * 1024, &handle) != 0) return 4;
        pause(); // the fault ends the process
    } else if (std::strcmp(argv[1], "twice") == 0) {
        const int first = CrashHandler(SIGSEGV);
        const int second = CrashHandler(SIGSEGV);
        std::printf("%d %d\n", first, second);
        return 0;
    }
    return 3;
}
