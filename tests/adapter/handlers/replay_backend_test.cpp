// The replay session as the controller calls it, over the known recorded run
// (support/recorded_run.h): what the client is shown of the recording (frames, lines as it
// counts them, stops, references that last one position) and what it is refused.
#include "adapter/handlers/replay_backend.h"
#include "adapter/timetravel/timetravel_fixture.h"
#include "support/temp_dir.h"

#include <QStringList>
#include <climits>
#include <functional>

#include <gtest/gtest.h>

namespace handlerstest {
namespace {

// A session on its own copy of the recording, seen by a client that counts as view does.
struct Replay {
    explicit Replay(bool linesStartAt1 = true)
        : view(linesStartAt1, linesStartAt1,
               [](const QString& name) { return QStringLiteral("/ws/") + name; }),
          backend(ttest::OpenSession(ttest::RecordedRunDatabase()), view) {}

    // "SOMA LIB.NXS:32@2 | ...": each frame's name, source, line and id, the top first.
    std::string Stack(int startFrame = 0, int levels = 0) {
        DAP::StackTraceArguments arguments;
        arguments.startFrame = startFrame;
        arguments.levels = levels;
        const auto reply = backend.stackTrace(arguments);
        EXPECT_TRUE(reply.success);
        QStringList frames;
        for (const DAP::StackFrame& f : reply.body.stackFrames) {
            EXPECT_EQ(f.source.path, QStringLiteral("/ws/") + f.source.name);
            frames
                << QStringLiteral("%1 %2:%3@%4").arg(f.name, f.source.name).arg(f.line).arg(f.id);
        }
        return frames.join(QStringLiteral(" | ")).toStdString();
    }

    // The stop a move owes, as "reason description".
    static std::string Stop(const MoveReply& reply) {
        EXPECT_TRUE(reply.success) << reply.message.toStdString();
        if (!reply.body) return "no stop";
        EXPECT_EQ(reply.body->threadId, 1);
        EXPECT_TRUE(reply.body->allThreadsStopped);
        return (reply.body->reason + QLatin1Char(' ') + reply.body->description)
            .trimmed()
            .toStdString();
    }

    DAP::VariableList Variables(int reference) {
        DAP::VariablesArguments arguments;
        arguments.variablesReference = reference;
        return backend.variables(arguments).body.variables;
    }

    DAP::Variable Find(const DAP::VariableList& list, const QString& name) {
        for (const DAP::Variable& v : list) {
            if (v.name == name) return v;
        }
        ADD_FAILURE() << "no " << name.toStdString();
        return {};
    }

    ClientView view;
    ReplayBackend backend;
};

TEST(ReplayBackendTest, EntryStackAndMovesAsTheClientSeesThem) {
    Replay r;
    ASSERT_TRUE(r.backend.entry().has_value());
    EXPECT_EQ(r.backend.entry()->reason, "entry");
    EXPECT_EQ(r.backend.entry()->threadId, 1);
    EXPECT_EQ(r.Stack(), "U_MAIN PROG.NXS:11@0");

    // Each move has stopped by the time it answers.
    const struct {
        Move move;
        const char* stop;
        const char* stack;
    } moves[] = {
        {Move::Next, "step", "U_MAIN PROG.NXS:12@0"},
        {Move::Next, "step", "U_MAIN PROG.NXS:13@0"},
        {Move::Next, "step", "U_MAIN PROG.NXS:14@0"},
        {Move::StepIn, "step", "CALCULA LIB.NXS:21@1 | U_MAIN PROG.NXS:14@0"},
        {Move::StepBack, "step", "U_MAIN PROG.NXS:14@0"},
        {Move::ReverseContinue, "step The recording starts here.", "U_MAIN PROG.NXS:11@0"},
        {Move::Continue, "step The recording ends here.", "U_MAIN PROG.NXS:16@0"},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.stack);
        EXPECT_EQ(Replay::Stop(r.backend.move(m.move)), m.stop);
        EXPECT_EQ(r.Stack(), m.stack);
    }
}

TEST(ReplayBackendTest, LinesAndPagesFollowTheClientsCount) {
    Replay from0(false);
    DAP::GotoArguments to;
    to.targetId = 508;
    EXPECT_EQ(Replay::Stop(from0.backend.jump(to)), "goto");
    // Lines counted from 0; the frame ids are the levels, 0 at the bottom.
    EXPECT_EQ(from0.Stack(), "SOMA LIB.NXS:31@2 | CALCULA LIB.NXS:22@1 | U_MAIN PROG.NXS:13@0");
    EXPECT_EQ(from0.Stack(1, 1), "CALCULA LIB.NXS:22@1");
    EXPECT_EQ(from0.Stack(3, 0), "");

    // A goto target at a client's line of the top frame's source, and the jump to it.
    DAP::GotoTargetsArguments targets;
    targets.source.name = QStringLiteral("LIB.NXS");
    targets.line = 23; // line 24
    const auto found = from0.backend.gotoTargets(targets);
    ASSERT_EQ(found.body.targets.size(), 1);
    EXPECT_EQ(found.body.targets[0].line, 23);
    EXPECT_EQ(found.body.targets[0].label, "LIB.NXS:24");
    to.targetId = found.body.targets[0].id;
    EXPECT_EQ(Replay::Stop(from0.backend.jump(to)), "goto");
    EXPECT_EQ(from0.Stack(0, 1), "CALCULA LIB.NXS:23@1");
    // Another source has none; a step that is none fails in words.
    targets.source.name = QStringLiteral("PROG.NXS");
    EXPECT_TRUE(from0.backend.gotoTargets(targets).body.targets.isEmpty());
    to.targetId = 9999;
    const MoveReply none = from0.backend.jump(to);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message, "The recording has no step 9999.");
}

TEST(ReplayBackendTest, ReferencesLastOnePositionAndValuesReadAsLive) {
    Replay r;
    DAP::GotoArguments to;
    to.targetId = 503;
    r.backend.jump(to);
    DAP::ScopesArguments scopes;
    scopes.frameId = 0;
    const auto listed = r.backend.scopes(scopes).body.scopes;
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed[0].name, "Local");
    const DAP::VariableList locals = r.Variables(listed[0].variablesReference);
    const DAP::Variable items = r.Find(locals, QStringLiteral("aItens"));
    EXPECT_EQ(items.value, "{size=2}");
    EXPECT_EQ(items.namedVariables, 2);
    ASSERT_GT(items.variablesReference, 0);
    const DAP::VariableList elements = r.Variables(items.variablesReference);
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(elements[0].value, "\"A\"");

    DAP::EvaluateArguments evaluate;
    evaluate.expression = QStringLiteral("aItens");
    EXPECT_EQ(r.backend.evaluate(evaluate).body.result, "Array {size=2}");
    evaluate.expression = QStringLiteral("nQtd + 1");
    EXPECT_FALSE(r.backend.evaluate(evaluate).success);

    // After a move the references of the position left name nothing.
    r.backend.move(Move::Next);
    EXPECT_TRUE(r.Variables(items.variablesReference).isEmpty());
    EXPECT_TRUE(r.Variables(listed[0].variablesReference).isEmpty());
}

// Every recorded variable, member and element carries what evaluate finds it by, and finds it
// there again with the same value, in whichever frame it is listed; a replay keeps every
// capability initialize claims.
TEST(ReplayBackendTest, EveryVariableIsWatchedByWhatEvaluateFindsItBy) {
    Replay r;
    EXPECT_TRUE(r.backend.withdrawnCapabilities().isEmpty());
    // CALCULA's loop (frame 1) called from U_MAIN (frame 0), once aItens and oCli are set.
    DAP::GotoArguments to;
    to.targetId = 511;
    r.backend.jump(to);
    QStringList named;
    for (const int frame : {1, 0}) {
        DAP::ScopesArguments scopes;
        scopes.frameId = frame;
        std::function<void(int)> walk = [&](int reference) {
            for (const DAP::Variable& v : r.Variables(reference)) {
                SCOPED_TRACE(v.name.toStdString());
                named << v.evaluateName;
                DAP::EvaluateArguments evaluate;
                evaluate.expression = v.evaluateName;
                evaluate.frameId = frame;
                const auto evaluated = r.backend.evaluate(evaluate);
                ASSERT_TRUE(evaluated.success) << evaluated.message.toStdString();
                // A list shows "{size=2}" and "..." where an evaluation shows "Array {size=2}"
                // and "Object {...}".
                EXPECT_TRUE(evaluated.body.result == v.value ||
                            evaluated.body.result.endsWith(QLatin1Char(' ') + v.value) ||
                            (v.value == QLatin1String("...") &&
                             evaluated.body.result == QLatin1String("Object {...}")))
                    << evaluated.body.result.toStdString() << " / " << v.value.toStdString();
                EXPECT_EQ(evaluated.body.type, v.type);
                if (v.variablesReference > 0) walk(v.variablesReference);
            }
        };
        for (const DAP::Scope& scope : r.backend.scopes(scopes).body.scopes)
            walk(scope.variablesReference);
    }
    for (const char* path :
         {"nI", "nVezes", "aItens", "aItens[1]", "aItens[2]", "oCli", "oCli:NOME", "oCli:IDADE"}) {
        EXPECT_TRUE(named.contains(QLatin1String(path)))
            << path << " in " << named.join(' ').toStdString();
    }
}

TEST(ReplayBackendTest, RecordedValuesAreNotAssignedAndBreakpointsAreJudgedAtOnce) {
    Replay r;
    DAP::SetVariableArguments set;
    set.variablesReference = 1;
    set.name = QStringLiteral("nTotal");
    set.value = QStringLiteral("5");
    DAP::SetExpressionArguments expression;
    expression.expression = QStringLiteral("nTotal");
    expression.value = QStringLiteral("5");
    for (const DAP::Reply<DAP::Variable>& refused :
         {r.backend.setVariable(set), r.backend.setExpression(expression)}) {
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.message, "A replay shows the recorded values; they cannot be changed.");
    }

    QList<DAP::SourceBreakpoint> breakpoints;
    breakpoints.append(DAP::SourceBreakpoint());
    breakpoints.last().line = 32;
    breakpoints.append(DAP::SourceBreakpoint());
    breakpoints.last().line = 99;
    const std::vector<BreakpointVerdict> verdicts =
        r.backend.setBreakpoints(QStringLiteral("LIB.NXS"), breakpoints);
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_TRUE(verdicts[0].verified);
    EXPECT_FALSE(verdicts[1].verified);
    EXPECT_EQ(verdicts[1].message, "Line 99 of LIB.NXS never runs in this recording.");
    EXPECT_EQ(Replay::Stop(r.backend.move(Move::Continue)), "breakpoint");
    EXPECT_EQ(r.Stack(0, 1), "SOMA LIB.NXS:32@2");
}

} // namespace
// A database whose links between steps no import writes (a map from a cloned repository can
// name one): each request that meets such a link fails, naming the file and the link; a move
// that fails stays where it was and owes no stop.
TEST(ReplayBackendTest, LinksNoImportWritesFailTheRequestsThatMeetThem) {
    testsupport::TempDir dir;
    const std::string db = dir.File("crafted.rpl");
    testsupport::WriteFile(db, testsupport::ReadFile(ttest::RecordedRunDatabase()));
    // The first step claims to stand two calls deep, each made by the step itself, and to be
    // stepped over onto itself.
    ttest::Craft(db, "UPDATE REPLAY_STEP SET STACKLEVEL = 2, PREV_OUT = 500, NEXT_OVER = 500 "
                     "WHERE ID = 500");
    const ClientView view;
    ReplayBackend backend(ttest::OpenSession(db), view);
    const std::string named =
        "The replay database " + db + " is not as an import wrote it: its step 500 names step 500 as ";
    const std::string prevOut = named + "PREV_OUT, which is not an earlier step at a lower level.";

    const auto stack = backend.stackTrace({});
    EXPECT_FALSE(stack.success);
    EXPECT_EQ(stack.message.toStdString(), prevOut);
    EXPECT_TRUE(stack.body.stackFrames.isEmpty());
    DAP::ScopesArguments scopes;
    scopes.frameId = 0;
    EXPECT_EQ(backend.scopes(scopes).message.toStdString(), prevOut);
    DAP::EvaluateArguments evaluate;
    evaluate.expression = QStringLiteral("nTotal");
    EXPECT_EQ(backend.evaluate(evaluate).message.toStdString(), prevOut);

    const MoveReply next = backend.move(Move::Next);
    EXPECT_FALSE(next.success);
    EXPECT_FALSE(next.body.has_value());
    EXPECT_EQ(next.message.toStdString(),
              named + "NEXT_OVER, which is not a later step at the same or a lower level.");
    // The top frame alone is still there to be shown, and the next step to go to.
    DAP::StackTraceArguments top;
    top.levels = 1;
    const auto first = backend.stackTrace(top);
    ASSERT_TRUE(first.success) << first.message.toStdString();
    EXPECT_EQ(first.body.totalFrames, 3);
    EXPECT_EQ(first.body.stackFrames.size(), 1);
    EXPECT_EQ(Replay::Stop(backend.move(Move::StepIn)), "step");
    EXPECT_EQ(backend.stackTrace({}).body.stackFrames.size(), 1);
}


namespace {

// Numbers at the ends of int's range in the requests of a client counting lines from 0: each is
// answered as it says, with no arithmetic that leaves the range.
TEST(ReplayBackendTest, RequestNumbersAtTheIntLimitsAreAnswered) {
    Replay from0(false);
    for (const int n : {INT_MAX, INT_MIN}) {
        SCOPED_TRACE(n);
        DAP::GotoTargetsArguments targets;
        targets.source.name = QStringLiteral("PROG.NXS");
        targets.line = n;
        const auto found = from0.backend.gotoTargets(targets);
        EXPECT_TRUE(found.success);
        EXPECT_TRUE(found.body.targets.isEmpty());

        DAP::StackTraceArguments page;
        page.startFrame = n;
        page.levels = n;
        const auto stack = from0.backend.stackTrace(page);
        EXPECT_TRUE(stack.success);
        EXPECT_EQ(stack.body.totalFrames, 1);
        EXPECT_EQ(stack.body.stackFrames.size(), n == INT_MAX ? 0 : 1);

        DAP::ScopesArguments scopes;
        scopes.frameId = n;
        EXPECT_TRUE(from0.backend.scopes(scopes).body.scopes.isEmpty());
        EXPECT_TRUE(from0.Variables(n).isEmpty());

        DAP::GotoArguments to;
        to.targetId = n;
        EXPECT_EQ(from0.backend.jump(to).message.toStdString(),
                  "The recording has no step " + std::to_string(n) + ".");

        QList<DAP::SourceBreakpoint> breakpoints;
        breakpoints.append(DAP::SourceBreakpoint());
        breakpoints.last().line = n;
        breakpoints.last().hitCondition = QStringLiteral(">= 2147483647");
        breakpoints.last().hitOperator = 4;
        breakpoints.last().hitTarget = INT_MAX;
        const auto verdicts = from0.backend.setBreakpoints(QStringLiteral("PROG.NXS"), breakpoints);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_FALSE(verdicts[0].verified);
    }
    EXPECT_EQ(from0.Stack(), "U_MAIN PROG.NXS:10@0");
}

} // namespace

} // namespace handlerstest
