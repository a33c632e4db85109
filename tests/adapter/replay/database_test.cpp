// The replay database: id counters in ORX_SEQ, the schema every replay database carries, and the
// messages of a database that cannot be opened.
#include "adapter/replay/batched_insert.h"
#include "replay_fixture.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include "adapter/replay/log_import.h"
#include "platform/console.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

using replaytest::Query;
using replaytest::Rows;
using replaytest::Scalar;

class CounterDAO : public BaseDAO {
public:
    using BaseDAO::BaseDAO;
    std::string getTableName() const override { return "T"; }
    std::string getSeqName() const override { return "T_SEQ_COUNT"; }
    std::string getCreateTableSql() const override { return createTableSql("(ID NUMBER(10))"); }
};

struct SequenceFixture {
    ReplayDatabase database;
    ReplayOrxSeqDAO orxSeq{&database};
    SequenceFixture() {
        database.open(":memory:");
        orxSeq.createTable();
    }
    std::string Stored() {
        return Scalar(database, "SELECT IFNULL(SEQ_COUNT, 'NULL') FROM ORX_SEQ "
                                "WHERE SEQ_NAME = 'T_SEQ_COUNT'");
    }
};

TEST(ReplaySequenceTest, CountersStartAt500OrAfterTheStoredCount) {
    struct Case {
        const char* stored; // the row before the first id; null: no row
        int ids;            // ids drawn
        int firstId;
        const char* storedAfterDrawing; // the row before saveSequence
        const char* storedAfterSaving;
    };
    const Case cases[] = {
        {nullptr, 2, 500, "500", "501"},
        {"741", 1, 742, "741", "742"},
        {"NULL", 1, 1, "NULL", "1"},
        {nullptr, 21, 500, "500", "520"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "no row");
        SequenceFixture f;
        if (c.stored != nullptr)
            f.database.exec(std::string("INSERT INTO ORX_SEQ VALUES('T_SEQ_COUNT',") + c.stored + ")");
        CounterDAO dao(&f.database);
        std::vector<int> ids;
        for (int i = 0; i < c.ids; ++i)
            ids.push_back(dao.nextId());
        EXPECT_EQ(ids.front(), c.firstId);
        for (std::size_t i = 1; i < ids.size(); ++i)
            EXPECT_EQ(ids[i], ids[i - 1] + 1);
        // Drawing ids touches the database only for the first one.
        EXPECT_EQ(f.Stored(), c.storedAfterDrawing);
        EXPECT_EQ(dao.saveSequence(), ids.back());
        EXPECT_EQ(f.Stored(), c.storedAfterSaving);
    }
}

TEST(ReplaySequenceTest, ACounterNeverDrawnLeavesNoRowAndIsNotSaved) {
    SequenceFixture f;
    CounterDAO dao(&f.database);
    EXPECT_EQ(dao.saveSequence(), -1);
    EXPECT_EQ(Scalar(f.database, "SELECT COUNT(*) FROM ORX_SEQ"), "0");
    // Each object keeps its own counter, read once.
    CounterDAO other(&f.database);
    EXPECT_EQ(other.nextId(), 500);
    EXPECT_EQ(CounterDAO(&f.database).nextId(), 501);
}

TEST(ReplayDatabaseTest, EveryTableHasItsColumnsInOrder) {
    ReplayDatabase database;
    ASSERT_TRUE(database.open(":memory:"));
    ReplayDaos daos(&database);
    daos.createTables();
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"ORX_SEQ", "SEQ_NAME SEQ_COUNT"},
        {"EXECUTION", "ID ALIAS DESCRIPTION ENVIRONMENTNAME MACHINEID PROGRAMPARAMETERS "
                      "RECORDINGEND RECORDINGSTART REPLAYVERSION SERVERADDRESS SERVERBUILD "
                      "SERVERNAME STARTPROGRAM STARTSOURCENAME"},
        {"TARGET", "ID SERVERTHREADID EXECUTIONID"},
        {"THREAD", "ID TARGETID"},
        {"CONTEXT", "ID NAME"},
        {"EXECUTION_SOURCE", "EXECUTION_ID SOURCE_ID"},
        {"FUNCTION", "ID NAME SOURCEID"},
        {"TABLE_KOVA", "ID DESCRIPTION NAME"},
        {"TABLE_MEMBER", "ID DESCRIPTION NAME TYPE"},
        {"TABLEMOMENTENTITY", "ID MEMBERID STACKMOMENTID TABLEID TIMELINESTARTID TIMELINEENDID"},
        {"SOURCE", "ID COMPILEDATE SOURCEHASHCODE SOURCENAME"},
        {"STACK_FRAME", "ID FUNCTIONNAME STACKFULLNAME SOURCEID THREADID"},
        {"STACK_MOMENT", "ID SOURCELINE STACKLEVEL STACKFRAMEID TIMELINEID"},
        {"TIMELINE", "ID TIMESTAMP CURRENTSTACKMOMENTID TARGETID"},
        {"VARIABLE", "ID MODIFIER NAME TREE_LEVEL"},
        {"VARIABLE_VALUE", "ID TYPE VALUE_AS_STRING"},
        {"VARIABLEMOMENTENTITY", "ID VARIABLE_ID VALUE_ID CONTEXT_ID VAR_PARENT_ID VME_REF "
                                 "STACK_MOMENT_ID TIMELINE_START_ID TIMELINE_END_ID"},
        {"REPLAY_STEP", "ID STACKLEVEL SOURCELINE STACKFRAMEID SOURCEID HIT NEXT_OVER NEXT_OUT "
                        "PREV_OVER PREV_OUT"},
    };
    EXPECT_EQ(Scalar(database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"),
              std::to_string(tables.size()));
    for (const auto& [table, columns] : tables) {
        std::string names;
        for (const auto& row : Query(database, "PRAGMA table_info(" + table + ")"))
            names += (names.empty() ? "" : " ") + row[1];
        EXPECT_EQ(names, columns) << table;
    }
}

// The indexes follow the rows, in the import's transaction: a finished import has them, also one
// whose log could not be read. The look-ups of the newest open moment run on them, without a
// scan or a sort.
TEST(ReplayDatabaseTest, AnImportLeavesTheReadersIndexesWhetherOrNotItsLogWasRead) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("orxreplay.log"),
                           "<Push>MAIN\r\n<10:00:00:000> MAIN.NXS-1-d\r\n"
                           "x (N) (4) = 1\r\n<10:00:00:001> MAIN.NXS-2-d\r\n");
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "a log" : "no log");
        ReplayDatabase database;
        ASSERT_TRUE(database.open(":memory:"));
        ReplayDaos daos(&database);
        daos.createTables();
        const std::string log = dir.File(readable ? "orxreplay.log" : "missing.log");
        EXPECT_EQ(ImportRecordedLog(database, daos, QString::fromStdString(log),
                                    QString::fromStdString(dir.File("EXECUTIONSINFO.TXT")),
                                    nullptr),
                  readable);
        EXPECT_EQ(Scalar(database, "SELECT COUNT(*) FROM VARIABLEMOMENTENTITY"),
                  readable ? "1" : "0");
        const std::pair<const char*, const char*> lookups[] = {
            {"SELECT ID FROM VARIABLE WHERE NAME = 'x'", "VARIABLE_NAME"},
            {"SELECT ID FROM VARIABLEMOMENTENTITY WHERE VARIABLE_ID = 1 AND TIMELINE_END_ID IS "
             "NULL AND TIMELINE_START_ID <= 9 ORDER BY ID DESC LIMIT 1",
             "VME_VARIABLE_OPEN"},
            {"SELECT ID FROM VARIABLEMOMENTENTITY WHERE VARIABLE_ID = 1 AND CONTEXT_ID = 2 AND "
             "TIMELINE_END_ID IS NULL AND TIMELINE_START_ID <= 9 ORDER BY ID DESC LIMIT 1",
             "VME_VARIABLE_CONTEXT_OPEN"},
        };
        for (const auto& [sql, index] : lookups) {
            std::string plan;
            for (const auto& row : Query(database, std::string("EXPLAIN QUERY PLAN ") + sql))
                plan += row.back() + "\n";
            EXPECT_NE(plan.find(std::string("USING INDEX ") + index + " "), std::string::npos)
                << plan;
            EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        }
    }
}

TEST(ReplayDatabaseTest, ADatabaseThatCannotBeOpenedSaysSoAndEveryStatementFails) {
    testsupport::TempDir dir;
    platform::SetStdoutIsDap(false);
    std::string text;
    {
        testsupport::StdoutCapture capture;
        ReplayDatabase database;
        EXPECT_FALSE(database.open(QString::fromStdString(dir.File("missing/tmp.rpl"))));
        ReplayContextDAO contexts(&database);
        contexts.createTable();
        EXPECT_EQ(contexts.getOrInsert("Main"), 500);
        EXPECT_GT(database.failures(), 0);
        text = capture.Text();
    }
    platform::SetStdoutIsDap(true);
    EXPECT_EQ(text.rfind("ERROR: Can't open database: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nSQL Error: \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nERRO (INSERT ORX_SEQ): \n"), std::string::npos) << text;
}

// The stop request of the test below: it comes at the tenth look, once an index's making is under
// way.
int gStopChecks = 0;
bool StopAtTheTenthCheck() { return ++gStopChecks > 10; }

// A request to stop (the editor's cancel) interrupts an index while it is made, which takes
// seconds for a long recording; every statement after it fails at once and says nothing: the
// interrupt ended the transaction, and a statement run after it would commit on its own.
TEST(ReplayDatabaseTest, AStopInterruptsAnIndexBeingMadeAndEveryStatementAfterIt) {
    platform::SetStdoutIsDap(false);
    std::string text;
    std::string error;
    ReplayDatabase database;
    {
        testsupport::StdoutCapture capture;
        ASSERT_TRUE(database.open(":memory:"));
        database.exec("CREATE TABLE T (A INTEGER, B INTEGER)");
        ASSERT_EQ(database.beginTransaction(&error), SQLITE_OK) << error;
        database.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                      "WHERE i < 200000) INSERT INTO T SELECT i, i * 7919 % 200000 FROM n");
        gStopChecks = 0;
        database.stopWhen(&StopAtTheTenthCheck);
        EXPECT_EQ(database.execNoCallback("CREATE INDEX T_B ON T(B)", &error), SQLITE_INTERRUPT);
        EXPECT_EQ(gStopChecks, 11);
        EXPECT_NE(sqlite3_get_autocommit(database.handle()), 0);
        ReplayStatement insert(&database, "INSERT INTO T VALUES (?1, ?2)");
        EXPECT_EQ(insert.bind(1, 1).bind(2, 2).run(), SQLITE_INTERRUPT);
        database.exec("INSERT INTO T VALUES (3, 4)");
        EXPECT_EQ(database.failures(), 1);
        text = capture.Text();
    }
    platform::SetStdoutIsDap(true);
    EXPECT_EQ(text, "Opened database successfully\n");
    database.stopWhen(nullptr);
    EXPECT_EQ(replaytest::Scalar(database, "SELECT COUNT(*) FROM T"), "0");
    EXPECT_EQ(replaytest::Scalar(database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"),
              "0");
}

// A statement that has gone leaves its compilation to the next one of the same text, which runs
// with nothing bound from before; closing the database releases what is kept (a compilation left
// behind would keep the connection from closing, and the leak checker would see it).
TEST(ReplayDatabaseTest, AGoneStatementsCompilationServesTheNextOfTheSameText) {
    ReplayDatabase database;
    ASSERT_TRUE(database.open(":memory:"));
    auto compiled = [&database] {
        int n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(database.handle(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(database.handle(), s))
            ++n;
        return n;
    };
    auto result = [](ReplayStatement& statement) {
        std::string value = "no row";
        statement.query([&value](const ReplayRow& row) {
            value = row.text(0) != nullptr ? row.text(0) : "NULL";
        });
        return value;
    };
    {
        ReplayStatement first(&database, "SELECT ?1");
        EXPECT_EQ(result(first.bind(1, 7)), "7");
        first.bind(1, 8); // bound, never run
    }
    EXPECT_EQ(compiled(), 1);
    {
        ReplayStatement again(&database, "SELECT ?1");
        EXPECT_EQ(result(again), "NULL");
        ReplayStatement twin(&database, "SELECT ?1");
        EXPECT_EQ(result(twin.bind(1, 9)), "9");
        EXPECT_EQ(compiled(), 2);
    }
    ReplayStatement other(&database, "SELECT 2");
    EXPECT_EQ(result(other), "2");
    EXPECT_EQ(compiled(), 3);
    database.close();
    EXPECT_FALSE(database.isOpen());
}

// Rows that wait in a batch are on the table for every reader and update that runs through the
// database, and at its close; a full batch goes without waiting.
TEST(ReplayBatchedInsertTest, WaitingRowsAreWrittenBeforeAnythingButAnInsert) {
    testsupport::TempDir dir;
    const std::string path = dir.File("batch.rpl");
    ReplayDatabase database;
    ASSERT_TRUE(database.open(QString::fromStdString(path)));
    database.exec("CREATE TABLE T (ID NUMBER(10) NOT NULL, V NUMBER(10), PRIMARY KEY (ID))");
    database.exec("CREATE TABLE U (ID NUMBER(10))");
    ReplayBatchedInsert insert(&database, "INSERT INTO T (ID, V) VALUES", 2,
                               [](ReplayStatement& single) { single.exec(); });
    using Row = ReplayBatchedInsert;
    const auto rawCount = [&database] {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(database.handle(), "SELECT COUNT(*) FROM T", -1, &s, nullptr);
        sqlite3_step(s);
        const long long n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return n;
    };
    ReplayStatement count(&database, "SELECT COUNT(*) FROM T");
    ReplayStatement update(&database, "UPDATE T SET V = 9 WHERE ID = 2");
    ReplayStatement other(&database, "INSERT INTO U VALUES(1)");

    insert.add({Row::Int(1), Row::Null});
    insert.add({Row::Int(2), Row::Id(-1)});
    EXPECT_EQ(rawCount(), 0); // waiting
    other.exec();             // another table's insert leaves them waiting
    EXPECT_EQ(rawCount(), 0);
    update.exec();
    EXPECT_EQ(Query(database, "SELECT ID, IFNULL(V, 'NULL') FROM T ORDER BY ID"),
              (Rows{{"1", "NULL"}, {"2", "9"}}));
    insert.add({Row::Int(3), Row::Int(3)});
    long long counted = -1;
    count.query([&counted](const ReplayRow& row) { counted = row.integer(0); });
    EXPECT_EQ(counted, 3);
    for (int id = 4; id < 4 + ReplayBatchedInsert::kRows; ++id)
        insert.add({Row::Int(id), Row::Int(id)});
    EXPECT_EQ(rawCount(), 3 + ReplayBatchedInsert::kRows); // a full batch does not wait
    insert.add({Row::Int(100), Row::Int(100)});
    database.exec("CREATE INDEX T_V ON T (V)");
    EXPECT_EQ(rawCount(), 4 + ReplayBatchedInsert::kRows);
    insert.add({Row::Int(101), Row::Int(101)});
    database.close();
    ASSERT_TRUE(database.open(QString::fromStdString(path)));
    EXPECT_EQ(rawCount(), 5 + ReplayBatchedInsert::kRows);
    EXPECT_EQ(database.failures(), 0);
}

// A batch that breaks a constraint is written again row by row: the other rows stay, and only
// the failing row reports, as it would have alone.
TEST(ReplayBatchedInsertTest, AFailingBatchIsWrittenRowByRow) {
    platform::SetStdoutIsDap(false);
    std::string text;
    ReplayDatabase database;
    ASSERT_TRUE(database.open(":memory:"));
    database.exec("CREATE TABLE T (ID NUMBER(10) NOT NULL, V NUMBER(10), PRIMARY KEY (ID))");
    {
        testsupport::StdoutCapture capture;
        ReplayBatchedInsert insert(&database, "INSERT INTO T (ID, V) VALUES", 2,
                                   [](ReplayStatement& single) { single.exec(); });
        using Row = ReplayBatchedInsert;
        for (int id : {1, 2, 1, 3})
            insert.add({Row::Int(id), Row::Int(10 * id)});
        insert.flush();
        text = capture.Text();
    }
    platform::SetStdoutIsDap(true);
    EXPECT_EQ(Query(database, "SELECT ID, V FROM T ORDER BY ID"),
              (Rows{{"1", "10"}, {"2", "20"}, {"3", "30"}}));
    EXPECT_EQ(database.failures(), 1);
    EXPECT_EQ(text, "\nSQL Error: \nUNIQUE constraint failed: T.ID\n");
}

TEST(ReplayDatabaseTest, ALinkInPlaceOfTheDatabaseIsNotFollowed) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("elsewhere"), "");
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("tmp.rpl").c_str()), 0);
    ReplayDatabase database;
    EXPECT_FALSE(database.open(QString::fromStdString(dir.File("tmp.rpl"))));
    EXPECT_EQ(testsupport::ReadFile(dir.File("elsewhere")), "");
}

} // namespace
