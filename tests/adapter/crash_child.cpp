// A program that faults on purpose, for the crash handler's tests:
//   crash-child once    one fault on the main thread
//   crash-child race    two threads fault at the same moment
//   crash-child twice   calls the handler twice by hand and prints both results, then exits 0
#include "adapter/entry/crash_handler.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <pthread.h>

namespace {

std::atomic<int> gReady{0};

void FaultWhenBothReady() {
    gReady.fetch_add(1);
    while (gReady.load() < 2) {
    }
    pthread_kill(pthread_self(), SIGSEGV);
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
    } else if (std::strcmp(argv[1], "twice") == 0) {
        const int first = CrashHandler(SIGSEGV);
        const int second = CrashHandler(SIGSEGV);
        std::printf("%d %d\n", first, second);
        return 0;
    }
    return 3;
}
