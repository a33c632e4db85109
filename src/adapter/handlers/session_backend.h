// SessionBackend: what a debug session does behind the client's requests, whichever kind of
// session it is. Two kinds implement it: LiveBackend, a program stopped on a server, which asks
// the server; ReplayBackend, a recorded run, which reads its replay database. The controller
// picks one at each launch and sends every request to it without asking which it is; what one
// kind cannot do it refuses in words.
//
// Each call answers one request: the body of its response, or why it failed. Nothing here
// writes to the client; a stop that follows an answer comes back with the answer, for the
// controller to send once the response has gone.
#pragma once

#include "adapter/dap/arguments.h"
#include "adapter/dap/bodies.h"
#include "adapter/dap/events.h"
#include "adapter/dap/records.h"
#include "adapter/dap/reply.h"
#include "adapter/dap/responses.h"
#include "adapter/handlers/moves.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

// What a session says of one breakpoint of a source: whether it can stop there, and why not.
struct BreakpointVerdict {
    bool verified = true;
    QString message;
};

// A move's answer, and the stop to send after it: a replay has moved by the time it answers; a
// live program's stop comes later, when the server reports it (no stop here).
using MoveReply = DAP::Reply<std::optional<DAP::Events::StoppedEvent::Body>>;

class SessionBackend {
public:
    virtual ~SessionBackend() = default;

    // The stop the session shows once it is launched and configured, before any move; none when
    // the program's first stop is the server's to report.
    virtual std::optional<DAP::Events::StoppedEvent::Body> entry() const = 0;

    virtual DAP::Reply<DAP::Responses::StackTraceResponse::Body>
    stackTrace(const DAP::StackTraceArguments& arguments) = 0;
    virtual DAP::Reply<DAP::Responses::ScopesResponse::Body>
    scopes(const DAP::ScopesArguments& arguments) = 0;
    virtual DAP::Reply<DAP::Responses::VariablesResponse::Body>
    variables(const DAP::VariablesArguments& arguments) = 0;
    virtual DAP::Reply<DAP::Responses::EvaluateResponse::Body>
    evaluate(const DAP::EvaluateArguments& arguments) = 0;

    // Assigns a value to a variable listed under a reference, or to an expression in a frame;
    // the answer is the variable as it then holds (name, value, type, members).
    virtual DAP::Reply<DAP::Variable> setVariable(const DAP::SetVariableArguments& arguments) = 0;
    virtual DAP::Reply<DAP::Variable>
    setExpression(const DAP::SetExpressionArguments& arguments) = 0;

    // The breakpoints of a source, as the breakpoint handler keeps them (lines counted from 1):
    // a verdict for each, in order, when this session decides them now; none when the handler's
    // own answer stands (a live server says later which it refuses).
    virtual std::vector<BreakpointVerdict>
    setBreakpoints(const QString& source, const QList<DAP::SourceBreakpoint>& breakpoints) = 0;

    virtual DAP::Reply<DAP::Responses::GotoTargetsResponse::Body>
    gotoTargets(const DAP::GotoTargetsArguments& arguments) = 0;
    virtual MoveReply move(Move move) = 0;
    virtual MoveReply jump(const DAP::GotoArguments& arguments) = 0;
};
