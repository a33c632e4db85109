// Every move a client asks of a stopped session: continue, next, stepIn and stepOut forwards;
// stepBack and reverseContinue backwards; gotoTargets and goto to a line. The session makes the
// move (a live one by answering the server's held get-action, which then reports the next stop
// itself; a replay at once, whose stop is sent after the answer) or says why it cannot. And
// pause, which the server cannot do.
#include "adapter/controller/dap_protocol.h"

using namespace DAP;

ReplyOf<Command::Continue> tDAPProtocol::OnContinue(const ContinueArguments& /*arguments*/) {
    ReplyOf<Command::Continue> reply;
    reply.body.allThreadsContinued = true;
    const Status moved = Moved(session_->move(Move::Continue));
    if (!moved.success) reply.SetFailure(moved.message);
    return reply;
}

ReplyOf<Command::Next> tDAPProtocol::OnNext(const NextArguments& /*arguments*/) {
    return Moved(session_->move(Move::Next));
}

ReplyOf<Command::StepIn> tDAPProtocol::OnStepIn(const StepInArguments& /*arguments*/) {
    return Moved(session_->move(Move::StepIn));
}

ReplyOf<Command::StepOut> tDAPProtocol::OnStepOut(const StepOutArguments& /*arguments*/) {
    return Moved(session_->move(Move::StepOut));
}

ReplyOf<Command::StepBack> tDAPProtocol::OnStepBack(const StepBackArguments& /*arguments*/) {
    return Moved(session_->move(Move::StepBack));
}

ReplyOf<Command::ReverseContinue>
tDAPProtocol::OnReverseContinue(const ReverseContinueArguments& /*arguments*/) {
    return Moved(session_->move(Move::ReverseContinue));
}

ReplyOf<Command::GotoTargets> tDAPProtocol::OnGotoTargets(const GotoTargetsArguments& arguments) {
    return session_->gotoTargets(arguments);
}

ReplyOf<Command::Goto> tDAPProtocol::OnGoto(const GotoArguments& arguments) {
    return Moved(session_->jump(arguments));
}

// The server stops a running program only where it reports a line (a breakpoint, a step): a
// pause has nothing to ask it, and says so rather than seem to work.
ReplyOf<Command::Pause> tDAPProtocol::OnPause(const PauseArguments& /*arguments*/) {
    return Fail(QStringLiteral("A running program cannot be paused; set a breakpoint where it "
                               "should stop."));
}
