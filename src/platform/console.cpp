#include "platform/console.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/log.h"

namespace platform {

namespace {
std::atomic<bool> g_stdoutIsDap{true};
}

bool StdoutIsDap() { return g_stdoutIsDap.load(std::memory_order_acquire); }

void SetStdoutIsDap(bool dap) { g_stdoutIsDap.store(dap, std::memory_order_release); }

void ConsoleWrite(const char* text, std::size_t length) {
    if (text == nullptr || length == 0)
        return;
    if (!StdoutIsDap()) {
        std::fwrite(text, 1, length, stdout);
        std::fflush(stdout);
        return;
    }
    // The log adds its own line ends: drop the trailing ones so each call stays one record.
    std::string line(text, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    nexlog::Write(nexlog::Verbosity_INFO, "console", 0, line);
}

} // namespace platform
