// The replay session over recorded data with its odd cases: locals of one name in two functions
// (whose moments the import never closes), moments that end before they begin, references to a
// shared array, steps the import writes no row for, and databases that are empty, foreign,
// imported before the session existed, or read-only.
#include "adapter/replay/replay_database.h"
#include "support/stranger.h"
#include "timetravel_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ttest::ImportLog;
using ttest::OpenSession;
using ttest::Scopes;

std::string Log(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::string Timed(int n, int line) {
    char text[64];
    std::snprintf(text, sizeof text, "<10:00:00:%03d> P.NXS-%d-01/01/2019", n, line);
    return text;
}

// F's local i and MAIN's local i share one VARIABLE row; the import keeps MAIN's moment open and
// writes F's as new moments it never closes. A second call of F must not show the first call's
// value before it writes its own.
TEST(RecordedData, LocalsOfTheSameNameInTwoFunctionsAndTwoCalls) {
    testsupport::TempDir dir;
    const std::string db = ImportLog(dir, Log({
                                              "<Push>MAIN",
                                              Timed(0, 1),
                                              "i (N) (4) = 1", //
                                              Timed(1, 2),
                                              "<Push>F", // 501: MAIN calls F
                                              Timed(2, 10),
                                              "i (N) (4) = 7", // 502
                                              Timed(3, 11),
                                              "<Pop>F",     // 503
                                              Timed(4, 12), // 504: F's last line, at MAIN's level
                                              Timed(5, 3),
                                              "<Push>F", // 505: the second call
                                              Timed(6, 10),
                                              "i (N) (4) = 8", // 506
                                              Timed(7, 11),
                                              "<Pop>F", // 507
                                              Timed(8, 12),
                                              Timed(9, 4),
                                          }));
    auto session = OpenSession(db);
    ASSERT_NE(session, nullptr);
    const struct {
        int step;
        const char* main;
        const char* f;
    } cases[] = {
        {501, "Local: i=1", nullptr}, {503, "Local: i=1", "Local: i=7"},
        {506, "Local: i=1", ""},      {507, "Local: i=1", "Local: i=8"},
        {509, "Local: i=1", nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(session->moveTo(c.step)) << c.step;
        EXPECT_EQ(Scopes(*session, 0), c.main) << c.step;
        if (c.f != nullptr) {
            EXPECT_EQ(Scopes(*session, 1), c.f) << c.step;
        }
    }
    ASSERT_TRUE(session->moveTo(506));
    EXPECT_FALSE(session->evaluate("i", 1).found);
    EXPECT_EQ(session->evaluate("i", 0).variable.value.toStdString(), "1");
}

// A moment holds through its end step; one closed in the step it began never shows; a variable
// that left its scope shows again once written again; an array referred to is shared.
TEST(RecordedData, MomentEndsAndSharedArrays) {
    testsupport::TempDir dir;
    const std::string db = ImportLog(dir, Log({
                                              "<Push>MAIN",
                                              Timed(0, 1), // 500
                                              "x (N) (4) = 1",
                                              "<OutScope>x (N) (4)",
                                              "y (C) (4) = \"a b\"", //
                                              "aItens (A) (4) -> ARRAY (1)",
                                              "aItens (A) (4)[1] -> N (1) [9]",
                                              "", //
                                              Timed(1, 2),
                                              "aCopy (A) (4) = [E]aItens (A) (4)", // 501
                                              Timed(2, 3),
                                              "<OutScope>y (C) (4)", // 502
                                              Timed(3, 4),
                                              "aItens (A) (4) -> ARRAY (1)",
                                              "aItens (A) (4)[1] -> N (1) [10]",
                                              "",
                                              Timed(4, 5),
                                              "y (C) (4) = \"c\"", // 504
                                              Timed(5, 6),         // 505
                                          }));
    auto session = OpenSession(db);
    ASSERT_NE(session, nullptr);
    const char* const expected[] = {
        "",                                  // 500
        "Local: y=a b aItens={1}",           // 501: x opened and closed at once
        "Local: y=a b aItens={1} aCopy={1}", // 502: y still holds at the step it ends
        "Local: aItens={1} aCopy={1}",       // 503
        "Local: aItens={1} aCopy={1}",       // 504
        "Local: y=c aItens={1} aCopy={1}",   // 505
    };
    for (int step = 500; step <= 505; ++step) {
        ASSERT_TRUE(session->moveTo(step));
        EXPECT_EQ(Scopes(*session, 0), expected[step - 500]) << step;
    }
    for (const auto& [step, element] :
         {std::pair<int, const char*>{503, "[1]=9"}, {504, "[1]=10"}}) {
        ASSERT_TRUE(session->moveTo(step));
        const timetravel::Evaluation copy = session->evaluate("aCopy", 0);
        ASSERT_TRUE(copy.found);
        EXPECT_EQ(ttest::Members(*session, copy.variable), element) << step;
        EXPECT_EQ(session->evaluate("aCopy[1]", 0).variable.value.toStdString(),
                  std::string(element).substr(4))
            << step;
    }
}

// A timestamped line before the first push draws a step id but writes no TIMELINE row; a push of
// a function already on the stack changes nothing.
TEST(RecordedData, StepsWithoutRowsAndRepeatedPushes) {
    testsupport::TempDir dir;
    const std::string db = ImportLog(dir, Log({
                                              Timed(0, 1),
                                              "<Push>MAIN",
                                              Timed(1, 2),
                                              "<Push>MAIN",
                                              Timed(2, 3),
                                              Timed(3, 4),
                                          }));
    auto session = OpenSession(db);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->firstStep(), 501);
    EXPECT_EQ(session->lastStep(), 503);
    EXPECT_EQ(ttest::Stack(*session), "MAIN P.NXS:2");
    EXPECT_EQ(session->next().step, 502);
    EXPECT_EQ(ttest::Stack(*session), "MAIN P.NXS:3");
}

TEST(RecordedData, DatabasesThatCannotBeReplayed) {
    testsupport::TempDir dir;
    QString error;
    EXPECT_EQ(timetravel::ReplaySession::Open(QString::fromStdString(dir.File("none.rpl")), &error),
              nullptr);
    EXPECT_EQ(error.toStdString(),
              "The replay database " + dir.File("none.rpl") + " does not exist.");

    const std::string empty = ImportLog(dir, Log({"<Push>MAIN"}));
    EXPECT_EQ(timetravel::ReplaySession::Open(QString::fromStdString(empty), &error), nullptr);
    EXPECT_EQ(error.toStdString(), "The recording in " + empty + " holds no step.");

    const std::string foreign = dir.File("foreign.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE T (A)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(timetravel::ReplaySession::Open(QString::fromStdString(foreign), &error), nullptr);
    EXPECT_EQ(error.toStdString(),
              "The replay database " + foreign + " cannot be replayed: it has no table CONTEXT.");

    // A recording another user put in the user's folder is theirs, not the user's.
    if (testsupport::NoStrangers().empty()) {
        const std::string theirs = ImportLog(dir, Log({"<Push>MAIN", Timed(1, 0)}));
        ASSERT_EQ(::chown(theirs.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid),
                  0);
        EXPECT_EQ(timetravel::ReplaySession::Open(QString::fromStdString(theirs), &error),
                  nullptr);
        EXPECT_EQ(error.toStdString(), "The replay database " + theirs +
                                           " cannot be replayed: it belongs to user 65534, not "
                                           "to you.");
    }
}

int Count(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// A database as the import leaves it has the session's indexes and its step table; a session
// only reads it, also when the file is read-only.
TEST(RecordedData, TheImportLeavesWhatASessionReads) {
    testsupport::TempDir dir;
    const std::string db = ImportLog(dir, Log({"<Push>MAIN", Timed(0, 1), Timed(1, 2)}));
    const char* const indexes =
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('REPLAY_STEP', 'REPLAY_STEP_LINE', "
        "'REPLAY_STEP_HIT', 'STACK_MOMENT_STEP', 'VME_CONTEXT_MEMBER', 'VARIABLE_NAME_NOCASE', "
        "'CONTEXT_NAME')";
    EXPECT_EQ(Count(db, indexes), 7);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM REPLAY_STEP"), 2);
    EXPECT_EQ(Count(db, "PRAGMA application_id"), 0x4E585250);
    EXPECT_EQ(Count(db, "PRAGMA user_version"), 1);

    const std::string imported = testsupport::ReadFile(db);
    ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    {
        auto session = OpenSession(db);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->next().step, 501);
        EXPECT_EQ(ttest::Stack(*session), "MAIN P.NXS:2");
    }
    EXPECT_EQ(testsupport::ReadFile(db), imported);
}

} // namespace

namespace {

// Where a move from step i must land, found by looking at every step: the first later (earlier)
// one whose level passes, or the last (first) step.
size_t Scan(const std::vector<int>& levels, size_t i, bool forward, bool outOnly) {
    for (size_t j = i;;) {
        if (forward ? j + 1 >= levels.size() : j == 0) return forward ? levels.size() - 1 : 0;
        j = forward ? j + 1 : j - 1;
        if (outOnly ? levels[j] < levels[i] : levels[j] <= levels[i]) return j;
    }
}

// Every step of a recording shown and left by every move: a stack of the step's depth, its
// scopes, and each move where a look at every step says it must land.
void WalkEveryStep(const std::string& database) {
    auto session = OpenSession(database);
    ASSERT_NE(session, nullptr);
    std::vector<int> ids, levels;
    for (;;) {
        ids.push_back(session->position());
        levels.push_back(session->current().level);
        if (session->stepIn().reason != timetravel::StopReason::Step) break;
    }
    EXPECT_EQ(ids.back(), session->lastStep());
    using Move = timetravel::MoveResult (timetravel::ReplaySession::*)();
    const struct {
        Move move;
        bool forward;
        bool outOnly;
    } moves[] = {{&timetravel::ReplaySession::next, true, false},
                 {&timetravel::ReplaySession::stepOut, true, true},
                 {&timetravel::ReplaySession::stepBack, false, false}};
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(session->moveTo(ids[i]));
        EXPECT_EQ(session->stack().size(), static_cast<size_t>(levels[i] + 1)) << ids[i];
        for (int level = 0; level <= levels[i]; ++level)
            EXPECT_EQ(session->scopes(level).size(), 4u) << ids[i];
        for (const auto& m : moves) {
            ASSERT_TRUE(session->moveTo(ids[i]));
            EXPECT_EQ((*session.*m.move)().step, ids[Scan(levels, i, m.forward, m.outOnly)])
                << ids[i];
        }
    }
}

TEST(RecordedData, EveryStepCanBeShownAndLeft) {
    WalkEveryStep(ttest::RecordedRunDatabase());
    testsupport::TempDir dir;
    const std::vector<std::vector<std::string>> logs = {
        // Deep calls and their returns, each pop before a line of the function's own source.
        [] {
            std::vector<std::string> lines = {"<Push>F0", Timed(0, 1)};
            int n = 1;
            for (int d = 1; d <= 30; ++d) {
                lines.push_back("<Push>F" + std::to_string(d));
                lines.push_back(Timed(n++, d));
                lines.push_back("x" + std::to_string(d) + " (N) (4) = " + std::to_string(d));
            }
            for (int d = 30; d >= 1; --d) {
                lines.push_back("<Pop>F" + std::to_string(d));
                lines.push_back(Timed(n++, 100 + d));
            }
            return lines;
        }(),
        // Pops of frames never pushed and of one below the top, a repeated push, references and
        // elements of nothing recorded, a scope end of nothing.
        {"<Push>A",
         Timed(0, 1),
         "<Pop>NOPE",
         Timed(1, 2),
         "<Push>B",
         Timed(2, 3),
         "<Push>C",
         Timed(3, 4),
         "<Pop>A",
         Timed(4, 5),
         "<Push>C",
         Timed(5, 6),
         "r (N) (4) = [E]@nothing (N) (4)",
         "s (A) (4) = [E]nothing (A) (4)",
         "<AADD>never (N) (4) = 1",
         "<OutScope>q (N) (4)",
         "<RETURN> [E]x (N) (4)",
         "y (N) (4) [RF]",
         Timed(6, 7),
         "<Pop>C",
         "<Pop>B",
         Timed(7, 8),
         Timed(8, 9)},
    };
    for (const auto& lines : logs)
        WalkEveryStep(ImportLog(dir, Log(lines)));
}

} // namespace
