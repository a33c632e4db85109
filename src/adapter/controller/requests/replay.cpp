// stepBack, reverseContinue, gotoTargets and goto, which only a replay answers; the moves of a
// replay, the stop each ends in, and the stop on entry. A live session is told what it lacks:
// the capabilities are sent before the launch says which kind of session it is.
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/breakpoint_handler.h"

using namespace DAP;

namespace {

// Builds the failure answer of each replay-only request from the move's name: "Stepping back"
// gives "Stepping back needs a replay session: launch the replay of an imported recording."
QString NeedsReplay(const char* what) {
    return QStringLiteral("%1 needs a replay session: launch the replay of an imported recording.")
        .arg(QLatin1String(what));
}

} // namespace

// The move runs at once, but its stop is only held in replayStop_ until EmitReplayStop sends it; a
// second move before then replaces the first's stop.
void tDAPProtocol::MoveReplay(ReplayHandler::Move move) {
    replayStop_ = std::make_unique<Events::StoppedEvent>();
    replayStop_->body = replay_->move(move);
}

// Moved out before the emit, so the member is empty again and each held stop is sent once; with
// nothing held it sends nothing.
void tDAPProtocol::EmitReplayStop() {
    if (!replayStop_) return;
    const std::unique_ptr<Events::StoppedEvent> stop = std::move(replayStop_);
    Emit(*stop);
}

// Both AfterLaunch and AfterConfigurationDone call this, so whichever comes last, with the cache
// finished, sends the entry stop; entryPending_ is cleared first so it is sent only once.
void tDAPProtocol::StopOnEntry() {
    if (!replay_ || !entryPending_ || launching_ || !configurationDone_ || !cacheFinished_) return;
    entryPending_ = false;
    Events::StoppedEvent stop;
    stop.body = replay_->entry();
    Emit(stop);
}

void tDAPProtocol::ArmReplayBreakpoints() {
    const BreakpointHandler::BreakpointMap& active = breakpointHandler_->ActiveBreakpoints();
    for (auto it = active.cbegin(); it != active.cend(); ++it) {
        const QString source = QString::fromLocal8Bit(it.key());
        const std::vector<timetravel::BreakpointStatus> statuses =
            replay_->setBreakpoints(source, it.value());
        // Statuses match the source's breakpoints by position, up to the shorter list; each
        // unverified one goes back to the handler with its reason.
        for (std::size_t n = 0; n < statuses.size() && n < std::size_t(it.value().size()); ++n) {
            if (!statuses[n].verified)
                breakpointHandler_->Unverified(it.key(), it.value()[int(n)].id,
                                               statuses[n].message);
        }
    }
}

ReplyOf<Command::StepBack> tDAPProtocol::OnStepBack(const StepBackArguments& /*arguments*/) {
    if (!replay_) return Fail(NeedsReplay("Stepping back"));
    MoveReplay(ReplayHandler::Move::StepBack);
    return {};
}

ReplyOf<Command::ReverseContinue>
tDAPProtocol::OnReverseContinue(const ReverseContinueArguments& /*arguments*/) {
    if (!replay_) return Fail(NeedsReplay("Continuing backwards"));
    MoveReplay(ReplayHandler::Move::ReverseContinue);
    return {};
}

ReplyOf<Command::GotoTargets> tDAPProtocol::OnGotoTargets(const GotoTargetsArguments& arguments) {
    if (!replay_) return Fail(NeedsReplay("Jumping to a line"));
    ReplyOf<Command::GotoTargets> reply;
    reply.body.targets = replay_->gotoTargets(arguments.source, arguments.line);
    return reply;
}

// An unknown target fails and leaves any held stop as it was; a good jump holds its stop as a move
// does.
ReplyOf<Command::Goto> tDAPProtocol::OnGoto(const GotoArguments& arguments) {
    if (!replay_) return Fail(NeedsReplay("Jumping to a line"));
    Events::StoppedEvent::Body stop;
    if (!replay_->jump(arguments.targetId, &stop))
        return Fail(QStringLiteral("The recording has no step %1.").arg(arguments.targetId));
    replayStop_ = std::make_unique<Events::StoppedEvent>();
    replayStop_->body = stop;
    return {};
}
