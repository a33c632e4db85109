// continue, next, stepIn and stepOut: one release of the held get-action each, with its letter,
// or in a replay the move forwards it names; and pause, which the server cannot do.
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/get_action.h"

using namespace DAP;

namespace {

QString NotStopped() {
    return QStringLiteral("The program is not stopped at a line.");
}

} // namespace

bool tDAPProtocol::Act(char letter) {
    MESSAGE_YB_DBGGETACTION* held = pendingGetAction_;
    pendingGetAction_ = nullptr;
    if (held == nullptr) return false;
    lastAction_ = letter;
    stopped_ = false;
    ReleaseGetAction(held, letter);
    return true;
}

bool tDAPProtocol::Step(ReplayHandler::Move move, char letter) {
    if (!replay_) return Act(letter);
    MoveReplay(move);
    return true;
}

ReplyOf<Command::Continue> tDAPProtocol::OnContinue(const ContinueArguments& /*arguments*/) {
    ReplyOf<Command::Continue> reply;
    reply.body.allThreadsContinued = true;
    if (!Step(ReplayHandler::Move::Continue, '4')) reply.SetFailure(NotStopped());
    return reply;
}

ReplyOf<Command::Next> tDAPProtocol::OnNext(const NextArguments& /*arguments*/) {
    if (!Step(ReplayHandler::Move::Next, '3')) return Fail(NotStopped());
    return {};
}

ReplyOf<Command::StepIn> tDAPProtocol::OnStepIn(const StepInArguments& /*arguments*/) {
    if (!Step(ReplayHandler::Move::StepIn, '2')) return Fail(NotStopped());
    return {};
}

ReplyOf<Command::StepOut> tDAPProtocol::OnStepOut(const StepOutArguments& /*arguments*/) {
    if (!Step(ReplayHandler::Move::StepOut, '6')) return Fail(NotStopped());
    return {};
}

// The server stops a running program only where it reports a line (a breakpoint, a step): a
// pause has nothing to ask it, and says so rather than seem to work.
ReplyOf<Command::Pause> tDAPProtocol::OnPause(const PauseArguments& /*arguments*/) {
    return Fail(QStringLiteral("A running program cannot be paused; set a breakpoint where it "
                               "should stop."));
}
