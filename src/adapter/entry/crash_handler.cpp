#include "adapter/entry/crash_handler.h"

#include "platform/crash_dump.h"
#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include <time.h>

namespace {

std::atomic_flag gHandled = ATOMIC_FLAG_INIT;
// Set once the first fault's dump is written, so that a second fault on another thread does not
// end the process while the dump is still being written.
std::atomic<bool> gDumpDone{false};
std::atomic<bool> gLogs{false};
// Read when the handler is installed: nothing may allocate inside it.
char gExeFolder[4096];

// Formatting and the log are not safe inside a signal handler; they come after the dump, on a
// best-effort basis, and only when a log file would receive them.
void LogFatal(const char* message) {
    platform::FaultWrite(message);
    if (!gLogs.load() || !nexlog::IsEnabled(nexlog::Verbosity_FATAL)) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[80]; // room for any int fields, so the compiler can see nothing is cut
    std::snprintf(when, sizeof when, "%02d/%02d/%04d %02d:%02d:%02d", local.tm_mday,
                  local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec);
    // Ends the process once the line is written.
    LOG_F(FATAL, "[%s]%s", when, message);
}

} // namespace

int CrashHandler(int signal) {
    const unsigned thread = platform::FaultThreadId();
    char message[4600];
    if (gHandled.test_and_set()) {
        std::snprintf(message, sizeof message,
                      "[Thread %u] ACCESS VIOLATION\nUnable to generate dump file.\n", thread);
        for (int waited = 0; !gDumpDone.load() && waited < 5000; ++waited) {
            const timespec ms{0, 1000000};
            nanosleep(&ms, nullptr);
        }
        LogFatal(message);
        return 0;
    }
    char path[4200];
    std::snprintf(path, sizeof path, "%score_%u.dmp", gExeFolder, thread);
    bool created = false;
    const bool written = platform::WriteDumpFile(path, thread, signal, &created);
    gDumpDone.store(true);
    if (!written) {
        if (!created) {
            std::snprintf(message, sizeof message,
                          "[Thread %u] ACCESS VIOLATION\nFAILED TO CREATE CRASH DUMP FILE\n",
                          thread);
            LogFatal(message);
        }
        return 0;
    }
    std::snprintf(message, sizeof message,
                  "[Thread %u] ACCESS VIOLATION\nCreated Crash Dump file [%s]\n", thread, path);
    LogFatal(message);
    return 1;
}

void InstallCrashHandler() {
    std::snprintf(gExeFolder, sizeof gExeFolder, "%s", platform::ExeFolder().c_str());
    platform::InstallFaultHandlers(&CrashHandler);
}

void SetCrashHandlerLogs(bool logs) {
    gLogs.store(logs);
}
