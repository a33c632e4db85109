#include "lib_base/logmsg.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const tLogSink> sink;
};

SinkSlot& Slot() {
    static SinkSlot slot;
    return slot;
}

std::string FormatV(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return text;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n));
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

} // namespace

int logmsg(const char* /*module*/, unsigned char /*facility*/, unsigned char level, int /*id*/,
           void* /*p1*/, void* /*p2*/, void* /*p3*/, const char* format, ...) {
    std::shared_ptr<const tLogSink> sink;
    {
        SinkSlot& slot = Slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        sink = slot.sink;
    }
    // The default hook discards: spare the formatting too.
    if (!sink || format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const std::string line = FormatV(format, args);
    va_end(args);
    (*sink)(level, line.c_str());
    return 0;
}

bool LogSinkInstalled() {
    SinkSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.sink != nullptr;
}

tLogSink SetLogSink(tLogSink sink) {
    auto next = sink ? std::make_shared<const tLogSink>(std::move(sink)) : nullptr;
    SinkSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    std::shared_ptr<const tLogSink> previous = std::move(slot.sink);
    slot.sink = std::move(next);
    return previous ? *previous : tLogSink();
}
