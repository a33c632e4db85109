// The replay session over the known recorded run (support/recorded_run.h), imported by the
// program's own import: the stack, scopes and values at chosen steps, the moves forwards and
// backwards, evaluation, breakpoints with hit counts and conditions, and the two ends.
#include "adapter/replay/replay_database.h"
#include "adapter/timetravel/replay_queries.h"
#include "timetravel_fixture.h"

#include <functional>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using timetravel::BreakpointSpec;
using timetravel::MoveResult;
using timetravel::ReplaySession;
using timetravel::StopReason;
using timetravel::StopRule;
using ttest::OpenSession;
using ttest::RecordedRunDatabase;

// Opens a new session over the recorded run's database for each caller, so no test sees another
// test's position or breakpoints; callers assert it is not null before using it.
std::unique_ptr<ReplaySession> Session() {
    return OpenSession(RecordedRunDatabase());
}

// Opens a session and moves it to the given step. A failed move is recorded as a test failure, but
// the session is still returned at the position it had before, which the first test shows is left
// unchanged by a failed moveTo. A null session is passed through so the caller's ASSERT_NE reports
// it.
std::unique_ptr<ReplaySession> SessionAt(int step) {
    auto session = Session();
    if (session) {
        EXPECT_TRUE(session->moveTo(step)) << step;
    }
    return session;
}

// The recording spans steps 500 to 525, and a new session stands at its first step.
TEST(RecordedRun, StartsAtTheFirstStepAndSpansTheRecording) {
    auto session = Session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->position(), 500);
    EXPECT_EQ(session->firstStep(), 500);
    EXPECT_EQ(session->lastStep(), 525);
    EXPECT_EQ(ttest::Stack(*session), "U_MAIN PROG.NXS:11");
    // Before line 11 runs nothing holds a value yet.
    EXPECT_EQ(ttest::Scopes(*session, 0), "");
    EXPECT_EQ(session->timestamp(), 1546336800000);
    // 526 is one past lastStep, so the move is refused rather than clamped to the end.
    EXPECT_FALSE(session->moveTo(526));
    EXPECT_EQ(session->position(), 500);
}

// What a debugger shows at chosen steps, in every frame of the stack.
TEST(RecordedRun, StackAndScopesAtChosenSteps) {
    // The Private and Public text repeated in every frame while pGlobal is still in scope; at step
    // 525 pGlobal has left, so that case spells its Private scope out in full.
    const std::string memoryVariables = "Private: oCli={...} | Public: pGlobal=g";
    // Each case gives the expected stack text and the scopes text of each level; an empty string
    // leaves that level unchecked, so at 509 only CALCULA's level 1 is compared.
    const struct {
        int step;
        const char* stack;
        std::vector<std::string> scopes; // by level, the bottom first
    } cases[] = {
        {501, "U_MAIN PROG.NXS:12", {"Local: nTotal=0 nQtd=3 aItens={2}"}},
        {503,
         "U_MAIN PROG.NXS:14",
         {"Local: nTotal=0 nQtd=3 aItens={2} | " + memoryVariables + " | Static: sVersao=1.0"}},
        {505,
         "CALCULA LIB.NXS:22 | U_MAIN PROG.NXS:14",
         {"Local: nTotal=0 nQtd=3 aItens={2} | " + memoryVariables + " | Static: sVersao=1.0",
          "Local: nTotal=0 nVezes=3 | " + memoryVariables}},
        // Three levels; each caller stands at the line that made its call.
        {508,
         "SOMA LIB.NXS:32 | CALCULA LIB.NXS:23 | U_MAIN PROG.NXS:14",
         {"Local: nTotal=0 nQtd=3 aItens={2} | " + memoryVariables + " | Static: sVersao=1.0",
          "Local: nTotal=0 nVezes=3 nI=1 | " + memoryVariables,
          "Local: nA=0 nB=1 nRes=1 | " + memoryVariables}},
        // SOMA's RETURN line, recorded after its pop: a step of CALCULA's level.
        {509,
         "CALCULA LIB.NXS:33 | U_MAIN PROG.NXS:14",
         {"", "Local: nTotal=0 nVezes=3 nI=1 | " + memoryVariables}},
        {513,
         "SOMA LIB.NXS:32 | CALCULA LIB.NXS:23 | U_MAIN PROG.NXS:14",
         {"", "Local: nTotal=1 nVezes=3 nI=2 | " + memoryVariables,
          "Local: nA=1 nB=2 nRes=3 | " + memoryVariables}},
        {522,
         "CALCULA LIB.NXS:26 | U_MAIN PROG.NXS:14",
         {"", "Local: nTotal=6 nVezes=3 nI=4 lOk=.T. | " + memoryVariables}},
        {524,
         "U_MAIN PROG.NXS:15",
         {"Local: nTotal=0 nQtd=3 aItens={2} nResult=6 | " + memoryVariables +
          " | Static: sVersao=1.0"}},
        // pGlobal has left its scope; the element added is there; nResult 99 was written after
        // the last step and never imported.
        {525,
         "U_MAIN PROG.NXS:16",
         {"Local: nTotal=0 nQtd=3 aItens={3} nResult=6 | Private: oCli={...} | Static: "
          "sVersao=1.0"}},
    };
    // Each case opens its own session through SessionAt, so the result at one step never depends
    // on the moves made for an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        auto session = SessionAt(c.step);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(ttest::Stack(*session), c.stack);
        for (size_t level = 0; level < c.scopes.size(); ++level) {
            if (!c.scopes[level].empty()) {
                EXPECT_EQ(ttest::Scopes(*session, static_cast<int>(level)), c.scopes[level])
                    << level;
            }
        }
        // A level equal to the stack size is one above the top frame; at 508 the stack holds three
        // frames, so scopes(3) must come back empty.
        EXPECT_TRUE(session->scopes(static_cast<int>(session->stack().size())).empty());
    }
}

TEST(RecordedRun, MembersOfAnArrayAndAnObject) {
    auto session = SessionAt(525);
    ASSERT_NE(session, nullptr);
    const auto scopes = session->scopes(0);
    // scopes(0) yields four scopes even where the Scopes text shows fewer; scopes[1] is the one
    // that holds oCli, which the text shows under Private.
    ASSERT_EQ(scopes.size(), 4u);
    // The Local scope at 525 holds nTotal, nQtd, aItens and nResult in that order, so aItens is at
    // index 2.
    ASSERT_EQ(scopes[0].variables.size(), 4u);
    const timetravel::RecordedVariable& items = scopes[0].variables[2];
    EXPECT_EQ(items.name.toStdString(), "aItens");
    EXPECT_EQ(items.type.toStdString(), "A");
    EXPECT_EQ(items.memberCount, 3);
    EXPECT_EQ(ttest::Members(*session, items), "[1]=A [2]=5 [3]=6");
    // members takes the array's handle and its own path, and each member's path is the parent's
    // path with its index appended, so the third member is aItens[3].
    const auto members = session->members(items.members, items.path);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].type.toStdString(), "C");
    EXPECT_EQ(members[2].path.toStdString(), "aItens[3]");
    const timetravel::RecordedVariable& client = scopes[1].variables.at(0);
    EXPECT_EQ(client.type.toStdString(), "O");
    EXPECT_EQ(ttest::Members(*session, client), "NOME=ANA IDADE=30");
    // The same handle at an earlier step: the element added later is not there yet.
    ASSERT_TRUE(session->moveTo(524));
    EXPECT_EQ(ttest::Members(*session, items), "[1]=A [2]=5");
}

// Turns a StopReason into the word used in the expected outcome strings; "?" is reached only for a
// value outside the four named reasons.
std::string Name(StopReason reason) {
    switch (reason) {
    case StopReason::Step:
        return "step";
    case StopReason::Breakpoint:
        return "breakpoint";
    case StopReason::EndOfRecording:
        return "end";
    case StopReason::StartOfRecording:
        return "start";
    }
    return "?";
}

// Formats a move's result as the reason's word and the step, for example "step 509" or "end 525".
std::string Outcome(const MoveResult& result) {
    return Name(result.reason) + " " + std::to_string(result.step);
}

using Move = MoveResult (ReplaySession::*)();

TEST(RecordedRun, MovesForwardsAndBackwards) {
    const struct {
        int from;
        Move move;
        const char* name;
        const char* outcome;
    } cases[] = {
        {506, &ReplaySession::next, "next over SOMA", "step 509"},
        {503, &ReplaySession::next, "next over CALCULA and its calls", "step 523"},
        {508, &ReplaySession::next, "next out of SOMA's last step", "step 509"},
        {506, &ReplaySession::stepIn, "step into SOMA", "step 507"},
        {507, &ReplaySession::stepOut, "step out of SOMA", "step 509"},
        {512, &ReplaySession::stepOut, "step out of SOMA's second call", "step 514"},
        {505, &ReplaySession::stepOut, "step out of CALCULA", "step 523"},
        {510, &ReplaySession::stepBack, "back within CALCULA", "step 509"},
        {509, &ReplaySession::stepBack, "back over SOMA", "step 506"},
        {524, &ReplaySession::stepBack, "back to CALCULA's last line", "step 523"},
        {523, &ReplaySession::stepBack, "back over CALCULA", "step 503"},
        {507, &ReplaySession::stepBack, "back out of SOMA", "step 506"},
        {525, &ReplaySession::next, "next at the end", "end 525"},
        {525, &ReplaySession::stepIn, "step in at the end", "end 525"},
        {524, &ReplaySession::stepOut, "step out of the bottom frame", "end 525"},
        {500, &ReplaySession::stepBack, "back at the start", "start 500"},
        {500, &ReplaySession::reverseContinue, "reverse without breakpoints", "start 500"},
        {513, &ReplaySession::continueForward, "continue without breakpoints", "end 525"},
    };
    // Every case starts from a new session at its own step, so one move's result never carries
    // into the next case.
    for (const auto& c : cases) {
        auto session = SessionAt(c.from);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(Outcome((*session.*c.move)()), c.outcome) << c.name;
        // The number after the space in the expected outcome is parsed back, so "end 525" must
        // also leave the session at step 525; a move reports the step it lands on.
        EXPECT_EQ(session->position(),
                  std::stoi(std::string(c.outcome).substr(std::string(c.outcome).find(' ') + 1)))
            << c.name;
    }
}

// The value that changes in CALCULA's loop, seen stepping forwards with next and back again.
TEST(RecordedRun, ALoopValueForwardsAndBackwards) {
    auto session = SessionAt(505);
    ASSERT_NE(session, nullptr);
    // Reads nTotal and nI in CALCULA's frame at level 1; "-" marks a name with no recorded value,
    // such as nI at 505 before the loop first writes it.
    const auto values = [&session]() {
        std::string text = std::to_string(session->position()) + ":";
        for (const char* name : {"nTotal", "nI"}) {
            const timetravel::Evaluation e = session->evaluate(QString::fromLatin1(name), 1);
            text += " " + (e.found ? e.variable.value.toStdString() : std::string("-"));
        }
        return text;
    };
    // 509, 514 and 519 are SOMA's RETURN lines, recorded at CALCULA's level.
    const std::vector<std::string> forward = {"505: 0 -", "506: 0 1", "509: 0 1", "510: 1 1",
                                              "511: 1 2", "514: 1 2", "515: 3 2", "516: 3 3",
                                              "519: 3 3", "520: 6 3", "521: 6 4", "522: 6 4"};
    std::vector<std::string> seen;
    // Records the values, then moves with next; the move after the last record is skipped, so the
    // session ends on 522, where the backward walk begins.
    for (size_t i = 0; i < forward.size(); ++i) {
        seen.push_back(values());
        if (i + 1 < forward.size()) {
            EXPECT_EQ(session->next().reason, StopReason::Step);
        }
    }
    EXPECT_EQ(seen, forward);
    std::vector<std::string> back;
    // Inserting each record at the front reverses the backward walk, so it must equal the forward
    // list, which proves stepBack visits exactly the steps next visited, 509, 514 and 519
    // included.
    for (size_t i = 0; i < forward.size(); ++i) {
        back.insert(back.begin(), values());
        if (i + 1 < forward.size()) {
            EXPECT_EQ(session->stepBack().reason, StopReason::Step);
        }
    }
    EXPECT_EQ(back, forward);
    // Out of CALCULA: U_MAIN's own nTotal never changed.
    EXPECT_EQ(Outcome(session->stepBack()), "step 504");
    EXPECT_EQ(Outcome(session->stepBack()), "step 503");
    // At 503 only U_MAIN's frame exists, so level 1 has nothing to find, and U_MAIN's own nTotal
    // still reads 0 while CALCULA's reached 6.
    EXPECT_EQ(session->evaluate("nTotal", 0).variable.value.toStdString(), "0");
    EXPECT_FALSE(session->evaluate("nTotal", 1).found);
}

TEST(RecordedRun, Evaluate) {
    const struct {
        int step;
        const char* expression;
        int level;
        const char* shown; // name=value, or the message
    } cases[] = {
        {513, "nRes", 2, "nRes=3"},
        {513, "NRES", 2, "nRes=3"},
        {513, " nB ", 2, "nB=2"},
        {508, "nRes", 2, "nRes=1"},
        {513, "oCli", 2, "oCli={...}"},
        {513, "oCli:NOME", 2, "NOME=ANA"},
        {513, "ocli:nome", 2, "NOME=ANA"},
        {513, "nVezes", 1, "nVezes=3"},
        {513, "aItens", 0, "aItens={2}"},
        {513, "aItens[2]", 0, "[2]=5"},
        {525, "aItens[3]", 0, "[3]=6"},
        {525, "nResult", 0, "nResult=6"},
        {524, "pGlobal", 0, "pGlobal=g"},
        {524, "sVersao", 0, "sVersao=1.0"},
        // U_MAIN's locals and statics are not SOMA's.
        {513, "aItens", 2, "\"aItens\" has no recorded value here."},
        {513, "sVersao", 2, "\"sVersao\" has no recorded value here."},
        {524, "aItens[3]", 0, "\"aItens[3]\" has no recorded value here."},
        {525, "pGlobal", 0, "\"pGlobal\" has no recorded value here."},
        {525, "nResult:X", 0, "\"nResult:X\" has no recorded value here."},
        {513, "nRes", 5, "\"nRes\" has no recorded value here."},
        {513, "nTotal + 1", 2,
         "Only recorded variables can be shown in a replay: \"nTotal + 1\" is not a variable "
         "name or member path."},
        {513, "LEN(aItens)", 0,
         "Only recorded variables can be shown in a replay: \"LEN(aItens)\" is not a variable "
         "name or member path."},
    };
    // Each case shows name=value through Shown when the expression was found, and otherwise the
    // message it gave, so both outcomes are checked by one comparison.
    for (const auto& c : cases) {
        auto session = SessionAt(c.step);
        ASSERT_NE(session, nullptr);
        const timetravel::Evaluation e =
            session->evaluate(QString::fromLatin1(c.expression), c.level);
        EXPECT_EQ(e.found ? ttest::Shown(e.variable) : e.message.toStdString(), c.shown)
            << c.step << " " << c.expression;
    }
    // An evaluated array keeps its member count and can be expanded like a variable taken from a
    // scope.
    auto session = SessionAt(525);
    const timetravel::Evaluation items = session->evaluate("aItens", 0);
    ASSERT_TRUE(items.found);
    EXPECT_EQ(items.variable.memberCount, 3);
    EXPECT_EQ(ttest::Members(*session, items.variable), "[1]=A [2]=5 [3]=6");
    EXPECT_EQ(session->evaluate("oCli:IDADE", 0).variable.path.toStdString(), "oCli:IDADE");
}

// Builds a breakpoint with only its line set; every other field of BreakpointSpec keeps its
// default.
BreakpointSpec Line(int line) {
    BreakpointSpec spec;
    spec.line = line;
    return spec;
}

BreakpointSpec Hits(int line, int op, int target) {
    BreakpointSpec spec = Line(line);
    spec.hasHitCondition = true;
    spec.hitOperator = op;
    spec.hitTarget = target;
    return spec;
}

// Builds a breakpoint on a line with a condition text read as Latin-1.
BreakpointSpec When(int line, const char* condition) {
    BreakpointSpec spec = Line(line);
    spec.condition = QString::fromLatin1(condition);
    return spec;
}

// Every stop of continue from the first step to the end, then of reverse continue back.
std::string Stops(ReplaySession& session) {
    std::string text;
    // Starts from the first step so every breakpoint arrival lies ahead of the forward run.
    EXPECT_TRUE(session.moveTo(session.firstStep()));
    // Continues until a move stops for a reason other than a breakpoint; the bound of 30 ends the
    // loop even if that never happens. Each breakpoint stop is tagged with the rule that fired it.
    for (int i = 0; i < 30; ++i) {
        const MoveResult r = session.continueForward();
        text += Outcome(r) +
                (r.reason == StopReason::Breakpoint
                     ? std::string(r.rule == StopRule::Plain       ? ""
                                   : r.rule == StopRule::Condition ? " (condition)"
                                                                   : " (hits)")
                     : std::string()) +
                ", ";
        if (r.reason != StopReason::Breakpoint) break;
    }
    text += "back:";
    // The reverse run starts where the forward run ended, normally the last step, and must meet
    // the same stops in the opposite order before reaching the start.
    for (int i = 0; i < 30; ++i) {
        const MoveResult r = session.reverseContinue();
        text += " " + Outcome(r);
        if (r.reason != StopReason::Breakpoint) break;
    }
    return text;
}

TEST(RecordedRun, BreakpointsForwardsAndInReverse) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, BreakpointSpec>> breakpoints;
        const char* stops;
    } cases[] = {
        {"a plain line",
         {{"/ws/lib.nxs", Line(31)}},
         "breakpoint 507, breakpoint 512, breakpoint 517, end 525, back: breakpoint 517 "
         "breakpoint 512 breakpoint 507 start 500"},
        {"hit count 2",
         {{"LIB.NXS", Hits(31, 0, 2)}},
         "breakpoint 512 (hits), end 525, back: breakpoint 512 start 500"},
        {"hit count >= 2",
         {{"LIB.NXS", Hits(31, 4, 2)}},
         "breakpoint 512 (hits), breakpoint 517 (hits), end 525, back: breakpoint 517 "
         "breakpoint 512 start 500"},
        {"hit count != 2",
         {{"LIB.NXS", Hits(31, 1, 2)}},
         "breakpoint 507 (hits), breakpoint 517 (hits), end 525, back: breakpoint 517 "
         "breakpoint 507 start 500"},
        {"hit count < 3",
         {{"LIB.NXS", Hits(31, 3, 3)}},
         "breakpoint 507 (hits), breakpoint 512 (hits), end 525, back: breakpoint 512 "
         "breakpoint 507 start 500"},
        {"hit count > 5", {{"LIB.NXS", Hits(31, 2, 5)}}, "end 525, back: start 500"},
        {"a condition on a number",
         {{"LIB.NXS", When(31, "nA == 3")}},
         "breakpoint 517 (condition), end 525, back: breakpoint 517 start 500"},
        {"a condition with the literal first",
         {{"LIB.NXS", When(31, "1 < nB")}},
         "breakpoint 512 (condition), breakpoint 517 (condition), end 525, back: breakpoint 517 "
         "breakpoint 512 start 500"},
        {"a condition decides alone",
         {{"LIB.NXS",
           [] {
               // A hit target of 3 alone would stop at 517, the third hit; only 507, where nA is
               // 0, stops, and it is reported as a condition, so when a condition is present it
               // alone decides the stop.
               BreakpointSpec spec = When(31, "nA = 0");
               spec.hasHitCondition = true;
               spec.hitTarget = 3;
               return spec;
           }()}},
         "breakpoint 507 (condition), end 525, back: breakpoint 507 start 500"},
        {"a logical",
         {{"LIB.NXS", When(26, "lOk = .T.")}},
         "breakpoint 522 (condition), end 525, back: breakpoint 522 start 500"},
        {"a member's text",
         {{"PROG.NXS", When(16, "oCli:NOME == \"ANA\"")}},
         "breakpoint 525 (condition), end 525, back: start 500"},
        {"a variable out of scope",
         {{"PROG.NXS", When(16, "pGlobal == 'g'")}},
         "end 525, back: start 500"},
        {"two sources",
         {{"LIB.NXS", Line(31)}, {"PROG.NXS", Line(15)}},
         "breakpoint 507, breakpoint 512, breakpoint 517, breakpoint 524, end 525, back: "
         "breakpoint 524 breakpoint 517 breakpoint 512 breakpoint 507 start 500"},
    };
    for (const auto& c : cases) {
        auto session = Session();
        ASSERT_NE(session, nullptr);
        // Each source's breakpoints are set in a separate call, and each call returns one status
        // for its single spec.
        for (const auto& [source, spec] : c.breakpoints) {
            const auto status = session->setBreakpoints(QString::fromLatin1(source), {spec});
            ASSERT_EQ(status.size(), 1u);
            EXPECT_TRUE(status[0].verified) << c.name << ": " << status[0].message.toStdString();
        }
        EXPECT_EQ(Stops(*session), c.stops) << c.name;
    }
}

// A continue may test only so many conditions: cut short, the search stops at the last arrival
// that every conditional breakpoint has looked at, and a search from there goes on to the stop
// that a search without a bound finds, forwards and backwards.
TEST(RecordedRun, ASearchCutShortStopsWhereEveryBreakpointHasLooked) {
    // The database is opened read-only to drive the step and breakpoint classes directly, without
    // a session.
    ReplayDatabase database;
    ASSERT_TRUE(database.open(QString::fromStdString(RecordedRunDatabase()),
                              ReplayDatabase::Access::ReadOnly));
    timetravel::ReplaySteps steps(&database);
    timetravel::ReplayBreakpoints breakpoints;
    // Two lines whose arrivals interleave (SOMA's 31 and CALCULA's loop at 23).
    breakpoints.set(steps, "LIB.NXS", {When(31, "nA == 9"), When(23, "nI == 9")});
    // A budget callback that always agrees lets the search test as many conditions as it needs.
    const auto always = [] { return true; };
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        // The backward search starts at 526, one past the last step, and the forward search starts
        // at the first step.
        const int from = forward ? 500 : 526;
        // The condition holds at one arrival only: 31's last forwards, its first backwards.
        const int stop = forward ? 517 : 507;
        const timetravel::ConditionTest test = [stop](const timetravel::Step& step,
                                                      const timetravel::ReplayCondition&) {
            return step.id == stop;
        };
        timetravel::BreakpointHit whole;
        ASSERT_TRUE(breakpoints.search(steps, from, forward, test, always, &whole));
        EXPECT_EQ(whole.step.id, stop);
        EXPECT_FALSE(whole.cut);
        // The uncut search must have tested more than three arrivals, so the loop below has
        // several cut points to check.
        ASSERT_GT(whole.tested, 3);
        int last = from;
        for (int allowed = 0; allowed < whole.tested; ++allowed) {
            SCOPED_TRACE(allowed);
            int left = allowed;
            timetravel::BreakpointHit cut;
            // The countdown agrees to exactly `allowed` tests, so the search is cut after that
            // many conditions and reports failure.
            EXPECT_FALSE(breakpoints.search(steps, from, forward, test,
                                            [&left] { return left-- > 0; }, &cut));
            EXPECT_TRUE(cut.cut);
            EXPECT_EQ(cut.tested, allowed);
            // With a budget of zero no arrival has been looked at, so there is no step to stop at.
            if (allowed == 0) {
                EXPECT_FALSE(cut.step.valid());
                continue;
            }
            ASSERT_TRUE(cut.step.valid());
            // Each larger budget cuts the search strictly further along than the previous cut, and
            // still short of the real stop.
            EXPECT_TRUE(forward ? cut.step.id > last && cut.step.id < stop
                                : cut.step.id < last && cut.step.id > stop)
                << cut.step.id;
            last = cut.step.id;
            timetravel::BreakpointHit resumed;
            // A search resumed from the cut step finds the same stop and tests exactly the
            // remaining arrivals, so no arrival is tested twice or skipped.
            ASSERT_TRUE(breakpoints.search(steps, cut.step.id, forward, test, always, &resumed));
            EXPECT_EQ(resumed.step.id, stop);
            EXPECT_EQ(resumed.tested, whole.tested - allowed);
        }
    }
}

TEST(RecordedRun, BreakpointsLeftOut) {
    auto session = Session();
    ASSERT_NE(session, nullptr);
    BreakpointSpec logPoint = Line(31);
    logPoint.logMessage = "nA={nA}";
    const auto status =
        session->setBreakpoints("LIB.NXS", {When(31, "nA + 1 == 2"), When(31, "nA == nB"),
                                            When(31, "!lOk"), logPoint, Line(99), Line(32)});
    ASSERT_EQ(status.size(), 6u);
    const std::string condition =
        "A replay tests only a recorded variable compared with a literal, such as nTotal > 10 or "
        "cNome == \"ANA\": this breakpoint is left out.";
    EXPECT_EQ(status[0].message.toStdString(), condition);
    EXPECT_EQ(status[1].message.toStdString(), condition);
    EXPECT_EQ(status[2].message.toStdString(), condition);
    EXPECT_EQ(status[3].message.toStdString(),
              "A replay writes no log points: this breakpoint is left out.");
    EXPECT_EQ(status[4].message.toStdString(), "Line 99 of LIB.NXS never runs in this recording.");
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(status[static_cast<std::size_t>(i)].verified) << i;
    EXPECT_TRUE(status[5].verified);
    EXPECT_EQ(status[5].line, 32);
    // Only line 32 stops.
    EXPECT_EQ(Outcome(session->continueForward()), "breakpoint 508");

    // A source that never runs is refused as a whole, with the message naming its file name
    // without the folder.
    const auto other = session->setBreakpoints("/ws/OTHER.NXS", {Line(1)});
    EXPECT_FALSE(other.at(0).verified);
    EXPECT_EQ(other[0].message.toStdString(), "OTHER.NXS never runs in this recording.");
    // Setting a source's breakpoints again replaces them.
    EXPECT_TRUE(session->setBreakpoints("lib.nxs", {}).empty());
    EXPECT_EQ(Outcome(session->continueForward()), "end 525");
}

TEST(RecordedRun, GotoALineOfTheCurrentSource) {
    auto session = SessionAt(513);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->gotoTarget(24), 515);
    EXPECT_EQ(session->gotoTarget(32), 518);
    EXPECT_EQ(session->gotoTarget(99), -1);
    ASSERT_TRUE(session->moveTo(522));
    EXPECT_EQ(session->gotoTarget(26), 522);
    // No later step at line 31: the last earlier one.
    EXPECT_EQ(session->gotoTarget(31), 517);
    ASSERT_TRUE(session->moveTo(524));
    EXPECT_EQ(session->gotoTarget(11), 500);
}

// Each query a move or a view runs is answered by index seeks: no table or index is read from
// one end, and no result is sorted.
TEST(RecordedRun, EveryQueryIsIndexed) {
    ASSERT_NE(Session(), nullptr); // prepares the database
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(RecordedRunDatabase().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    // Each query the session runs is prefixed with EXPLAIN QUERY PLAN; column 3 of each plan row
    // is the detail text, and the rows are joined into one string.
    for (const char* query : timetravel::sql::SessionQueries()) {
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + query).c_str(), -1,
                                     &plan, nullptr),
                  SQLITE_OK)
            << query << ": " << sqlite3_errmsg(db);
        std::string steps;
        while (sqlite3_step(plan) == SQLITE_ROW)
            steps +=
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))) + "; ";
        sqlite3_finalize(plan);
        // A "SCAN" detail means a table or index is read in full, and "TEMP B-TREE" means rows are
        // sorted or grouped in a temporary tree; either fails the query.
        EXPECT_EQ(steps.find("SCAN"), std::string::npos) << query << "\n" << steps;
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << query << "\n" << steps;
    }
    sqlite3_close(db);
}

} // namespace
