// Message names and the message trace.
//
// MessageName turns a 16-bit message code into its printable name, such as
// "YB_DBGEVAL | BIT_COMMIT": the base name of the message, then " | BIT_END" when the code carries
// bit 14 and " | BIT_COMMIT" when it carries bit 15. A code without a name is "MSG_UNKNOWN".
//
// tMsgTrace is the small record each message manager keeps; when enabled it writes one line per
// message record received or sent. Nothing in the adapter enables it, and its lines go to the
// log, never to standard output (which carries the DAP stream).
#pragma once

#include <cstdint>
#include <ctime>

// A constant text, valid for the life of the process; callable from any thread.
const char* MessageName(uint16_t code);

// The number of codes that have a name (not "MSG_UNKNOWN").
int MessageNameCount();

class tMsgTrace {
public:
    // Seconds since 1970 and milliseconds, as the C runtime's millisecond clock gives them.
    struct Instant {
        int64_t seconds = 0;
        uint16_t milliseconds = 0;
    };
    using Clock = Instant (*)();

    tMsgTrace() = default;

    // Thread 0, disabled.
    void Reset();
    void SetThread(uint32_t id) { thread = id; }
    uint32_t GetThread() const { return thread; }
    void SetEnabled(bool on) { enabled = on; }
    bool IsEnabled() const { return enabled; }
    // Replaces the clock (the real one by default).
    void SetClock(Clock clock) { now = clock; }
    Instant GetLastReceive() const { return lastReceive; }
    const char* GetTimeText() const { return timeText; }

    void TraceReceive(uint16_t code, uint16_t channel);
    void TraceSend(uint16_t code, uint16_t channel, bool wait);
    void Print(const char* name, uint16_t channel, const char* tag, bool chronometer);
    // Absolute: the local time "%y%m%d %H:%M:%S"; elapsed: the time since the last receive as
    // "       00:%M:%S". Either way followed by ".%03d" milliseconds.
    void StampTime(bool elapsed);

private:
    static Instant RealClock();

    uint32_t thread = 0;
    bool enabled = false;
    char timeText[128] = {};
    Instant lastReceive;
    Clock now = RealClock;
};
