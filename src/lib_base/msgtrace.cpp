#include "lib_base/msgtrace.h"

#include "platform/clock.h"
#include "platform/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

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
    lastReceive = now();
}

void tMsgTrace::TraceSend(uint16_t code, uint16_t channel, bool wait) {
    if (!enabled) return;
    if (wait || (code & 0x8000))
        Print(MessageName(code), channel, "[SW>]", true);
    else
        Print(MessageName(code), channel, "[S__]", false);
}

void tMsgTrace::Print(const char* name, uint16_t channel, const char* tag, bool chronometer) {
    StampTime(false);
    LOG_F(INFO, "[%s] T %d\tO %4d\t%s %s", timeText, static_cast<int>(thread),
          static_cast<int>(channel), tag, name);
    if (chronometer) {
        StampTime(true);
        LOG_F(INFO, "[%s] T %d\tO %4d\t[__R] CHRONOMETER", timeText, static_cast<int>(thread),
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
        if (platform::ToLocal(seconds, local))
            std::strftime(text, sizeof text, "%y%m%d %H:%M:%S", &local);
    } else {
        int64_t since = (instant.seconds - lastReceive.seconds) * 1000 + instant.milliseconds -
                        lastReceive.milliseconds;
        if (since < 0) since = 0;
        milliseconds = static_cast<int>(since % 1000);
        const int64_t seconds = since / 1000;
        std::snprintf(text, sizeof text, "       00:%02d:%02d", static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    }
    std::snprintf(timeText, sizeof timeText, "%s.%03d", text, milliseconds);
}
