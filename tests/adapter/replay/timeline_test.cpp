// Timestamped, push and pop lines into SOURCE, STACK_FRAME, STACK_MOMENT and TIMELINE.
#include "replay_fixture.h"
#include "support/scoped_env.h"

#include "adapter/replay/timeline_daos.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using replaytest::ImportFixture;
using replaytest::Rows;

// 2019-01-01T00:00:00Z in milliseconds, and a time of that day.
constexpr long long kDay = 1546300800000LL;
// Builds the millisecond timestamp, as decimal text, of a time on kDay. For example, At(10, 0, 1,
// 0) is kDay + ((10 * 60 + 0) * 60 + 1) * 1000, which is kDay + 36001000.
std::string At(int h, int m, int s, int ms) {
    return std::to_string(kDay + ((h * 60LL + m) * 60 + s) * 1000 + ms);
}

// The source name ends at the first "-" after the timestamp. The number text ends at the next "-",
// and the compile date is all that remains. So "MY-1-SRC.NXS-30-d" gives MY, 1 and SRC.NXS-30-d.
TEST(ReplayTimelineTest, ParsesTheTimestampedLine) {
    struct Case {
        const char* line;
        const char* source;
        const char* lineText; // null: the line has no number
        int lineNumber;
        const char* compileDate;
    };
    const Case cases[] = {
        {"<10:00:00:000> PROG.NXS-0012-01/01/2019 09:00:00", "PROG.NXS", "0012", 12,
         "01/01/2019 09:00:00"},
        {"<10:00:00:000> MY-1-SRC.NXS-30-d", "MY", "1", 1, "SRC.NXS-30-d"},
        {"<10:00:00:000> NOLINE.NXS", "NOLINE.NXS", nullptr, 0, ""},
        // Without a number marker the first "-" of the line ends a "number" read from the start.
        {"<10:00:00:000> A-B", "A-B", "<10:00:00:000> A", 0, "B"},
        {"<10:00:00:000>", "", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ReplayTimedLine parsed = ReplayTimeLineDAO::parseLine(c.line);
        // The time is the twelve characters between "<" and ">", even when nothing follows the
        // bracket.
        EXPECT_EQ(parsed.time, std::string_view(c.line).substr(1, 12));
        EXPECT_EQ(parsed.sourceName, c.source);
        EXPECT_EQ(parsed.lineText.has_value(), c.lineText != nullptr);
        // Number and date are compared only when the number text exists. "0012" reads as 12, and
        // "<10:00:00:000> A" reads as 0.
        if (c.lineText != nullptr) {
            EXPECT_EQ(*parsed.lineText, c.lineText);
            EXPECT_EQ(parsed.lineNumber, c.lineNumber);
            EXPECT_EQ(parsed.compileDate, c.compileDate);
        }
    }
}

TEST(ReplayTimelineTest, TimestampsAreTheLocalTimeOfTheFirstOfJanuary2019) {
    ReplayDatabase database;
    // Only timestampOf is used, so the other three collaborators are null. These expectations
    // equal At, which counts from midnight UTC, only where the process's local zone is UTC.
    ReplayTimeLineDAO utc(&database, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::to_string(utc.timestampOf("10:00:00:000")), At(10, 0, 0, 0));
    EXPECT_EQ(std::to_string(utc.timestampOf("23:59:59:999")), At(23, 59, 59, 999));
    EXPECT_EQ(std::to_string(utc.timestampOf("00:00:00:050")), At(0, 0, 0, 50));
    // An hour of 24, a minute or second of 60, or a non-digit field each gives 0 instead of a
    // timestamp.
    for (const char* unreadable : {"24:00:00:000", "10:60:00:000", "10:00:60:000", "1x:00:00:000"})
        EXPECT_EQ(utc.timestampOf(unreadable), 0) << unreadable;

    {
        // Three hours behind UTC: ten o'clock local is one o'clock in the afternoon UTC.
        testsupport::ScopedEnv zone("TZ", "XYZ+3");
        ::tzset();
        // Built after tzset, while the three-hour zone is in force.
        ReplayTimeLineDAO behind(&database, nullptr, nullptr, nullptr);
        EXPECT_EQ(std::to_string(behind.timestampOf("10:00:00:000")), At(13, 0, 0, 0));
    }
    ::tzset();
}

TEST(ReplayTimelineTest, StepsWriteTheStackAtEachLine) {
    ImportFixture f;
    f.Import("<10:00:00:000> PROG.NXS-1-01/01/2019\n"       // before any push: no stack rows
             "<Push>MAIN\n"
             "<10:00:01:000> PROG.NXS-0012-01/01/2019\n"    // MAIN
             "<Push>CALC\n"
             "<10:00:02:000> LIB.NXS-20-02/01/2019\n"       // MAIN, CALC
             "<PUSH>CALC\n"                                 // already on the stack
             "<10:00:03:000> LIB.NXS-21-03/01/2019\n"       // MAIN, CALC
             "<Pop>CALC\n"
             "<10:00:04:000> LIB.NXS-22-x\n"                // MAIN
             "<Push>CALC\n"                                 // the frame made before
             "<10:00:05:000> LIB.NXS-23-x\n"                // MAIN, CALC
             "<Pop>MAIN\n"                                  // below the top
             "<10:00:06:000> PROG.NXS-13-y\n"               // CALC
             "<Pop>NEVER\n"                                 // never pushed
             "<10:00:07:000> PROG.NXS\n");                  // CALC, line 13 still
    // Each source name gets one row, with ids from 500, the first time a step names it. The
    // compile date is that first step's, so PROG.NXS keeps 01/01/2019 rather than y, and LIB.NXS
    // keeps 02/01/2019.
    EXPECT_EQ(f.Query("SELECT * FROM SOURCE ORDER BY ID"),
              (Rows{{"500", "01/01/2019", "", "PROG.NXS"}, {"501", "02/01/2019", "", "LIB.NXS"}}));
    // Execution 7 is linked to each source row the import created.
    EXPECT_EQ(f.Query("SELECT * FROM EXECUTION_SOURCE ORDER BY SOURCE_ID"),
              (Rows{{"7", "500"}, {"7", "501"}}));
    // There is one frame per function name, so pushing CALC again after its pop reuses frame 501.
    // The label joins the source of the step that first wrote the frame with the function name.
    EXPECT_EQ(f.Query("SELECT * FROM STACK_FRAME ORDER BY ID"),
              (Rows{{"500", "MAIN", "[PROG.NXS] MAIN", "500", "500"},
                    {"501", "CALC", "[LIB.NXS] CALC", "501", "500"}}));
    EXPECT_EQ(f.Query("SELECT * FROM STACK_MOMENT ORDER BY ID"),
              (Rows{{"500", "12", "0", "500", "501"},
                    {"501", "20", "0", "500", "502"}, {"502", "20", "1", "501", "502"},
                    {"503", "21", "0", "500", "503"}, {"504", "21", "1", "501", "503"},
                    {"505", "22", "0", "500", "504"},
                    {"506", "23", "0", "500", "505"}, {"507", "23", "1", "501", "505"},
                    {"508", "13", "0", "501", "506"},
                    {"509", "13", "0", "501", "507"}}));
    // The third column is the moment of the top frame, for example 502 for CALC at 10:00:02. The
    // first step used timeline id 500 but wrote no row, since its stack was empty.
    EXPECT_EQ(f.Query("SELECT * FROM TIMELINE ORDER BY ID"),
              (Rows{{"501", At(10, 0, 1, 0), "500", "500"},
                    {"502", At(10, 0, 2, 0), "502", "500"},
                    {"503", At(10, 0, 3, 0), "504", "500"},
                    {"504", At(10, 0, 4, 0), "505", "500"},
                    {"505", At(10, 0, 5, 0), "507", "500"},
                    {"506", At(10, 0, 6, 0), "508", "500"},
                    {"507", At(10, 0, 7, 0), "509", "500"}}));
    // The info keeps the last step's timeline, the timeline before it, and the function of the top
    // frame.
    EXPECT_EQ(f.info.timelineId, 507);
    EXPECT_EQ(f.info.previousTimelineId, 506);
    EXPECT_EQ(f.info.functionName, "CALC");
    // The first push made the frame returned until a pop; the last pop of a known frame is MAIN.
    ASSERT_NE(f.info.returnedFrame, nullptr);
    EXPECT_EQ(f.info.returnedFrame->functionName, "MAIN");
}

TEST(ReplayTimelineTest, ASourceAlreadyInTheDatabaseKeepsItsRow) {
    ImportFixture f;
    f.database.exec("INSERT INTO SOURCE VALUES(900, 'old', '', 'OLD.NXS')");
    f.Import("<10:00:00:000> OLD.NXS-1-new\n");
    // The existing row's id 900 is reused, and no second row is written.
    EXPECT_EQ(f.info.sourceId, 900);
    EXPECT_EQ(f.Query("SELECT COUNT(*) FROM SOURCE"), (Rows{{"1"}}));
    // Only sources the import inserts are linked to the execution, so the reused one gets no link.
    EXPECT_EQ(f.Query("SELECT COUNT(*) FROM EXECUTION_SOURCE"), (Rows{{"0"}}));
}

TEST(ReplayTimelineTest, PushAndPopLinesAfterTheLastStepAreLost) {
    ImportFixture f;
    // Push lines take effect at the next timestamped line. LATE has none after it, so only MAIN
    // gets a frame.
    f.Import("<Push>MAIN\n<10:00:00:000> P.NXS-1-d\n<Push>LATE\n");
    EXPECT_EQ(f.Query("SELECT FUNCTIONNAME FROM STACK_FRAME"), (Rows{{"MAIN"}}));
}

} // namespace
