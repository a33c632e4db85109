#include "lib_ssl/pkcs11_output.h"

#include "lib_base/console.h"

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
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    }
    va_end(again);
    if (text.empty()) return;
    Pkcs11OutputSink sink;
    {
        std::lock_guard<std::mutex> hold(g_sinkLock);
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
