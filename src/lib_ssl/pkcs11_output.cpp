/*
 * Sends the PKCS#11 front's formatted text to the installed sink or, with none, to the console;
 * text that formats empty or fails to format is dropped.
 */
#include "lib_ssl/pkcs11_output.h"

#include "lib_base/console.h"
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::mutex g_sinkLock;
Pkcs11OutputSink g_sink;

} // namespace

void Pkcs11Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = platform::FormatV(format, args).value_or(std::string());
    va_end(args);
    if (text.empty()) return;
    Pkcs11OutputSink sink;
    {
        std::lock_guard<std::mutex> hold(g_sinkLock);
        // The sink is called on a copy after the lock is released, so a sink may itself call
        // Pkcs11SetOutput without deadlocking.
        sink = g_sink;
    }
    if (sink)
        sink(text);
    else
        ConsolePrintf("%s", text.c_str());
}

Pkcs11OutputSink Pkcs11SetOutput(Pkcs11OutputSink sink) {
    std::lock_guard<std::mutex> hold(g_sinkLock);
    std::swap(g_sink, sink);
    return sink;
}
