// Replay databases that no import wrote, as a cloned repository can ship one beside a map that
// names it: links between steps that loop or lead the wrong way, a million stack rows at one
// step, a schema or header not the import's. Each is refused when it opens, or each request on it
// is answered (or fails in words naming the file) within a second; none is written to.
#include "timetravel_fixture.h"

#include <QString>
#include <climits>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using timetravel::ReplaySession;
using ttest::Craft;
using ttest::Milliseconds;

std::string CraftTimed(int n, int line) {
    char text[64];
    std::snprintf(text, sizeof text, "<10:00:00:%03d> P.NXS-%d-01/01/2019", n, line);
    return text;
}

// MAIN (500) calls F (501), which calls G (502, 503); back in F (504) and MAIN (505, 506).
std::string CraftedBase(const testsupport::TempDir& dir) {
    std::string log;
    for (const std::string& line :
         {std::string("<Push>MAIN"), CraftTimed(0, 1), std::string("x (N) (4) = 1"),
          std::string("<Push>F"), CraftTimed(1, 10), std::string("<Push>G"), CraftTimed(2, 20),
          std::string("y (N) (4) = 2"), CraftTimed(3, 21), std::string("<Pop>G"),
          CraftTimed(4, 11), std::string("<Pop>F"), CraftTimed(5, 2), CraftTimed(6, 3)})
        log += line + "\r\n";
    const std::string db = ttest::ImportLog(dir, log);
    // A session opened before the craft: the derived table is there whoever derives it.
    EXPECT_NE(ttest::OpenSession(db), nullptr);
    return db;
}

// A copy of db named name beside it, crafted by sql.
std::string CraftedCopy(const testsupport::TempDir& dir, const std::string& db,
                        const std::string& name, const std::string& sql) {
    const std::string copy = dir.File(name);
    testsupport::WriteFile(copy, testsupport::ReadFile(db));
    Craft(copy, sql);
    return copy;
}

// Every request a client makes at step 503 and from it, each under a watchdog and timed; the
// failures the requests give, in turn.
std::vector<std::string> EveryRequest(ReplaySession& session, const std::string& db) {
    std::vector<std::string> failures;
    const auto request = [&](const char* what, const std::function<void()>& call) {
        EXPECT_TRUE(session.moveTo(503)) << what;
        const double ms = Milliseconds(what, call);
        EXPECT_LT(ms, 1000) << what;
        const std::string failure = session.failure().toStdString();
        if (!failure.empty()) {
            // In words, naming the file.
            EXPECT_NE(failure.find(db), std::string::npos) << what << ": " << failure;
            failures.push_back(std::string(what) + ": " + failure);
        }
    };
    request("stack", [&] { session.stack(); });
    request("stack page", [&] { session.stack(500, 100); });
    for (int level : {0, 1, 2, 999000})
        request("scopes", [&] { session.scopes(level); });
    request("evaluate", [&] { session.evaluate("y", 2); });
    request("evaluate below", [&] { session.evaluate("x", 0); });
    request("next", [&] { session.next(); });
    request("stepIn", [&] { session.stepIn(); });
    request("stepOut", [&] { session.stepOut(); });
    request("stepBack", [&] { session.stepBack(); });
    request("goto target", [&] { session.gotoTarget(21); });
    timetravel::BreakpointSpec conditional;
    conditional.line = 21;
    conditional.condition = "x == 1";
    timetravel::BreakpointSpec plain;
    plain.line = 2;
    request("breakpoints", [&] { session.setBreakpoints("P.NXS", {conditional, plain}); });
    request("continue", [&] { session.continueForward(); });
    request("reverse continue", [&] { session.reverseContinue(); });
    return failures;
}

TEST(CraftedDatabases, LoopingLinksAndHugeStacksAreAnsweredWithinASecond) {
    const struct {
        const char* name;
        const char* sql;
        // The failure of the stack at 503 and of the next from it ("" for an answer).
        const char* stackFailure;
        const char* nextFailure;
    } cases[] = {
        {"PREV_OUT naming its own step", "UPDATE REPLAY_STEP SET PREV_OUT = 503 WHERE ID = 503",
         "its step 503 names step 503 as PREV_OUT, which is not an earlier step at a lower level",
         ""},
        {"two steps naming each other as PREV_OUT",
         "UPDATE REPLAY_STEP SET PREV_OUT = 502 WHERE ID = 503; "
         "UPDATE REPLAY_STEP SET PREV_OUT = 503 WHERE ID = 502",
         "its step 503 names step 502 as PREV_OUT, which is not an earlier step at a lower level",
         ""},
        {"NEXT_OVER leading back", "UPDATE REPLAY_STEP SET NEXT_OVER = 500 WHERE ID = 503", "",
         "its step 503 names step 500 as NEXT_OVER, which is not a later step at the same or a "
         "lower level"},
        {"NEXT_OVER naming no step", "UPDATE REPLAY_STEP SET NEXT_OVER = 90000 WHERE ID = 503", "",
         "its step 503 names step 90000 as NEXT_OVER, a step it does not hold"},
        {"a million stack rows at one step, all of them its stack",
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
         "INSERT INTO STACK_MOMENT SELECT 10000000 + i, 7, i, "
         "(SELECT STACKFRAMEID FROM STACK_MOMENT WHERE TIMELINEID = 501 AND STACKLEVEL = 1), 503 "
         "FROM n; UPDATE REPLAY_STEP SET STACKLEVEL = 999999 WHERE ID = 503",
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string db = CraftedBase(dir);
        Craft(db, c.sql);
        const std::string bytes = testsupport::ReadFile(db);
        std::unique_ptr<ReplaySession> session;
        Milliseconds("open", [&] { session = ttest::OpenSession(db); });
        ASSERT_NE(session, nullptr);
        EveryRequest(*session, db);

        const std::string prefix = "The replay database " + db + " is not as an import wrote it: ";
        ASSERT_TRUE(session->moveTo(503));
        const timetravel::StackPage stack = session->stack(0, 0);
        EXPECT_EQ(session->failure().toStdString(),
                  *c.stackFailure ? prefix + c.stackFailure + "." : "");
        if (!*c.stackFailure) {
            EXPECT_EQ(stack.total, session->current().level + 1);
            EXPECT_EQ(stack.frames.size(),
                      std::min<std::size_t>(stack.total, ReplaySession::kMaxFrames));
        }
        ASSERT_TRUE(session->moveTo(503));
        const timetravel::MoveResult next = session->next();
        EXPECT_EQ(session->failure().toStdString(),
                  *c.nextFailure ? prefix + c.nextFailure + "." : "");
        // A move that fails stays where it was.
        if (*c.nextFailure) {
            EXPECT_EQ(next.step, 503);
        }
        session.reset();
        EXPECT_EQ(testsupport::ReadFile(db), bytes);
    }
}

// The frames of a huge stack come a page at a time; pages agree with each other.
TEST(CraftedDatabases, AStackComesInPagesOfAtMostAThousandFrames) {
    testsupport::TempDir dir;
    const std::string db = CraftedBase(dir);
    Craft(db, "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
              "INSERT INTO STACK_MOMENT SELECT 20000000 + i, 1000 + i, i, "
              "(SELECT STACKFRAMEID FROM STACK_MOMENT WHERE TIMELINEID = 502 AND STACKLEVEL = 2), "
              "503 FROM n; UPDATE REPLAY_STEP SET STACKLEVEL = 4999 WHERE ID = 503");
    auto session = ttest::OpenSession(db);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->moveTo(503));
    const struct {
        int start, count;
        std::size_t frames;
        int firstLevel;
    } pages[] = {
        {0, 0, 1000, 4999}, {0, 20, 20, 4999},  {20, 5000, 1000, 4979},
        {4990, 20, 10, 9},  {5000, 20, 0, 0},   {-3, 1, 1, 4999},
    };
    for (const auto& p : pages) {
        const timetravel::StackPage page = session->stack(p.start, p.count);
        EXPECT_EQ(page.total, 5000);
        ASSERT_EQ(page.frames.size(), p.frames) << p.start;
        if (p.frames == 0) continue;
        EXPECT_EQ(page.frames.front().level, p.firstLevel) << p.start;
        for (std::size_t i = 1; i < page.frames.size(); ++i)
            EXPECT_EQ(page.frames[i].level, page.frames[i - 1].level - 1);
    }
    // Below the crafted rows, the recorded frames, each caller at its line before the call.
    std::string bottom;
    for (const timetravel::RecordedFrame& f : session->stack(4996, 10).frames)
        bottom += f.function.toStdString() + ":" + std::to_string(f.line) + " ";
    EXPECT_EQ(bottom, "G:1003 G:21 F:10 MAIN:1 ");
}

// A step whose row holds what no import writes cannot be stood at, and a move onto it stays.
TEST(CraftedDatabases, AStepOfNumbersNoImportWritesIsNotShown) {
    testsupport::TempDir dir;
    const std::string db = CraftedBase(dir);
    const struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"a negative level", "UPDATE REPLAY_STEP SET STACKLEVEL = -1 WHERE ID = 503"},
        {"a link beyond 32 bits", "UPDATE REPLAY_STEP SET PREV_OUT = 4294967797 WHERE ID = 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = CraftedCopy(dir, db, "copy-" + std::to_string(&c - cases), c.sql);
        auto session = ttest::OpenSession(copy);
        ASSERT_NE(session, nullptr);
        const std::string failure = "The replay database " + copy +
                                    " is not as an import wrote it: its step 503 holds a number "
                                    "no import writes.";
        EXPECT_FALSE(session->moveTo(503));
        EXPECT_EQ(session->failure().toStdString(), failure);
        ASSERT_TRUE(session->moveTo(502));
        EXPECT_EQ(session->stepIn().step, 502);
        EXPECT_EQ(session->failure().toStdString(), failure);
        EXPECT_EQ(session->position(), 502);
    }
}

} // namespace

namespace {

// A moment whose variable id is no number, or more than 32 bits hold, ends the listing of its
// context: the next search from there would find the same row again, for ever.
TEST(CraftedDatabases, AVariableIdNoImportWritesEndsTheListing) {
    testsupport::TempDir dir;
    const std::string db = CraftedBase(dir);
    for (const char* id : {"'y'", "4294967796"}) {
        SCOPED_TRACE(id);
        // y, G's local, recorded at 503.
        const std::string copy =
            CraftedCopy(dir, db, std::string("variable-") + (*id == '\'' ? "text" : "wide"),
                        std::string("UPDATE VARIABLEMOMENTENTITY SET VARIABLE_ID = ") + id +
                            " WHERE ID = (SELECT MAX(ID) FROM VARIABLEMOMENTENTITY)");
        auto session = ttest::OpenSession(copy);
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(session->moveTo(503));
        Milliseconds("scopes", [&] { session->scopes(2); });
        EXPECT_EQ(session->failure().toStdString(), "");
        EXPECT_LT(session->rowsRead(), 100);
        EXPECT_FALSE(session->evaluate("y", 2).found);
    }
}

} // namespace

namespace {

// "2147483647:1,0": a stack page's total and the levels of its frames.
std::string Page(const timetravel::StackPage& page) {
    std::string levels;
    for (const timetravel::RecordedFrame& f : page.frames)
        levels += (levels.empty() ? "" : ",") + std::to_string(f.level);
    return std::to_string(page.total) + ":" + levels;
}

timetravel::BreakpointSpec HitBreakpoint(int line, int op, int target) {
    timetravel::BreakpointSpec spec;
    spec.line = line;
    spec.hasHitCondition = true;
    spec.hitOperator = op;
    spec.hitTarget = target;
    return spec;
}

// Numbers at the ends of int's range, in the database and in requests: every request is
// answered as the numbers say, with no arithmetic that leaves the range (the sanitised build
// stops at the first that does).
constexpr int kMax = INT_MAX;
constexpr int kMin = INT_MIN;

TEST(CraftedDatabases, NumbersAtTheIntLimitsAreAnsweredAsTheySay) {
    const std::string last = std::to_string(kMax);
    const struct {
        const char* name;
        std::string sql;
        std::function<std::string(ReplaySession&)> ask;
        std::string seen;
    } cases[] = {
        {"a step at the highest level, paged from every end",
         "UPDATE REPLAY_STEP SET STACKLEVEL = 2147483647 WHERE ID = 503",
         [](ReplaySession& s) {
             EXPECT_TRUE(s.moveTo(503));
             std::string seen;
             for (const auto& [start, count] : std::vector<std::pair<int, int>>{
                      {kMax - 1, 0}, {kMax, kMax}, {kMax - 2, 2}, {0, 1}, {kMin, 2}, {kMax, 0}})
                 seen += Page(s.stack(start, count)) + " ";
             s.scopes(kMax);
             s.evaluate("x", kMax);
             return seen + s.failure().toStdString();
         },
         last + ":1,0 " + last + ":0 " + last + ":2,1 " + last + ":" + last + " " + last + ":" +
             last + "," + std::to_string(kMax - 1) + " " + last + ":0 "},
        {"the last step's id the highest",
         "UPDATE REPLAY_STEP SET ID = 2147483647 WHERE ID = 506; "
         "UPDATE REPLAY_STEP SET NEXT_OVER = 2147483647 WHERE NEXT_OVER = 506; "
         "UPDATE TIMELINE SET ID = 2147483647 WHERE ID = 506; "
         "UPDATE STACK_MOMENT SET TIMELINEID = 2147483647 WHERE TIMELINEID = 506",
         [](ReplaySession& s) {
             std::string seen = std::to_string(s.lastStep());
             EXPECT_TRUE(s.moveTo(505));
             seen += " " + std::to_string(s.next().step);
             seen += " " + std::to_string(s.gotoTarget(3));
             seen += " " + std::to_string(s.gotoTarget(2));
             const timetravel::MoveResult end = s.stepIn();
             seen += " " + std::to_string(end.step);
             seen += end.reason == timetravel::StopReason::EndOfRecording ? " end" : " not the end";
             seen += " " + std::to_string(s.stepBack().step);
             seen += " " + ttest::Stack(s);
             return seen + s.failure().toStdString();
         },
         last + " " + last + " " + last + " 505 " + last + " end 505 MAIN P.NXS:2"},
        {"a hit number the highest",
         "UPDATE REPLAY_STEP SET HIT = 2147483647 WHERE ID = 503",
         [](ReplaySession& s) {
             std::string seen;
             // ">=", ">", "=", "!=": the last never reaches a hit beyond the highest.
             for (int op : {4, 2, 0, 1}) {
                 EXPECT_TRUE(s.moveTo(500));
                 s.setBreakpoints("P.NXS", {HitBreakpoint(21, op, kMax)});
                 const timetravel::MoveResult forward = s.continueForward();
                 EXPECT_TRUE(s.moveTo(506));
                 const timetravel::MoveResult back = s.reverseContinue();
                 seen += std::to_string(forward.step) + "/" + std::to_string(back.step) + " ";
             }
             return seen + s.failure().toStdString();
         },
         "503/503 506/500 503/503 506/500 "},
        {"requests at the ends of the range", "",
         [](ReplaySession& s) {
             std::string seen;
             for (int n : {kMax, kMin}) {
                 seen += s.moveTo(n) ? "moved " : "stayed ";
                 seen += std::to_string(s.gotoTarget(n)) + " ";
                 seen += Page(s.stack(n, n)) + " ";
                 seen += std::to_string(s.scopes(n).size()) + " ";
                 seen += s.evaluate("x", n).found ? "found " : "none ";
                 seen += s.setBreakpoints("P.NXS", {HitBreakpoint(n, 5, n)}).front().verified
                             ? "verified "
                             : "left out ";
                 seen += std::to_string(s.continueForward().step) + " ";
             }
             return seen + s.failure().toStdString();
         },
         "stayed -1 1: 0 none left out 506 stayed -1 1:0 0 none left out 506 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string db = CraftedBase(dir);
        if (!c.sql.empty()) Craft(db, c.sql);
        auto session = ttest::OpenSession(db);
        ASSERT_NE(session, nullptr);
        std::string seen;
        Milliseconds(c.name, [&] { seen = c.ask(*session); });
        EXPECT_EQ(seen, c.seen);
    }
}

// A number beyond 32 bits in a moment is one no import writes: it never stands for another
// row's id cut to 32 bits.
TEST(CraftedDatabases, AMomentOfNumbersBeyondThirtyTwoBitsIsNotShown) {
    testsupport::TempDir dir;
    const std::string db = CraftedBase(dir);
    {
        auto session = ttest::OpenSession(db);
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(session->moveTo(501));
        EXPECT_EQ(ttest::Scopes(*session, 1), "Local: x=1");
    }
    const struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"its value", "UPDATE VARIABLEMOMENTENTITY SET VALUE_ID = VALUE_ID + 4294967296"},
        {"its start", "UPDATE VARIABLEMOMENTENTITY SET TIMELINE_START_ID = "
                      "TIMELINE_START_ID - 4294967296"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // x, F's local, recorded at step 501.
        const std::string copy =
            CraftedCopy(dir, db, "wide-" + std::to_string(&c - cases),
                        std::string(c.sql) + " WHERE ID = (SELECT MIN(ID) FROM VARIABLEMOMENTENTITY)");
        auto session = ttest::OpenSession(copy);
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(session->moveTo(501));
        EXPECT_EQ(ttest::Scopes(*session, 1), "");
        EXPECT_FALSE(session->evaluate("x", 1).found);
        EXPECT_EQ(session->failure().toStdString(), "");
    }
}

} // namespace
