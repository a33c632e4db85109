// The live session as the controller calls it, with an in-process server: nothing is asked of
// the server before the program stops at a line, each move answers the held get-action with its
// server letter, the moves only a replay makes are refused in words, and assignments go through
// the server's evaluation in the frame they name.
#include "adapter/fake_server.h"
#include "adapter/handlers/live_backend.h"
#include "support/qt_app.h"

#include <memory>

#include <gtest/gtest.h>

namespace handlerstest {
namespace {

using adaptertest::FakeServer;

struct Live {
    Live() { testsupport::QtApp(); }

    // Stops the program at a get-action the server sent and waits on.
    MESSAGE_YB_DBGGETACTION* Stop() {
        // Pending from the start, as the connection hands it on.
        getAction = std::make_unique<MESSAGE_YB_DBGGETACTION>(3);
        backend.Hold(getAction.get());
        return getAction.get();
    }

    FakeServer server;
    ClientView view;
    LiveBackend backend{view, &server};
    std::unique_ptr<MESSAGE_YB_DBGGETACTION> getAction;
};

const char kNotStopped[] = "The program is not stopped at a line.";

TEST(LiveBackendTest, NothingIsAskedOfTheServerBeforeAStop) {
    Live l;
    EXPECT_FALSE(l.backend.entry().has_value());
    EXPECT_TRUE(l.backend.stackTrace({}).body.stackFrames.isEmpty());
    EXPECT_TRUE(l.backend.scopes({}).body.scopes.isEmpty());
    DAP::EvaluateArguments evaluate;
    evaluate.expression = QStringLiteral("nTotal");
    const auto evaluated = l.backend.evaluate(evaluate);
    EXPECT_TRUE(evaluated.success);
    EXPECT_TRUE(evaluated.body.result.isEmpty());
    DAP::SetExpressionArguments assign;
    assign.expression = QStringLiteral("nTotal");
    assign.value = QStringLiteral("1");
    EXPECT_EQ(l.backend.setExpression(assign).message, kNotStopped);
    for (const Move move : {Move::Continue, Move::Next, Move::StepIn, Move::StepOut}) {
        const MoveReply moved = l.backend.move(move);
        EXPECT_FALSE(moved.success);
        EXPECT_EQ(moved.message, kNotStopped);
    }
    EXPECT_TRUE(l.server.sent.empty());
    // Breakpoints are the server's to judge, later.
    EXPECT_TRUE(l.backend.setBreakpoints(QStringLiteral("MAIN.NXS"), {}).empty());
}

TEST(LiveBackendTest, AMoveAnswersTheHeldGetActionOrIsRefusedInWords) {
    const struct {
        Move move;
        char letter; // the answer the server reads; 0: refused
        const char* refusal;
    } cases[] = {
        {Move::Continue, '4', ""},
        {Move::Next, '3', ""},
        {Move::StepIn, '2', ""},
        {Move::StepOut, '6', ""},
        {Move::StepBack, 0,
         "Stepping back needs a replay session: launch the replay of an imported recording."},
        {Move::ReverseContinue, 0,
         "Continuing backwards needs a replay session: launch the replay of an imported "
         "recording."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.letter);
        Live l;
        MESSAGE_YB_DBGGETACTION* held = l.Stop();
        ASSERT_TRUE(l.backend.Stopped());
        const MoveReply moved = l.backend.move(k.move);
        // The server reports the next stop itself: no stop comes with the answer.
        EXPECT_FALSE(moved.body.has_value());
        if (k.letter == 0) {
            EXPECT_FALSE(moved.success);
            EXPECT_EQ(moved.message, k.refusal);
            EXPECT_TRUE(held->IsPending());
            EXPECT_EQ(l.backend.Held(), held);
            continue;
        }
        EXPECT_TRUE(moved.success);
        EXPECT_FALSE(held->IsPending());
        EXPECT_EQ(held->action, k.letter);
        EXPECT_EQ(static_cast<char>(l.backend.LastAction()), k.letter);
        EXPECT_FALSE(l.backend.Stopped());
        EXPECT_EQ(l.backend.Held(), nullptr);
    }
    Live l;
    l.Stop();
    const char jumping[] =
        "Jumping to a line needs a replay session: launch the replay of an imported recording.";
    EXPECT_EQ(l.backend.gotoTargets({}).message, jumping);
    EXPECT_EQ(l.backend.jump({}).message, jumping);
}

TEST(LiveBackendTest, TheStopIsHeldUntilMovedForgottenOrDropped) {
    Live l;
    MESSAGE_YB_DBGGETACTION* held = l.Stop();
    // Another message handled apart leaves the stop.
    MESSAGE_YB_DBGIDLE idle(3);
    l.backend.Drop(&idle);
    EXPECT_EQ(l.backend.Held(), held);
    l.backend.Drop(held);
    EXPECT_FALSE(l.backend.Stopped());
    EXPECT_TRUE(held->IsPending()); // the connection answers it

    held = l.Stop();
    // Taken to be answered at the end: still the stop until left.
    EXPECT_EQ(l.backend.Take(), held);
    EXPECT_TRUE(l.backend.Stopped());
    l.backend.Leave();
    EXPECT_FALSE(l.backend.Stopped());

    held = l.Stop();
    l.backend.move(Move::Next);
    held = l.Stop();
    // A new launch forgets the stop (released with the answer it has) and the last move.
    l.backend.Reset();
    EXPECT_FALSE(held->IsPending());
    EXPECT_EQ(held->action, 0);
    EXPECT_EQ(l.backend.Held(), nullptr);
    EXPECT_EQ(l.backend.LastAction(), Action::Run);
}

TEST(LiveBackendTest, AssignmentsAreEvaluatedInTheFrameTheyName) {
    Live l;
    l.Stop();
    l.server.eval["self:nTotal := 7"] = {"N", "7"};
    DAP::SetExpressionArguments assign;
    assign.expression = QStringLiteral(" ::nTotal ");
    assign.value = QStringLiteral("7");
    assign.frameId = 2;
    const DAP::Reply<DAP::Variable> assigned = l.backend.setExpression(assign);
    ASSERT_TRUE(assigned.success) << assigned.message.toStdString();
    EXPECT_EQ(assigned.body.value, "7");
    EXPECT_EQ(assigned.body.type, "N");
    EXPECT_EQ(l.server.Requests("EVAL"), std::vector<std::string>{"EVAL self:nTotal := 7"});

    // No answer: nothing assigned, and the failure says so.
    assign.expression = QStringLiteral("nOutro");
    EXPECT_EQ(l.backend.setExpression(assign).message, "The server did not answer the assignment.");
    // A name listed under no reference cannot be assigned.
    DAP::SetVariableArguments set;
    set.variablesReference = 999;
    set.name = QStringLiteral("x");
    set.value = QStringLiteral("1");
    EXPECT_EQ(l.backend.setVariable(set).message, "This variable cannot be assigned.");
}

} // namespace
} // namespace handlerstest
