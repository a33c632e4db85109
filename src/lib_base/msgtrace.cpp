/*
 * Writes the message trace to the log. TraceReceive and TraceSend return at once unless the trace
 * is enabled; otherwise Print writes one tab-separated line per message through Record, at INFO
 * verbosity. Before each line, StampTime fills the shared timeText buffer, either with local
 * wall-clock time or with the time since the last receive, which TraceReceive stores after
 * printing. A send that waits, or whose code carries bit 15, adds a second CHRONOMETER line with
 * that elapsed time.
 */
#include "lib_base/msgtrace.h"

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

void tMsgTrace::Reset() {
    thread = 0;
    enabled = false;
}

tMsgTrace::Instant tMsgTrace::RealClock() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    Instant instant;
    instant.seconds = ts.tv_sec;
    instant.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return instant;
}

void tMsgTrace::TraceReceive(uint16_t code, uint16_t channel) {
    if (!enabled) return;
    Print(MessageName(code), channel, "[__R]", false);
    // Stored after the line is printed; every later CHRONOMETER line measures from this instant.
    lastReceive = now();
}

void tMsgTrace::TraceSend(uint16_t code, uint16_t channel, bool wait) {
    if (!enabled) return;
    // A waiting send and a commit code both get the extra elapsed-time line from Print.
    if (wait || (code & 0x8000))
        Print(MessageName(code), channel, "[SW>]", true);
    else
        Print(MessageName(code), channel, "[S__]", false);
}

namespace {

// The trace's columns are tabs of its own, and all it quotes is the catalogue's names and
// numbers: its records are written as formatted, not made plain as LOG_F makes a record that may
// quote a name.
[[gnu::format(printf, 1, 2)]] void Record(const char* format, ...) {
    // Checked before formatting, so a disabled INFO level costs no formatting work.
    if (!nexlog::IsEnabled(nexlog::Verbosity_INFO)) return;
    va_list args;
    va_start(args, format);
    const std::optional<std::string> text = platform::FormatV(format, args);
    va_end(args);
    // FormatV gives no value when formatting fails; nothing is written then.
    if (text) nexlog::Write(nexlog::Verbosity_INFO, __FILE__, __LINE__, *text);
}

} // namespace

void tMsgTrace::Print(const char* name, uint16_t channel, const char* tag, bool chronometer) {
    StampTime(false);
    Record("[%s] T %d\tO %4d\t%s %s", timeText, static_cast<int>(thread), static_cast<int>(channel),
           tag, name);
    if (chronometer) {
        StampTime(true);
        Record("[%s] T %d\tO %4d\t[__R] CHRONOMETER", timeText, static_cast<int>(thread),
               static_cast<int>(channel));
    }
}

void tMsgTrace::StampTime(bool elapsed) {
    const Instant instant = now();
    char text[96] = {};
    int milliseconds = instant.milliseconds;
    if (!elapsed) {
        std::tm local{};
        const std::time_t seconds = static_cast<std::time_t>(instant.seconds);
        // If the conversion to local time fails, text stays empty and timeText holds only ".mmm".
        if (platform::ToLocal(seconds, local))
            std::strftime(text, sizeof text, "%y%m%d %H:%M:%S", &local);
    } else {
        // Example: last receive at 100 s 900 ms, now 102 s 50 ms gives 2000 + 50 - 900 = 1150, so
        // 150 ms and 1 second, shown as "       00:00:01.150".
        int64_t since = (instant.seconds - lastReceive.seconds) * 1000 + instant.milliseconds -
                        lastReceive.milliseconds;
        // A clock behind the last receive shows zero rather than a negative time.
        if (since < 0) since = 0;
        milliseconds = static_cast<int>(since % 1000);
        const int64_t seconds = since / 1000;
        // Minutes wrap at 60 and hours are not shown, so 3725 s prints as 00:02:05.
        std::snprintf(text, sizeof text, "       00:%02d:%02d", static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    }
    std::snprintf(timeText, sizeof timeText, "%s.%03d", text, milliseconds);
}
