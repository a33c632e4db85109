/*
 * Keeps one process-wide sink behind a mutex and routes formatted lines to it; module, facility,
 * id and the three pointers are ignored, and only the level and the text reach the sink.
 */
#include "lib_base/logmsg.h"

#include "platform/format.h"

#include <cstdarg>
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

} // namespace

int logmsg(const char* /*module*/, unsigned char /*facility*/, unsigned char level, int /*id*/,
           void* /*p1*/, void* /*p2*/, void* /*p3*/, const char* format, ...) {
    std::shared_ptr<const tLogSink> sink;
    {
        SinkSlot& slot = Slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        // The sink is copied out and called after the lock is released, so a sink that logs or
        // installs another sink does not deadlock, and a sink replaced meanwhile lives until this
        // call ends.
        sink = slot.sink;
    }
    // The default hook discards: spare the formatting too.
    if (!sink || format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const std::string line = platform::FormatV(format, args).value_or(std::string());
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
