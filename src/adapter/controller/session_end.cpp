// The end of a session: the finish step, the clean-up connection and the client's end report.
#include "adapter/controller/dap_protocol.h"
#include "adapter/controller/server_cleanup.h"
#include "adapter/controller/slot_boundary.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/get_action.h"
#include "adapter/handlers/live_backend.h"
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/catalogue.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "remote/client_process.h"
#include "remote/tconnectionsocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

using namespace DAP;

namespace {

// How long the finish step gives the connection thread to send the answer that ends the program,
// and then the debugger's farewell, and the thread to end: together well within the two seconds
// in which disconnect and terminate are answered, whatever the server does.
constexpr int kEndAnswerMs = 500;
constexpr int kFarewellMs = 500;
constexpr unsigned long kThreadEndMs = 500;

// A server that has closed its side gets nothing more, even before the connection thread has
// met the end.
bool Live(TDebuggerThread* thread) {
    TConnectionSocket* c = thread->GetConnection();
    return c != nullptr && c->IsConnected() && thread->isRunning() &&
           thread->GetState() == TDebuggerThread::STATE_CONNECTED && !c->PeerClosed();
}

} // namespace

void tDAPProtocol::ConnectionEnded() {
    if (lifecycle_.ConnectionEnded() == SessionLifecycle::ConnectionEnd::EndsNow) debuggerFinish();
}

void tDAPProtocol::debuggerFinish() {
    if (!lifecycle_.BeginFinish()) return;
    // Whatever the server's side of the end does, the IDE is told that the session is over.
    CatchEscaped(
        "Session end failed", [&] { EndConnection(); }, nullptr);
    ForgetHeld();
    // A replay's session closes its database.
    Serve(nullptr);
    Notify('I', QStringLiteral("DOR-OV finished."));
    Events::TerminatedEvent terminated;
    Emit(terminated);
}

void tDAPProtocol::EndConnection() {
    // Without a server (a run without debugging, a replay) there is nothing to tell.
    if (lifecycle_.IsNoDebug() || debugger_ == nullptr) return;
    TConnectionSocket* connection = debugger_->GetConnection();
    // After the server's quit or a broken connection nothing more goes to that server.
    const bool live = Live(debugger_);
    const bool endsProgram = lifecycle_.TakeProgramEnd();
    if (!lifecycle_.HasProgramStarted() && live) CleanupServer(connection);
    if (connection == nullptr) return;
    if (live && endsProgram) {
        SayFarewell(connection);
    } else if (live) {
        // Sent only when the connection is free now: the program goes on without the session.
        delete SendDbgDisconnect(debugger_);
    }
    connection->SetQuit(true);
    // Never terminated, and not waited for without end either: a finish step that runs inside
    // one of the main thread's own server requests (an event delivered while it waits for an
    // answer) holds the exchange the ending thread needs. With its quit flag set it ends once
    // that request returns.
    if (!debugger_->Stop(kThreadEndMs))
        LOG_F(WARNING, "The connection thread has not ended yet; it ends on its own");
}

void tDAPProtocol::SayFarewell(TConnectionSocket* connection) {
    // Sent by whichever thread may use the connection first: at once when it is free, or by the
    // thread that reads it, before its next packet (after the program's end answer, or while
    // the program runs).
    connection->Farewell(debugger_->GetSessionChannel());
    QElapsedTimer waited;
    waited.start();
    while (!connection->FarewellDone() && Live(debugger_) && waited.elapsed() < kFarewellMs) {
        const uint64_t seen = connection->Activity().Count();
        if (connection->FarewellDone()) break;
        connection->Activity().WaitPast(seen, platform::WaitStepMs(1));
    }
    if (!connection->FarewellDone())
        LOG_F(WARNING, "The debugger's farewell did not reach the server in %d ms", kFarewellMs);
}

void tDAPProtocol::ForgetHeld() {
    live_->Forget();
    ReleaseIdle();
}

void tDAPProtocol::ReleaseIdle() {
    // As the held get-action: released with the answer it has, so that nothing waits for it.
    if (pendingIdle_ != nullptr) pendingIdle_->ClearPending();
    pendingIdle_ = nullptr;
}

void tDAPProtocol::EndProgram() {
    MESSAGE_YB_DBGGETACTION* held = live_->Take();
    if (held == nullptr) return;
    TConnectionSocket* connection = debugger_ != nullptr ? debugger_->GetConnection() : nullptr;
    const uint64_t before = connection != nullptr ? connection->RepliesSent() : 0;
    ReleaseGetAction(held, Action::EndProgram);
    QCoreApplication::processEvents();
    // The finish step that follows closes the connection: let the answer leave first.
    QElapsedTimer waited;
    waited.start();
    // Each step ends at once when the connection sends an answer or its state changes.
    while (connection != nullptr) {
        const uint64_t seen = connection->Activity().Count();
        if (connection->RepliesSent() != before || !Live(debugger_) ||
            waited.elapsed() >= kEndAnswerMs) {
            break;
        }
        connection->Activity().WaitPast(seen, platform::WaitStepMs(1));
    }
}

void tDAPProtocol::EndClient() {
    if (!client_) return;
    // The session's end is already under way: the program's own end ends nothing more.
    QObject::disconnect(client_.get(), nullptr, this, nullptr);
    // Asked to end (every process of its group), then made to once its grace has run out. The
    // guard keeps that time, so that no answer waits for it, whatever the requests waited for
    // before; the process ending meanwhile ends the group at once.
    if (client_->IsRunning()) {
        client_->Terminate();
    } else {
        client_->Kill();
    }
}

void tDAPProtocol::CleanupServer(TConnectionSocket* connection) {
    SendServerCleanup(connection->GetAddress(), connection->GetPort(), server_.tls, server_.build,
                      debugHandle_);
}

void tDAPProtocol::RavlenFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    const QString status = exitStatus == QProcess::NormalExit ? QStringLiteral("NormalExit")
                                                              : QStringLiteral("CancelExit");
    Notify('I', QStringLiteral("ExitCode=%1 ExistStatus=%2").arg(exitCode).arg(status));
    // Run without debugging, no stop ever comes: only an end in failure says something is wrong.
    const bool clean = exitStatus == QProcess::NormalExit && exitCode == 0;
    if (!lifecycle_.HasStopped() && !(lifecycle_.IsNoDebug() && clean)) ReportEarlyClientEnd();
}

void tDAPProtocol::ReportEarlyClientEnd() {
    if (!client_) return;
    QString text = QStringLiteral("The client program ended before the first stop: %1.")
                       .arg(client_->EndText());
    const QStringList errors = client_->ErrorTail();
    const QStringList output = client_->OutputTail();
    if (!errors.isEmpty())
        text += QStringLiteral("\nThe last lines of its standard error:\n") + errors.join('\n');
    if (!output.isEmpty())
        text += QStringLiteral("\nThe last lines of its standard output:\n") + output.join('\n');
    if (errors.isEmpty() && output.isEmpty())
        text += QStringLiteral(" It wrote nothing on its standard error or output.");
    dapMsg_->SendOutput(QStringLiteral("stderr"), text);
}
