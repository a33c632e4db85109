#include "adapter/handlers/live_backend.h"

#include "adapter/handlers/get_action.h"
#include "adapter/handlers/stack_pages.h"
#include "lib_comm_toolchains/dbgsend.h"
#include "messages/catalogue.h"

#include <memory>
#include <vector>

using namespace DAP;

namespace {

QString NotStopped() {
    return QStringLiteral("The program is not stopped at a line.");
}

// What a live session answers a request that only a replay can: the capabilities are sent before
// the launch says which kind of session it is.
Failure NeedsReplay(const char* what) {
    return Fail(QStringLiteral("%1 needs a replay session: launch the replay of an imported "
                               "recording.")
                    .arg(QLatin1String(what)));
}

} // namespace

LiveBackend::LiveBackend(const ClientView& view, TDebuggerThread* thread)
    : view_(view), thread_(thread), variables_(thread, &sizer_) {}

LiveBackend::~LiveBackend() = default;

void LiveBackend::SetThread(TDebuggerThread* thread) {
    thread_ = thread;
    variables_.SetThread(thread);
}

void LiveBackend::Hold(MESSAGE_YB_DBGGETACTION* getAction) {
    held_ = getAction;
    stopped_ = true;
}

void LiveBackend::Drop(const TMessage* message) {
    if (held_ == nullptr || held_ != message) return;
    held_ = nullptr;
    stopped_ = false;
}

MESSAGE_YB_DBGGETACTION* LiveBackend::Take() {
    MESSAGE_YB_DBGGETACTION* held = held_;
    held_ = nullptr;
    return held;
}

void LiveBackend::Forget() {
    // Called once the connection thread has let go of it: a held command stays valid with the
    // thread's owner, and is released with the answer it has, so that nothing waits for it.
    if (held_ != nullptr) held_->ClearPending();
    held_ = nullptr;
    stopped_ = false;
}

void LiveBackend::Reset() {
    Forget();
    lastAction_ = Action::Run;
}

std::optional<Events::StoppedEvent::Body> LiveBackend::entry() const {
    return std::nullopt;
}

Reply<Responses::StackTraceResponse::Body>
LiveBackend::stackTrace(const StackTraceArguments& arguments) {
    Responses::StackTraceResponse::Body body;
    if (!stopped_) return body;
    std::unique_ptr<MESSAGE_YB_DBGSTACK> answer(SendDbgStack(thread_));
    if (!answer) return Fail(QStringLiteral("The server did not answer the stack request."));
    int total = 0;
    std::vector<StackReplyFrame> frames;
    // Only the frames up to the page's last are read; the page needs the count first.
    TMemoryStream& stream = answer->stack;
    const uint32_t start = stream.GetPosition();
    if (ReadStackReply(stream, 0, &total, &frames)) {
        const FramePage page = SelectFrames(total, arguments.startFrame, arguments.levels);
        stream.Seek(start);
        ReadStackReply(stream, page.last, &total, &frames);
        for (int i = page.first; i <= page.last && i <= static_cast<int>(frames.size()); ++i) {
            const StackReplyFrame& f = frames[static_cast<size_t>(i - 1)];
            // The server lists the top first; a frame's id is its level from the bottom.
            body.stackFrames.append(view_.Frame(total - i,
                                                QString::fromLocal8Bit(f.function.c_str()),
                                                QString::fromLocal8Bit(f.source.c_str()), f.line));
        }
    }
    body.totalFrames = total;
    return body;
}

Reply<Responses::ScopesResponse::Body> LiveBackend::scopes(const ScopesArguments& arguments) {
    if (!stopped_) return {};
    currentFrame_ = arguments.frameId;
    return variables_.scopes(arguments, tableSync_);
}

Reply<Responses::VariablesResponse::Body>
LiveBackend::variables(const VariablesArguments& arguments) {
    return variables_.variables(arguments, currentFrame_);
}

Reply<Responses::EvaluateResponse::Body> LiveBackend::evaluate(const EvaluateArguments& arguments) {
    currentFrame_ = arguments.frameId;
    if (!stopped_ || evaluating_) return {};
    evaluating_ = true;
    Responses::EvaluateResponse::Body body = variables_.evaluate(arguments);
    evaluating_ = false;
    return body;
}

Reply<Variable> LiveBackend::Assign(const QString& target, const QString& value, int frameId) {
    if (!stopped_) return Fail(NotStopped());
    if (target.isEmpty()) return Fail(QStringLiteral("This variable cannot be assigned."));
    Variable assigned;
    if (!variables_.assign(target, value, frameId, &assigned))
        return Fail(QStringLiteral("The server did not answer the assignment."));
    return assigned;
}

Reply<Variable> LiveBackend::setVariable(const SetVariableArguments& arguments) {
    // Assigned in the frame last shown.
    return Assign(variables_.TargetOf(arguments.variablesReference, arguments.name),
                  arguments.value, currentFrame_);
}

Reply<Variable> LiveBackend::setExpression(const SetExpressionArguments& arguments) {
    QString target = arguments.expression.trimmed();
    // As evaluate takes it.
    if (target.startsWith(QLatin1String("::")))
        target.replace(QLatin1String("::"), QLatin1String("self:"));
    currentFrame_ = arguments.frameId;
    return Assign(target, arguments.value, arguments.frameId);
}

std::vector<BreakpointVerdict>
LiveBackend::setBreakpoints(const QString& /*source*/,
                            const QList<SourceBreakpoint>& /*breakpoints*/) {
    // The breakpoint handler sends them to the server before its next message, and reports
    // those it refuses.
    return {};
}

Reply<Responses::GotoTargetsResponse::Body>
LiveBackend::gotoTargets(const GotoTargetsArguments& /*arguments*/) {
    return NeedsReplay("Jumping to a line");
}

MoveReply LiveBackend::move(Move move) {
    const std::optional<Action> action = ServerActionOf(move);
    if (!action) {
        return NeedsReplay(move == Move::StepBack ? "Stepping back" : "Continuing backwards");
    }
    MESSAGE_YB_DBGGETACTION* held = held_;
    held_ = nullptr;
    if (held == nullptr) return Fail(NotStopped());
    lastAction_ = *action;
    stopped_ = false;
    // The server reports where the program stops next.
    ReleaseGetAction(held, *action);
    return {};
}

MoveReply LiveBackend::jump(const GotoArguments& /*arguments*/) {
    return NeedsReplay("Jumping to a line");
}
