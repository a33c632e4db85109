/*
 * Answers a debug client's requests about a recorded run from an owned ReplaySession, turning its
 * frames, scopes, values and move results into protocol bodies. Each move, and each successful
 * jump, clears the reference table. Scopes, variables and evaluate fill the table again for the
 * new position. The stack is read whole and paged here, and recorded lines are shifted into the
 * client's counting in both directions. Session results are used as returned, without failure
 * checks, and breakpoint statuses pass straight through to the caller.
 */
#include "adapter/handlers/replay_handler.h"

#include "adapter/handlers/get_action.h"
#include "adapter/handlers/stack_pages.h"
#include "adapter/handlers/variable_text.h"

#include <algorithm>
#include <climits>
#include <utility>

using timetravel::MoveResult;
using timetravel::RecordedVariable;
using timetravel::StopReason;

namespace {

// Gives the first character of the type, or a null character for an empty type, so an untyped
// value matches no letter below.
QChar Letter(const QString& type) {
    return type.isEmpty() ? QChar() : type.at(0);
}

// Only types starting with 'A' or 'O' are treated as expandable into members.
bool Structured(const QString& type) {
    const QChar letter = Letter(type);
    return letter == QLatin1Char('A') || letter == QLatin1Char('O');
}

// Every stop names the single session thread and reports that all threads stopped.
DAP::Events::StoppedEvent::Body StopBody(const QString& reason, const QString& description) {
    DAP::Events::StoppedEvent::Body body;
    body.reason = reason;
    body.description = description;
    body.threadId = kSessionThreadId;
    body.allThreadsStopped = true;
    return body;
}

} // namespace

ReplayHandler::ReplayHandler(std::unique_ptr<timetravel::ReplaySession> session, ClientView view)
    : session_(std::move(session)), view_(std::move(view)) {}

ReplayHandler::~ReplayHandler() = default;

// A recorded line below 1 is raised to 1, then shifted for a client that counts from 0. For
// example, recorded 7 becomes 6, and recorded 0 becomes 0.
int ReplayHandler::ClientLine(int line) const {
    const int from1 = std::max(line, 1);
    return view_.linesStartAt1 ? from1 : from1 - 1;
}

// The opening stop: reason "entry" with an empty description.
DAP::Events::StoppedEvent::Body ReplayHandler::entry() const {
    return StopBody(QStringLiteral("entry"), QString());
}

// Only the reason picks the stop: a breakpoint, either end of the recording with a note, or a
// plain step.
DAP::Events::StoppedEvent::Body ReplayHandler::Stopped(const MoveResult& result) {
    switch (result.reason) {
    case StopReason::Breakpoint:
        return StopBody(QStringLiteral("breakpoint"), QString());
    case StopReason::EndOfRecording:
        return StopBody(QStringLiteral("step"), QStringLiteral("The recording ends here."));
    case StopReason::StartOfRecording:
        return StopBody(QStringLiteral("step"), QStringLiteral("The recording starts here."));
    case StopReason::Step:
        break;
    }
    return StopBody(QStringLiteral("step"), QString());
}

// References are cleared before every move, since the position they named is being left.
DAP::Events::StoppedEvent::Body ReplayHandler::move(Move kind) {
    references_.clear();
    switch (kind) {
    case Move::Next:
        return Stopped(session_->next());
    case Move::StepIn:
        return Stopped(session_->stepIn());
    case Move::StepOut:
        return Stopped(session_->stepOut());
    case Move::StepBack:
        return Stopped(session_->stepBack());
    case Move::Continue:
        return Stopped(session_->continueForward());
    case Move::ReverseContinue:
        return Stopped(session_->reverseContinue());
    }
    // Reached only for a value outside the enum, which stops as a default MoveResult would.
    return Stopped(MoveResult{});
}

// The whole stack is read only to learn the top frame. The client's source, by name or else by
// path, must match that frame by SourceKey, or the list is empty.
QList<DAP::GotoTarget> ReplayHandler::gotoTargets(const DAP::Source& source, int clientLine) {
    QList<DAP::GotoTarget> targets;
    const std::vector<timetravel::RecordedFrame> frames = session_->stack();
    const QString named = source.name.isEmpty() ? source.path : source.name;
    if (frames.empty() || timetravel::ReplayBreakpoints::SourceKey(named) !=
                              timetravel::ReplayBreakpoints::SourceKey(frames.front().source)) {
        return targets;
    }
    const int line = view_.linesStartAt1 ? clientLine : clientLine + 1;
    const int step = session_->gotoTarget(line);
    // A negative step means the line is never reached, so no target is offered.
    if (step < 0) return targets;
    DAP::GotoTarget target;
    target.id = step;
    target.label = QStringLiteral("%1:%2").arg(frames.front().source).arg(line);
    target.line = clientLine;
    targets.append(target);
    return targets;
}

// On failure this returns false, leaves *stop untouched and keeps the references. On success the
// references are cleared and *stop becomes a goto stop.
bool ReplayHandler::jump(int targetId, DAP::Events::StoppedEvent::Body* stop) {
    if (!session_->moveTo(targetId)) return false;
    references_.clear();
    *stop = StopBody(QStringLiteral("goto"), QString());
    return true;
}

DAP::Responses::StackTraceResponse::Body
ReplayHandler::stackTrace(const DAP::StackTraceArguments& arguments) {
    DAP::Responses::StackTraceResponse::Body body;
    // The full stack is read each time and paged here. SelectFrames gives a range counted from 1,
    // hence frames[i - 1], and the check i <= total keeps each read inside the vector.
    const std::vector<timetravel::RecordedFrame> frames = session_->stack();
    const int total = static_cast<int>(frames.size());
    const FramePage page = SelectFrames(total, arguments.startFrame, arguments.levels);
    for (int i = page.first; i <= page.last && i <= total; ++i) {
        const timetravel::RecordedFrame& f = frames[static_cast<size_t>(i - 1)];
        DAP::StackFrame frame;
        // The frame id is the recorded level, which scopes and evaluate later receive as frameId.
        frame.id = f.level;
        frame.name = f.function;
        frame.source.name = f.source;
        // The path comes from the view's findSource when one is set, and otherwise is the recorded
        // source name.
        frame.source.path = view_.findSource ? view_.findSource(f.source) : f.source;
        frame.source.adapterData = QStringLiteral("nexal-adapter-data");
        frame.line = ClientLine(f.line);
        // Every frame gets column 1, or 0 for a client that counts columns from 0.
        frame.column = view_.columnsStartAt1 ? 1 : 0;
        body.stackFrames.append(frame);
    }
    // totalFrames is the full depth, not the page size, so the client can ask for the rest.
    body.totalFrames = total;
    return body;
}

// Stores the item under the next number; clearing the table on a move does not reset the counter,
// so old numbers are not reused until it wraps.
int ReplayHandler::Register(Named named) {
    // References only grow within a position; a wrap would need two thousand million views.
    if (lastReference_ == INT_MAX) lastReference_ = 0;
    references_[++lastReference_] = std::move(named);
    return lastReference_;
}

// Formats one recorded variable, registering a reference only for a structured type whose member
// handle is valid.
DAP::Variable ReplayHandler::Shown(const RecordedVariable& recorded, const QString& scope,
                                   const QString& container) {
    DAP::Variable v;
    v.scope = scope;
    const bool structured = Structured(recorded.type);
    // Inside a container, a structured member's name is built from the container's name; a scope's
    // own variables get an empty container and keep theirs.
    v.name = structured && !container.isEmpty()
                 ? variabletext::StructuredMemberName(container, recorded.name)
                 : recorded.name;
    v.type = recorded.type;
    v.value =
        variabletext::Listed(recorded.type, recorded.value, QString::number(recorded.memberCount));
    // Only a type starting with 'A' reports its member count as namedVariables.
    if (Letter(recorded.type) == QLatin1Char('A')) v.namedVariables = recorded.memberCount;
    if (structured && recorded.members.valid()) {
        Named named;
        named.scope = scope;
        named.name = v.name;
        named.members = recorded.members;
        named.path = recorded.path;
        v.variablesReference = Register(std::move(named));
    }
    return v;
}

DAP::Responses::ScopesResponse::Body ReplayHandler::scopes(const DAP::ScopesArguments& arguments) {
    DAP::Responses::ScopesResponse::Body body;
    // A negative frameId is read as 0. Each scope that has variables gets one reference, and its
    // variables move into the table.
    for (timetravel::RecordedScope& recorded : session_->scopes(std::max(arguments.frameId, 0))) {
        // As a live session: a scope without variables is left out.
        if (recorded.variables.empty()) continue;
        DAP::Scope scope;
        scope.name = recorded.name;
        scope.namedVariables = static_cast<int>(recorded.variables.size());
        // For example, 51 variables mark the scope expensive, and 50 do not.
        scope.expensive = scope.namedVariables > 50;
        Named named;
        named.scope = recorded.name;
        named.listed = std::move(recorded.variables);
        named.scopeList = true;
        scope.variablesReference = Register(std::move(named));
        body.scopes.append(scope);
    }
    return body;
}

DAP::Reply<DAP::Responses::VariablesResponse::Body>
ReplayHandler::variables(const DAP::VariablesArguments& arguments) {
    DAP::Reply<DAP::Responses::VariablesResponse::Body> reply;
    // Only the "indexed" filter is refused; any other filter lists every member.
    if (arguments.filter == QLatin1String("indexed"))
        return DAP::Fail(QStringLiteral("Indexed variables are not listed apart."));
    const auto found = references_.find(arguments.variablesReference);
    // A reference of another position, or never handed out, names nothing.
    if (found == references_.end()) return reply;
    // A copy: registering the members adds to the table.
    const Named named = found->second;
    // A scope list comes from the stored copy, while a container's members are fetched anew by
    // handle and path.
    const std::vector<RecordedVariable> listed =
        named.scopeList ? named.listed : session_->members(named.members, named.path);
    for (const RecordedVariable& recorded : listed)
        reply.body.variables.append(
            Shown(recorded, named.scope, named.scopeList ? QString() : named.name));
    return reply;
}

DAP::Reply<DAP::Responses::EvaluateResponse::Body>
ReplayHandler::evaluate(const DAP::EvaluateArguments& arguments) {
    const timetravel::Evaluation evaluation =
        session_->evaluate(arguments.expression, std::max(arguments.frameId, 0));
    // A failed lookup returns the session's message as the failure.
    if (!evaluation.found) return DAP::Fail(evaluation.message);
    const RecordedVariable& recorded = evaluation.variable;
    DAP::Responses::EvaluateResponse::Body body;
    body.type = recorded.type;
    body.result = variabletext::Evaluated(recorded.type, recorded.value, recorded.memberCount);
    const QChar letter = Letter(recorded.type);
    // An 'A' type reports its member count, and an 'O' type reports 1.
    if (letter == QLatin1Char('A')) body.namedVariables = recorded.memberCount;
    if (letter == QLatin1Char('O')) body.namedVariables = 1;
    if (Structured(recorded.type) && recorded.members.valid()) {
        Named named;
        // The trimmed expression becomes the container's name for its members' names; no scope is
        // set.
        named.name = arguments.expression.trimmed();
        named.members = recorded.members;
        named.path = recorded.path;
        body.variablesReference = Register(std::move(named));
    }
    return body;
}

std::vector<timetravel::BreakpointStatus>
ReplayHandler::setBreakpoints(const QString& source,
                              const QList<DAP::SourceBreakpoint>& breakpoints) {
    // Each client breakpoint becomes one spec in order; the hit condition counts only if it has
    // text other than white space. The session's statuses are returned as they are.
    std::vector<timetravel::BreakpointSpec> specs;
    for (const DAP::SourceBreakpoint& record : breakpoints) {
        timetravel::BreakpointSpec spec;
        spec.line = record.line;
        spec.condition = record.condition;
        spec.hasHitCondition = !record.hitCondition.trimmed().isEmpty();
        spec.hitOperator = record.hitOperator;
        spec.hitTarget = record.hitTarget;
        spec.logMessage = record.logMessage;
        specs.push_back(spec);
    }
    return session_->setBreakpoints(source, specs);
}
