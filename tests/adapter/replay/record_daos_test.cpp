// The execution, its target and thread, and the contexts.
#include "replay_fixture.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include "platform/console.h"

#include <gtest/gtest.h>

namespace {

using replaytest::Rows;

// Each test makes its own fixture, so every case starts from an empty database whose counters have
// not moved. importInfo fills info, which the target and thread DAOs then read.
struct RecordFixture {
    testsupport::TempDir dir;
    ReplayDatabase database;
    ReplayDaos daos{&database};
    ReplayDebugInfo info;
    RecordFixture() {
        database.open(":memory:");
        daos.createTables();
    }
    // Imports the description (absent when text is null); returns what reached the console.
    std::string ImportInfo(const char* text) {
        const std::string path = dir.File("EXECUTIONSINFO.TXT");
        // A null text writes no file, so the import sees none. The "no file" case expects the
        // all-default row and a silent console.
        if (text != nullptr) testsupport::WriteFile(path, text);
        // The import's messages are captured with this console flag off; it is set back to true
        // afterwards.
        platform::SetStdoutIsDap(false);
        std::string console;
        {
            testsupport::StdoutCapture capture;
            daos.execution->importInfo(QString::fromStdString(path), info);
            console = capture.Text();
        }
        platform::SetStdoutIsDap(true);
        return console;
    }
    Rows Execution() {
        return replaytest::Query(database, "SELECT * FROM EXECUTION");
    }
};

const char kFull[] =
    R"({"replayVersion":"1.0","e1":{"id":7,"recordingStart":1546300800000,)"
    R"("recordingEnd":1546304400000,"Alias":"al","Description":"desc","Environment":"PROD",)"
    R"("machineId":"M1","startProgramParams":"-x","serverAddress":"10.0.0.1","serverBuild":)"
    R"("7.00.170117A","serverName":"VAL","startProgram":"PEDIDOS","startSourceName":"PED.NXS"}})";
// The columns follow the table, not the JSON: recordingEnd (1546304400000) comes before
// recordingStart, and replayVersion follows them.
const Rows kFullRow = {{"7", "al", "desc", "PROD", "M1", "-x", "1546304400000", "1546300800000",
                        "1.0", "10.0.0.1", "7.00.170117A", "VAL", "PEDIDOS", "PED.NXS"}};

TEST(ReplayExecutionTest, TheDescriptionBecomesOneExecutionRow) {
    struct Case {
        const char* name;
        const char* text;
        Rows expected;
        bool parseError;
    };
    // Absent fields read as "" or 0. The fraction is cut toward zero, so 2.75 gives 2 and -1.5
    // gives -1. In the key-order case "b" sorts after "a", so id 9 and alias "B" win, while the
    // top-level replayVersion "2" applies wherever it stands.
    const Case cases[] = {
        {"one line", kFull, kFullRow, false},
        {"lines joined without separators",
         "{\"replayVersion\":\r\n\"1.0\",\"e1\":{\"id\":7,\"recordingStart\":1546300800000,\n"
         "\"recordingEnd\":1546304400000,\"Alias\":\"al\",\"Description\":\"desc\",\n"
         "\"Environment\":\"PROD\",\"machineId\":\"M1\",\"startProgramParams\":\"-x\",\n"
         "\"serverAddress\":\"10.0.0.1\",\"serverBuild\":\"7.00.170117A\",\"serverName\":\"VAL\",\n"
         "\"startProgram\":\"PEDIDOS\",\"startSourceName\":\"PED.NXS\"}}\n",
         kFullRow, false},
        {"a fraction is cut off", R"({"e":{"id":3,"recordingStart":2.75,"recordingEnd":-1.5}})",
         {{"3", "", "", "", "", "", "-1", "2", "", "", "", "", "", ""}}, false},
        {"the last execution in key order wins",
         R"({"b":{"id":9,"Alias":"B"},"replayVersion":"2","a":{"id":8,"Alias":"A"}})",
         {{"9", "B", "", "", "", "", "0", "0", "2", "", "", "", "", ""}}, false},
        {"not JSON", "{\"e\": [", {{"0", "", "", "", "", "", "0", "0", "", "", "", "", "", ""}},
         true},
        {"no file", nullptr, {{"0", "", "", "", "", "", "0", "0", "", "", "", "", "", ""}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordFixture f;
        const std::string console = f.ImportInfo(c.text);
        EXPECT_EQ(f.Execution(), c.expected);
        if (c.parseError) {
            // rfind at 0 tests for a prefix. The message must then echo the faulty text, with CRLF
            // before it and a newline after it.
            EXPECT_EQ(console.rfind("\nError parsing Json: ", 0), 0u) << console;
            EXPECT_NE(console.find("\r\n{\"e\": [\n"), std::string::npos) << console;
        } else {
            EXPECT_EQ(console, "");
        }
    }
}

TEST(ReplayExecutionTest, TheTargetAndThreadAreMadeOnceForTheExecution) {
    RecordFixture f;
    f.ImportInfo(kFull);
    EXPECT_EQ(f.info.execution.id, 7);
    f.daos.target->getOrInsert(f.info);
    f.daos.thread->getOrInsert(f.info);
    // Targets and threads are numbered from 500. The 1234 in the target row is taken as it stands.
    EXPECT_EQ(f.info.targetId, 500);
    EXPECT_EQ(f.info.threadId, 500);
    // A second run over the same database finds them.
    ReplayDebugInfo again;
    again.execution.id = 7;
    ReplayTargetDAO targets(&f.database);
    ReplayThreadDAO threads(&f.database);
    // New DAOs on the same database look the rows up instead of adding them, so each table still
    // holds one row.
    targets.getOrInsert(again);
    threads.getOrInsert(again);
    EXPECT_EQ(again.targetId, 500);
    EXPECT_EQ(again.threadId, 500);
    EXPECT_EQ(replaytest::Query(f.database, "SELECT * FROM TARGET"), (Rows{{"500", "1234", "7"}}));
    EXPECT_EQ(replaytest::Query(f.database, "SELECT * FROM THREAD"), (Rows{{"500", "500"}}));
    // The execution's id is its counter, whose UPDATE matches no row.
    f.daos.saveSequences();
    EXPECT_EQ(replaytest::Query(f.database,
                                "SELECT * FROM ORX_SEQ WHERE SEQ_NAME LIKE 'EXECUTION%'"),
              Rows{});
}

TEST(ReplayContextTest, ContextsAreTrimmedAndCaseSensitive) {
    RecordFixture f;
    ReplayContextDAO& contexts = *f.daos.context;
    // Leading and trailing blanks and tabs are trimmed, so both spellings share 500. "main"
    // differs in case and gets the next id, 501.
    EXPECT_EQ(contexts.getOrInsert("  Main \t"), 500);
    EXPECT_EQ(contexts.getOrInsert("Main"), 500);
    EXPECT_EQ(contexts.getOrInsert("main"), 501);
    EXPECT_EQ(replaytest::Query(f.database, "SELECT * FROM CONTEXT ORDER BY ID"),
              (Rows{{"500", "Main"}, {"501", "main"}}));
}

} // namespace
