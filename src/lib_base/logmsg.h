// The library's log hook.
//
// The base library and the protocol layers format their own diagnostic lines ("\n[WARN ][SERVER]
// %s", "\n[FATAL][SERVER] %s" ...) and hand them to logmsg. The application decides where they
// go by installing a sink; without one every line is discarded, which is what the adapter wants.
#pragma once

#include <functional>

// The levels the library passes (syslog severities) and the facility every caller uses.
enum : unsigned char {
    LOG_LEVEL_FATAL = 0,
    LOG_LEVEL_ERROR = 3,
    LOG_LEVEL_WARN = 4,
    LOG_LEVEL_INFO = 6,
    LOG_LEVEL_DEBUG = 7,
};
constexpr unsigned char LOG_FACILITY_LOCAL0 = 16;

// Called as logmsg("logmsg", 16, level, -1, nullptr, nullptr, nullptr, format, ...).
// Always returns 0.
[[gnu::format(printf, 8, 9)]] int logmsg(const char* module, unsigned char facility,
                                         unsigned char level, int id, void* p1, void* p2, void* p3,
                                         const char* format, ...);

// Receives the formatted line (format and arguments already applied) and its level.
using tLogSink = std::function<void(unsigned char level, const char* line)>;

// Installs the sink for every thread; an empty function restores the default (discard).
// Returns the sink that was installed before.
tLogSink SetLogSink(tLogSink sink);

// Whether a sink is installed: callers that build a costly line (a time stamp, a translation)
// only to hand it to logmsg can spare themselves the work when it would be discarded.
bool LogSinkInstalled();
