// The session behind the requests: which one serves them, the reset every launch starts from,
// the stops that follow a move's answer or the launch, and the breakpoints a new session takes.
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/live_backend.h"

using namespace DAP;

// Every launch starts here: the live backend forgets what it held, an idle notice kept from the
// last session is answered so the server does not wait on it, and the live backend serves again.
void tDAPProtocol::ResetSession(bool noDebug, bool ignoreFiles) {
    lifecycle_.NewSession(noDebug);
    ignoreFiles_ = ignoreFiles;
    live_->Reset();
    ReleaseIdle();
    Serve(nullptr);
}

void tDAPProtocol::Serve(std::unique_ptr<SessionBackend> session) {
    ownedSession_ = std::move(session);
    // A null session means the live backend serves; a replay is owned here, so assigning a new one
    // destroys the previous one.
    session_ = ownedSession_ != nullptr ? ownedSession_.get() : live_.get();
    // A stop owed by the backend just replaced would describe a program that is no longer served.
    stopAfterAnswer_.reset();
}

// On success the move's stop is kept until the reply has gone out, and EmitStopAfterAnswer sends
// it then.
Status tDAPProtocol::Moved(MoveReply reply) {
    if (!reply.success) return Fail(reply.message);
    stopAfterAnswer_ = std::move(reply.body);
    return {};
}

void tDAPProtocol::EmitStopAfterAnswer() {
    if (!stopAfterAnswer_) return;
    Events::StoppedEvent stop;
    stop.body = std::move(*stopAfterAnswer_);
    // Cleared before Emit, so the stop is sent at most once.
    stopAfterAnswer_.reset();
    Emit(stop);
}

void tDAPProtocol::StopOnEntry() {
    if (!lifecycle_.TakeEntryStop()) return;
    const std::optional<Events::StoppedEvent::Body> entry = session_->entry();
    if (!entry) return;
    Events::StoppedEvent stop;
    stop.body = *entry;
    Emit(stop);
}

void tDAPProtocol::ArmBreakpoints() {
    const BreakpointHandler::BreakpointMap& active = breakpointHandler_->ActiveBreakpoints();
    for (auto it = active.cbegin(); it != active.cend(); ++it) {
        const QString source = QString::fromLocal8Bit(it.key());
        const std::vector<BreakpointVerdict> verdicts =
            session_->setBreakpoints(source, it.value());
        // Verdicts pair with breakpoints by index and are bounded by both sizes: with three
        // breakpoints and two verdicts, only the first two are checked and the third stays as it
        // was.
        for (std::size_t n = 0; n < verdicts.size() && n < std::size_t(it.value().size()); ++n) {
            if (!verdicts[n].verified)
                breakpointHandler_->Unverified(it.key(), it.value()[int(n)].id,
                                               verdicts[n].message);
        }
    }
}
