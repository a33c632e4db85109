/*
 * Answers a debug client's requests about a recorded run by calling the owned ReplaySession and
 * reshaping what it returns into protocol bodies. A move or a goto changes the session's position
 * and clears the reference table. After that, scopes, variables and evaluate register scope lists
 * and expandable values in the table until the next move. After each session call that can fail,
 * the session's failure text is checked and returned as a failed reply. Edits are refused, and
 * breakpoints are converted to specs whose statuses come back as verdicts.
 */
#include "adapter/handlers/replay_backend.h"

#include "adapter/handlers/variable_text.h"

#include <algorithm>
#include <climits>
#include <utility>

using timetravel::MoveResult;
using timetravel::RecordedVariable;
using timetravel::StopReason;

namespace {

// The single refusal shared by setVariable and setExpression, since a replay only reads what was
// recorded.
QString RecordedValuesAreFixed() {
    return QStringLiteral("A replay shows the recorded values; they cannot be changed.");
}

// The stop of a continue that tested as many conditions as one request may without a stop.
QString SearchedText(int tests) {
    // %1 takes the count from MoveResult::searched, so a result with 300 tests reads "tested at
    // 300 arrivals".
    return QStringLiteral("The breakpoints' conditions were tested at %1 arrivals, as many as one "
                          "continue tests; continue to search on from here.")
        .arg(tests);
}

} // namespace

// Takes sole ownership of the session; every request below goes through it.
ReplayBackend::ReplayBackend(std::unique_ptr<timetravel::ReplaySession> session,
                             const ClientView& view)
    : session_(std::move(session)), view_(view) {}

ReplayBackend::~ReplayBackend() = default;

// The stop is built from the reason alone and asks nothing of the session.
std::optional<DAP::Events::StoppedEvent::Body> ReplayBackend::entry() const {
    return StopOf(QStringLiteral("entry"));
}

// The result's reason picks the stop: a breakpoint stops as "breakpoint", and either end of the
// recording stops as a step with a note.
DAP::Events::StoppedEvent::Body ReplayBackend::Stopped(const MoveResult& result) {
    switch (result.reason) {
    case StopReason::Breakpoint:
        return StopOf(QStringLiteral("breakpoint"));
    case StopReason::EndOfRecording:
        return StopOf(QStringLiteral("step"), QStringLiteral("The recording ends here."));
    case StopReason::StartOfRecording:
        return StopOf(QStringLiteral("step"), QStringLiteral("The recording starts here."));
    case StopReason::Step:
        break;
    }
    // A plain step carries the search note only when conditions were tested; for example, searched
    // 0 gives a bare step, and searched 300 names 300 arrivals.
    if (result.searched > 0) return StopOf(QStringLiteral("step"), SearchedText(result.searched));
    return StopOf(QStringLiteral("step"));
}

// The table is cleared before the move, but lastReference_ is not reset, so numbers handed out at
// the position left are not reused before the counter wraps.
MoveReply ReplayBackend::move(Move kind) {
    references_.clear();
    MoveResult result;
    switch (kind) {
    case Move::Next:
        result = session_->next();
        break;
    case Move::StepIn:
        result = session_->stepIn();
        break;
    case Move::StepOut:
        result = session_->stepOut();
        break;
    case Move::StepBack:
        result = session_->stepBack();
        break;
    case Move::Continue:
        result = session_->continueForward();
        break;
    case Move::ReverseContinue:
        result = session_->reverseContinue();
        break;
    }
    // A move that failed stays where it was: no stop follows.
    if (!session_->failure().isEmpty()) return DAP::Fail(session_->failure());
    // The reason, not the kind of move, picks the stop's text, so a continue whose result is
    // EndOfRecording stops as a step with the end-of-recording note.
    return MoveReply(Stopped(result));
}

// Only the top frame is read. An empty stack, or a source that differs from it by SourceKey, gives
// an empty target list rather than a failure.
DAP::Reply<DAP::Responses::GotoTargetsResponse::Body>
ReplayBackend::gotoTargets(const DAP::GotoTargetsArguments& arguments) {
    DAP::Responses::GotoTargetsResponse::Body body;
    QList<DAP::GotoTarget>& targets = body.targets;
    const DAP::Source& source = arguments.source;
    const int clientLine = arguments.line;
    const timetravel::StackPage top = session_->stack(0, 1);
    if (!session_->failure().isEmpty()) return DAP::Fail(session_->failure());
    // The client's source is matched by its name, falling back to its path when the name is empty.
    const QString named = source.name.isEmpty() ? source.path : source.name;
    if (top.frames.empty() || timetravel::ReplayBreakpoints::SourceKey(named) !=
                                  timetravel::ReplayBreakpoints::SourceKey(top.frames.front().source)) {
        return body;
    }
    // The label carries the server's line, while target.line keeps the client's, so the target is
    // drawn where the client asked.
    const int line = view_.ServerLine(clientLine);
    const int step = session_->gotoTarget(line);
    if (!session_->failure().isEmpty()) return DAP::Fail(session_->failure());
    // A negative step means the line is never reached in the recording; the reply is still a
    // success, with no target.
    if (step < 0) return body;
    DAP::GotoTarget target;
    // The step number is the target id, which jump later hands back to moveTo.
    target.id = step;
    target.label = QStringLiteral("%1:%2").arg(top.frames.front().source).arg(line);
    target.line = clientLine;
    targets.append(target);
    return body;
}

// When moveTo refuses, the session's own failure text is preferred, and only when there is none
// does the reply name the missing step. References are cleared only after the move succeeds.
MoveReply ReplayBackend::jump(const DAP::GotoArguments& arguments) {
    if (!session_->moveTo(arguments.targetId)) {
        if (!session_->failure().isEmpty()) return DAP::Fail(session_->failure());
        return DAP::Fail(QStringLiteral("The recording has no step %1.").arg(arguments.targetId));
    }
    references_.clear();
    return MoveReply(StopOf(QStringLiteral("goto")));
}

// A negative startFrame or levels from the client is raised to 0 before it reaches the session.
DAP::Reply<DAP::Responses::StackTraceResponse::Body>
ReplayBackend::stackTrace(const DAP::StackTraceArguments& arguments) {
    // Only the frames asked for are read, at most a page of them (levels 0: as many as a page
    // holds); totalFrames tells the client how many more it may ask for.
    const timetravel::StackPage page =
        session_->stack(std::max(arguments.startFrame, 0), std::max(arguments.levels, 0));
    if (!session_->failure().isEmpty()) return DAP::Fail(session_->failure());
    DAP::Responses::StackTraceResponse::Body body;
    // Each recorded frame is handed to the view as level, function, source and line, and the view
    // builds the client's frame.
    for (const timetravel::RecordedFrame& f : page.frames)
        body.stackFrames.append(view_.Frame(f.level, f.function, f.source, f.line));
    body.totalFrames = page.total;
    return body;
}

// Stores the item under the next number and returns that number; at INT_MAX the counter restarts,
// so the next number is 1.
int ReplayBackend::Register(Named named) {
    // References only grow within a position; a wrap would need two thousand million views.
    if (lastReference_ == INT_MAX) lastReference_ = 0;
    references_[++lastReference_] = std::move(named);
    return lastReference_;
}

// Formats one recorded variable for the client. A structured variable whose member handle is valid
// also gets a registered reference, so the client can open it.
DAP::Variable ReplayBackend::Shown(const RecordedVariable& recorded, const QString& scope,
                                   const QString& container) {
    DAP::Variable v;
    v.scope = scope;
    const bool structured = variabletext::IsStructured(recorded.type);
    // A structured member inside a container gets a name built from the container's name. A
    // scope's top-level variables are passed an empty container and keep their own names.
    v.name = structured && !container.isEmpty()
                 ? variabletext::StructuredMemberName(container, recorded.name)
                 : recorded.name;
    v.type = recorded.type;
    v.value =
        variabletext::Listed(recorded.type, recorded.value, QString::number(recorded.memberCount));
    // An array also reports its member count as namedVariables.
    if (variabletext::IsArray(recorded.type)) v.namedVariables = recorded.memberCount;
    // A structured value with an invalid handle is shown without a reference from here, so it
    // cannot be expanded.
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

DAP::Reply<DAP::Responses::ScopesResponse::Body>
ReplayBackend::scopes(const DAP::ScopesArguments& arguments) {
    DAP::Responses::ScopesResponse::Body body;
    // A negative frameId is read as frame 0.
    std::vector<timetravel::RecordedScope> scopes = session_->scopes(std::max(arguments.frameId, 0));
    if (!session_->failure().isEmpty()) return DAP::Fail(session_->failure());
    for (timetravel::RecordedScope& recorded : scopes) {
        // As a live session: a scope without variables is left out.
        if (recorded.variables.empty()) continue;
        DAP::Scope scope;
        scope.name = recorded.name;
        scope.namedVariables = static_cast<int>(recorded.variables.size());
        // For example, a scope of 51 variables is marked expensive, and one of 50 is not.
        scope.expensive = scope.namedVariables > 50;
        Named named;
        named.scope = recorded.name;
        // The scope's variables are moved into the table, so a later variables request lists them
        // without asking the session again.
        named.listed = std::move(recorded.variables);
        named.scopeList = true;
        scope.variablesReference = Register(std::move(named));
        body.scopes.append(scope);
    }
    return body;
}

DAP::Reply<DAP::Responses::VariablesResponse::Body>
ReplayBackend::variables(const DAP::VariablesArguments& arguments) {
    DAP::Reply<DAP::Responses::VariablesResponse::Body> reply;
    // Only the "indexed" filter is refused; any other filter, or none, lists every member.
    if (arguments.filter == QLatin1String("indexed"))
        return DAP::Fail(QStringLiteral("Indexed variables are not listed apart."));
    const auto found = references_.find(arguments.variablesReference);
    // A reference of another position, or never handed out, names nothing.
    if (found == references_.end()) return reply;
    // A copy: registering the members adds to the table.
    const Named named = found->second;
    // A scope list comes from the stored copy. A container's members are fetched from the session
    // by handle and path on each request, so only that fetch is checked for failure.
    const std::vector<RecordedVariable> listed =
        named.scopeList ? named.listed : session_->members(named.members, named.path);
    if (!named.scopeList && !session_->failure().isEmpty())
        return DAP::Fail(session_->failure());
    // Each structured member registers its own reference here, so one request can add many entries
    // to the table. Adding entries can rehash the map, which is why the entry was copied first.
    for (const RecordedVariable& recorded : listed)
        reply.body.variables.append(
            Shown(recorded, named.scope, named.scopeList ? QString() : named.name));
    return reply;
}

DAP::Reply<DAP::Responses::EvaluateResponse::Body>
ReplayBackend::evaluate(const DAP::EvaluateArguments& arguments) {
    // A negative frameId is read as 0, and a failed lookup's message goes back as the failure.
    const timetravel::Evaluation evaluation =
        session_->evaluate(arguments.expression, std::max(arguments.frameId, 0));
    if (!evaluation.found) return DAP::Fail(evaluation.message);
    const RecordedVariable& recorded = evaluation.variable;
    DAP::Responses::EvaluateResponse::Body body;
    body.type = recorded.type;
    body.result = variabletext::Evaluated(recorded.type, recorded.value, recorded.memberCount);
    // An array reports its member count, and an object reports 1 whatever its members.
    if (variabletext::IsArray(recorded.type)) body.namedVariables = recorded.memberCount;
    if (variabletext::IsObject(recorded.type)) body.namedVariables = 1;
    if (variabletext::IsStructured(recorded.type) && recorded.members.valid()) {
        Named named;
        // The trimmed expression becomes the container's name, so members listed from this
        // reference get names built from it; no scope is set.
        named.name = arguments.expression.trimmed();
        named.members = recorded.members;
        named.path = recorded.path;
        body.variablesReference = Register(std::move(named));
    }
    return body;
}

DAP::Reply<DAP::Variable> ReplayBackend::setVariable(const DAP::SetVariableArguments& /*a*/) {
    return DAP::Fail(RecordedValuesAreFixed());
}

DAP::Reply<DAP::Variable>
ReplayBackend::setExpression(const DAP::SetExpressionArguments& /*arguments*/) {
    return DAP::Fail(RecordedValuesAreFixed());
}

std::vector<BreakpointVerdict>
ReplayBackend::setBreakpoints(const QString& source,
                              const QList<DAP::SourceBreakpoint>& breakpoints) {
    // Each client breakpoint becomes one spec in the same order. The verdicts follow the session's
    // statuses in their order.
    std::vector<timetravel::BreakpointSpec> specs;
    for (const DAP::SourceBreakpoint& record : breakpoints) {
        timetravel::BreakpointSpec spec;
        spec.line = record.line;
        spec.condition = record.condition;
        // A hit condition counts as present only if it has text other than white space; the
        // operator and target are passed as already parsed.
        spec.hasHitCondition = !record.hitCondition.trimmed().isEmpty();
        spec.hitOperator = record.hitOperator;
        spec.hitTarget = record.hitTarget;
        spec.logMessage = record.logMessage;
        specs.push_back(spec);
    }
    std::vector<BreakpointVerdict> verdicts;
    for (const timetravel::BreakpointStatus& status : session_->setBreakpoints(source, specs))
        verdicts.push_back(BreakpointVerdict{status.verified, status.message});
    return verdicts;
}
