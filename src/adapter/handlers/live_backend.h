// LiveBackend: the session of a program that runs on a server. Its requests are answered by
// asking the server, and only while the program stands at a line: the server has sent a
// get-action there and waits for its answer, which is held here (the stop) until a move answers
// it with the move's action letter. Before a stop, and while the program runs, the stack and the
// scopes are empty and a move fails.
//
// The server sees only what a program that runs forwards can do: a move backwards or to another
// line is refused, saying that it needs a replay.
//
// One object for the life of the controller: the variables' references hold for the whole
// process, across launches. The controller's handling of the server's messages holds and lets go
// of the stop; a launch resets it.
#pragma once

#include "adapter/handlers/array_sizer.h"
#include "adapter/handlers/client_view.h"
#include "adapter/handlers/session_backend.h"
#include "adapter/handlers/variables_handler.h"

class TDebuggerThread;
class TMessage;
class MESSAGE_YB_DBGGETACTION;

class LiveBackend final : public SessionBackend {
public:
    // The view is the controller's, read at each request (the client's counting comes with
    // initialize).
    LiveBackend(const ClientView& view, TDebuggerThread* thread);
    ~LiveBackend() override;
    LiveBackend(const LiveBackend&) = delete;
    LiveBackend& operator=(const LiveBackend&) = delete;

    // The connection thread to ask; null while no server takes part.
    void SetThread(TDebuggerThread* thread);
    // Whether scopes lists the Table scope (the launch's enableTableSync, $changeSettings).
    void SetTableSync(bool on) { tableSync_ = on; }

    // The stop. Held: the program stands at the get-action's line and requests are answered
    // there; the get-action stays unanswered until a move or the session's end answers it.
    void Hold(MESSAGE_YB_DBGGETACTION* getAction);
    MESSAGE_YB_DBGGETACTION* Held() const { return held_; }
    bool Stopped() const { return stopped_; }
    // The message, if it is the held get-action, is no longer the stop (it was answered
    // without one, or its handling failed and the connection answers it).
    void Drop(const TMessage* message);
    // Takes the held get-action away to answer it at the session's end; the program still
    // counts as stopped until Leave.
    MESSAGE_YB_DBGGETACTION* Take();
    // The program no longer counts as stopped: the session is ending.
    void Leave() { stopped_ = false; }
    // Releases a held get-action with its own answer (its connection is gone or going) and
    // leaves the stop.
    void Forget();
    // A new launch: nothing held, and the last action a run, so that the first stop goes
    // through the breakpoint check.
    void Reset();
    // The action of the last move; the server's next get-action repeats it in a source outside
    // the workspace.
    Action LastAction() const { return lastAction_; }

    std::optional<DAP::Events::StoppedEvent::Body> entry() const override;
    DAP::Reply<DAP::Responses::StackTraceResponse::Body>
    stackTrace(const DAP::StackTraceArguments& arguments) override;
    DAP::Reply<DAP::Responses::ScopesResponse::Body>
    scopes(const DAP::ScopesArguments& arguments) override;
    DAP::Reply<DAP::Responses::VariablesResponse::Body>
    variables(const DAP::VariablesArguments& arguments) override;
    DAP::Reply<DAP::Responses::EvaluateResponse::Body>
    evaluate(const DAP::EvaluateArguments& arguments) override;
    DAP::Reply<DAP::Variable> setVariable(const DAP::SetVariableArguments& arguments) override;
    DAP::Reply<DAP::Variable> setExpression(const DAP::SetExpressionArguments& arguments) override;
    std::vector<BreakpointVerdict>
    setBreakpoints(const QString& source, const QList<DAP::SourceBreakpoint>& breakpoints) override;
    DAP::Reply<DAP::Responses::GotoTargetsResponse::Body>
    gotoTargets(const DAP::GotoTargetsArguments& arguments) override;
    MoveReply move(Move move) override;
    MoveReply jump(const DAP::GotoArguments& arguments) override;

private:
    // Assigns in a frame: "target := value" through the server's evaluation.
    DAP::Reply<DAP::Variable> Assign(const QString& target, const QString& value, int frameId);

    const ClientView& view_;
    TDebuggerThread* thread_;
    ArraySizer sizer_;
    VariablesHandler variables_;
    MESSAGE_YB_DBGGETACTION* held_ = nullptr;
    bool stopped_ = false;
    Action lastAction_ = Action::Run;
    // The frame last shown (scopes, evaluate, setExpression): variables lists members there.
    int currentFrame_ = 0;
    // An evaluation waits for the server: another one asked meanwhile gets an empty result.
    bool evaluating_ = false;
    bool tableSync_ = false;
};
