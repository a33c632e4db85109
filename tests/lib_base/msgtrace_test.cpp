/*
 * Tests the message-name table and the message trace. MessageName maps a 16-bit code to a name,
 * and the checks here require that bit 0x4000 shows as " | BIT_END" and bit 0x8000 as " |
 * BIT_COMMIT"; codes without a name give MSG_UNKNOWN. tMsgTrace takes its time from FakeClock,
 * which returns gNow, so every stamp is exact. It records nothing until enabled and writes its
 * lines to the process log, not to standard output.
 */
#include "lib_base/msgtrace.h"
#include "platform/log.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

// The size test keeps compare from being given a start position before the beginning of s.
bool EndsWith(const std::string& s, const char* end) {
    const size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

TEST(MessageName, CountsOverAllCodes) {
    int named = 0;
    std::map<std::string, int> suffixes;
    std::map<std::string, int> prefixes;
    // A 32-bit counter lets the loop reach 0xFFFF and stop; a 16-bit one would wrap to 0 and never
    // end.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const std::string name = MessageName(static_cast<uint16_t>(code));
        if (name == "MSG_UNKNOWN") continue;
        ++named;
        // BIT_END is searched anywhere in the name, because BIT_COMMIT can follow it.
        const bool end = name.find(" | BIT_END") != std::string::npos;
        const bool commit = EndsWith(name, " | BIT_COMMIT");
        EXPECT_EQ(end, (code & 0x4000) != 0) << name;
        EXPECT_EQ(commit, (code & 0x8000) != 0) << name;
        // The keys are "" for no flag, "C", "E" and "EC".
        suffixes[std::string(end ? "E" : "") + (commit ? "C" : "")]++;
        // The prefix runs up to and including the first underscore, for example "YB_".
        prefixes[name.substr(0, name.find('_') + 1)]++;
    }
    // Both tallies add up to the total: 885 + 381 + 1 + 3 = 1270 and 1235 + 31 + 4 = 1270.
    EXPECT_EQ(named, 1270);
    EXPECT_EQ(MessageNameCount(), 1270);
    EXPECT_EQ(suffixes[""], 885);
    EXPECT_EQ(suffixes["C"], 381);
    EXPECT_EQ(suffixes["E"], 1);
    EXPECT_EQ(suffixes["EC"], 3);
    EXPECT_EQ(prefixes["YB_"], 1235);
    EXPECT_EQ(prefixes["RAS_"], 31);
    EXPECT_EQ(prefixes["QRT_"], 4);
}

TEST(MessageName, Samples) {
    // The flag bits are part of the lookup. 0x8149 has a name, yet the same low bits with no flag,
    // with BIT_END or with both give MSG_UNKNOWN.
    const std::map<uint16_t, std::string> samples = {
        {0x8149, "YB_DBGEVAL | BIT_COMMIT"},
        {0x0149, "MSG_UNKNOWN"},
        {0x4149, "MSG_UNKNOWN"},
        {0xC149, "MSG_UNKNOWN"},
        {0x0000, "MSG_UNKNOWN"},
        {0xFFFF, "MSG_UNKNOWN"},
        {0xC16E, "YB_RETURN | BIT_END | BIT_COMMIT"},
        {0x413A, "YB_ACKL | BIT_END"},
        {0xC146, "YB_DBGDISCONNECT | BIT_END | BIT_COMMIT"},
        {0xC166, "YB_FORMCLOSED | BIT_END | BIT_COMMIT"},
        {0x0004, "YB_ADDRESTRI"},
        {0x0008, "YB_AGETSRESET"},
        {0x000F, "YB_ARRQUERYVIEW"},
        {0x8A8C, "MSG_UNKNOWN"},
        {0x8A8D, "MSG_UNKNOWN"},
        {0x8A8E, "MSG_UNKNOWN"},
        {0x8A8F, "MSG_UNKNOWN"},
        {0x8242, "RAS_DIAL | BIT_COMMIT"},
        {0x843F, "QRT_SEND | BIT_COMMIT"},
        {0x816D, "YB_QUIT | BIT_COMMIT"},
        {0x01DC, "YB_PULSESERVER"},
        {0x027C, "YB_DBGSTARTED"},
        {0x814C, "YB_DBGGETACTION | BIT_COMMIT"},
        {0x0005, "YB_AGETSCLEAR"},
        {0x037A, "YB_4GLDBGGETINCLUDE"},
        {0xA1FE, "YB_DBGATTACH | BIT_COMMIT"},
        {0xA201, "YB_FILESEEK64 | BIT_COMMIT"},
    };
    for (const auto& sample : samples)
        EXPECT_EQ(MessageName(sample.first), sample.second) << std::hex << sample.first;
}

// --- the trace

tMsgTrace::Instant gNow;
// Each test sets the time by assigning gNow, which holds seconds and milliseconds.
tMsgTrace::Instant FakeClock() {
    return gNow;
}

TEST(MsgTrace, DisabledTracesNothing) {
    tMsgTrace trace;
    trace.SetClock(FakeClock);
    gNow = {1000, 500};
    trace.TraceReceive(0x8149, 3);
    trace.TraceSend(0x8149, 3, true);
    // While disabled, the last receive stays at zero and no time text is formed.
    EXPECT_EQ(trace.GetLastReceive().seconds, 0);
    EXPECT_STREQ(trace.GetTimeText(), "");
}

TEST(MsgTrace, ChronometerMeasuresFromTheLastReceive) {
    // UTC keeps the absolute stamp free of any local offset.
    setenv("TZ", "UTC0", 1);
    tzset();
    tMsgTrace trace;
    trace.SetClock(FakeClock);
    trace.SetEnabled(true);
    trace.SetThread(42);
    gNow = {86400 + 3600 + 61, 600}; // 1970-01-02 01:01:01.600
    trace.TraceReceive(0x814C, 1);
    // A receive is stamped in full as yymmdd hh:mm:ss.mmm.
    EXPECT_STREQ(trace.GetTimeText(), "700102 01:01:01.600");
    EXPECT_EQ(trace.GetLastReceive().milliseconds, 600);

    gNow = {86400 + 3600 + 62, 850}; // 1.25 s later
    trace.TraceSend(0x8149, 1, false);
    // Later stamps show the time since the last receive, with seven blanks in place of the date:
    // 62.850 - 61.600 = 1.250 s.
    EXPECT_STREQ(trace.GetTimeText(), "       00:00:01.250");

    // 186.599 - 61.600 = 124.999 s, which shows as 00:02:04.999 after borrowing across the
    // seconds.
    gNow = {86400 + 3600 + 61 + 125, 599}; // 2 min 4.999 s later
    trace.StampTime(true);
    EXPECT_STREQ(trace.GetTimeText(), "       00:02:04.999");
    // Reset disables the trace and clears its thread.
    trace.Reset();
    EXPECT_FALSE(trace.IsEnabled());
    EXPECT_EQ(trace.GetThread(), 0u);
}

TEST(MsgTrace, LinesGoToTheLogNeverToStandardOutput) {
    testsupport::TempDir dir;
    const std::string path = dir.File("trace.log");
    // Clearing the log targets leaves the temporary file as the only destination, at verbosity 9.
    nexlog::Reset();
    ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9));
    tMsgTrace trace;
    trace.SetClock(FakeClock);
    trace.SetEnabled(true);
    trace.SetThread(7);
    gNow = {5000, 0};
    std::string printed;
    {
        // Standard output is captured only around the trace calls.
        testsupport::StdoutCapture out;
        trace.TraceReceive(0x814C, 2);
        trace.TraceSend(0x0149, 2, false);
        trace.TraceSend(0x8149, 2, false);
        printed = out.Text();
    }
    nexlog::Reset();
    EXPECT_EQ(printed, "");
    const std::string log = testsupport::ReadFile(path);
    // The thread id and the second argument, right-aligned in five columns, come first. The
    // receive is marked [__R], the unnamed send [S__] and the named send [SW>].
    EXPECT_NE(log.find("] T 7\tO    2\t[__R] YB_DBGGETACTION | BIT_COMMIT"), std::string::npos)
        << log;
    EXPECT_NE(log.find("] T 7\tO    2\t[S__] MSG_UNKNOWN"), std::string::npos);
    EXPECT_NE(log.find("] T 7\tO    2\t[SW>] YB_DBGEVAL | BIT_COMMIT"), std::string::npos);
    // A CHRONOMETER line with zero elapsed time is written as well.
    EXPECT_NE(log.find("[       00:00:00.000] T 7\tO    2\t[__R] CHRONOMETER"), std::string::npos);
}

} // namespace
