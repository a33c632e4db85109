// ReplayHandler: answers the requests of a replay session from a timetravel::ReplaySession, in
// the shapes a live session gives them: the stack's frames named by level (0 at the bottom), the
// scopes a live session shows with their variables, values as a live session formats them
// (variable_text.h), evaluation of a variable name or member path, and the moves forwards and
// backwards with the stop each ends in.
//
// A scope or structured variable gets a reference that holds until the next move: the client
// asks again after each stop, and nothing is kept from one position to the next, so the handler's
// memory stays the same however far the user moves.
#pragma once

#include "adapter/dap/arguments.h"
#include "adapter/dap/events.h"
#include "adapter/dap/records.h"
#include "adapter/dap/reply.h"
#include "adapter/dap/responses.h"
#include "adapter/timetravel/replay_session.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class ReplayHandler {
public:
    enum class Move { Next, StepIn, StepOut, StepBack, Continue, ReverseContinue };

    // How the client counts lines and columns, and where it finds a recorded source's file.
    struct ClientView {
        bool linesStartAt1 = true;
        bool columnsStartAt1 = true;
        std::function<QString(const QString& name)> findSource;
    };

    ReplayHandler(std::unique_ptr<timetravel::ReplaySession> session, ClientView view);
    ~ReplayHandler();
    ReplayHandler(const ReplayHandler&) = delete;
    ReplayHandler& operator=(const ReplayHandler&) = delete;

    // The stop at the first step, where the session opens.
    DAP::Events::StoppedEvent::Body entry() const;
    // Makes the move and gives the stop it ends in.
    DAP::Events::StoppedEvent::Body move(Move kind);
    // The steps a goto reaches from the position: one, at the line of the top frame's source
    // (the next time it runs there, else the last time before); none for another source or a
    // line that never runs.
    QList<DAP::GotoTarget> gotoTargets(const DAP::Source& source, int clientLine);
    // Moves to a goto target; false when the id names no step.
    bool jump(int targetId, DAP::Events::StoppedEvent::Body* stop);

    DAP::Responses::StackTraceResponse::Body stackTrace(const DAP::StackTraceArguments& arguments);
    DAP::Responses::ScopesResponse::Body scopes(const DAP::ScopesArguments& arguments);
    DAP::Reply<DAP::Responses::VariablesResponse::Body>
    variables(const DAP::VariablesArguments& arguments);
    DAP::Reply<DAP::Responses::EvaluateResponse::Body>
    evaluate(const DAP::EvaluateArguments& arguments);

    // Arms a source's breakpoints (as the breakpoint handler keeps them: lines counted from 1,
    // the hit condition parsed); each comes back verified or with the reason it is left out.
    std::vector<timetravel::BreakpointStatus>
    setBreakpoints(const QString& source, const QList<DAP::SourceBreakpoint>& breakpoints);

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
    int ClientLine(int line) const;

    std::unique_ptr<timetravel::ReplaySession> session_;
    ClientView view_;
    std::unordered_map<int, Named> references_;
    int lastReference_ = 0;
};
