// ReplayBackend: the session of a recorded run, answered from a timetravel::ReplaySession in the
// shapes a live session gives: the stack's frames named by level (0 at the bottom), the scopes a
// live session shows with their variables, values as a live session formats them
// (variable_text.h), evaluation of a variable name or member path, and the moves forwards and
// backwards, each of which has stopped by the time it is answered. Recorded values cannot be
// changed.
//
// A scope or structured variable gets a reference that holds until the next move: the client
// asks again after each stop, and nothing is kept from one position to the next, so the
// session's memory stays the same however far the user moves.
#pragma once

#include "adapter/handlers/client_view.h"
#include "adapter/handlers/session_backend.h"
#include "adapter/timetravel/replay_session.h"

#include <QString>
#include <memory>
#include <unordered_map>
#include <vector>

class ReplayBackend final : public SessionBackend {
public:
    // The view is the controller's (or a test's), and outlives the backend.
    ReplayBackend(std::unique_ptr<timetravel::ReplaySession> session, const ClientView& view);
    ~ReplayBackend() override;
    ReplayBackend(const ReplayBackend&) = delete;
    ReplayBackend& operator=(const ReplayBackend&) = delete;

    // The stop at the first step, where the session opens.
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
    // Arms a source's breakpoints (lines counted from 1, the hit condition parsed); each comes
    // back verified, or with the reason it is left out.
    std::vector<BreakpointVerdict>
    setBreakpoints(const QString& source, const QList<DAP::SourceBreakpoint>& breakpoints) override;
    // The steps a goto reaches from the position: one, at the line of the top frame's source
    // (the next time it runs there, else the last time before); none for another source or a
    // line that never runs.
    DAP::Reply<DAP::Responses::GotoTargetsResponse::Body>
    gotoTargets(const DAP::GotoTargetsArguments& arguments) override;
    // Makes the move and gives the stop it ends in.
    MoveReply move(Move move) override;
    // Moves to a goto target; fails when the id names no step.
    MoveReply jump(const DAP::GotoArguments& arguments) override;

private:
    // What a reference names: a scope's list, or an array's or object's members.
    struct Named {
        QString scope;
        QString name; // the container's name as listed, for its structured members' names
        std::vector<timetravel::RecordedVariable> listed;
        timetravel::MemberHandle members;
        QString path;
        bool scopeList = false;
    };

    DAP::Variable Shown(const timetravel::RecordedVariable& recorded, const QString& scope,
                        const QString& container);
    int Register(Named named);
    // Each move forgets the references of the position left.
    DAP::Events::StoppedEvent::Body Stopped(const timetravel::MoveResult& result);

    std::unique_ptr<timetravel::ReplaySession> session_;
    const ClientView& view_;
    std::unordered_map<int, Named> references_;
    int lastReference_ = 0;
};
