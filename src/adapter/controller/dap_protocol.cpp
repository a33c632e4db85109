/*
 * Builds the controller, either on standard input and output with a connection thread and reader
 * of its own, or on a transport and thread handed in, and tears the parts down in an order that
 * keeps each from using one already freed. Every DAP request passes through Dispatch, which keeps
 * it in unanswered_ while its handler runs, so that a handler that answers is told apart from one
 * that escaped with an exception, even when handlers nest. A request that escapes unanswered gets
 * a failed response, and only then may a held-back connection end finish the session.
 */
#include "adapter/controller/dap_protocol.h"

#include "adapter/controller/request_table.h"
#include "adapter/controller/slot_boundary.h"
#include "adapter/dap/channel.h"
#include "adapter/dap/commands.h"
#include "adapter/dap/console_cin.h"
#include "adapter/dap/quoted_name.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/live_backend.h"
#include "adapter/handlers/ws_iterator.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "lib_comm_toolchains/user_token.h"
#include "platform/log.h"
#include "remote/client_process.h"

#include <algorithm>

// Construct runs first because the reader's input is wired to dapMsg_, which Construct sets.
tDAPProtocol::tDAPProtocol() {
    Construct(new tDAPMsg(nullptr), new TDebuggerThread());
    StartConsoleReader();
}

tDAPProtocol::tDAPProtocol(tDAPMsg* transport, TDebuggerThread* thread) {
    Construct(transport, thread);
}

// The order matters: dapMsg_ and debugger_ are set before the connections and objects that take
// them, and live_ takes view_ and debugger_, so both are ready before it. session_ points at the
// live backend until a launch serves another.
void tDAPProtocol::Construct(tDAPMsg* transport, TDebuggerThread* thread) {
    dapMsg_ = transport;
    connect(dapMsg_, &tDAPMsg::RequestReceived, this, &tDAPProtocol::RequestReceived);
    connect(dapMsg_, &tDAPMsg::EventReceived, this, &tDAPProtocol::EventReceived);
    debugger_ = thread;
    ConnectDebugger(debugger_);
    view_ = ClientView(true, true, [this](const QString& name) { return FindSourceFile(name); });
    live_ = std::make_unique<LiveBackend>(view_, debugger_);
    session_ = live_.get();
    breakpointHandler_ = new BreakpointHandler(dapMsg_);
}

tDAPProtocol::~tDAPProtocol() {
    // The reader first: it may still be handing bytes to the transport.
    delete reader_;
    // The workspace listing writes this object's cache.
    StopWsCache();
    // The thread is stopped before its object is deleted below.
    if (debugger_ != nullptr) debugger_->Stop(ULONG_MAX);
    if (client_) {
        // The client of the last launch goes with the adapter, and its end ends nothing now.
        QObject::disconnect(client_.get(), nullptr, this, nullptr);
        client_.reset();
    }
    delete breakpointHandler_;
    // Cleared before the backends go, so session_ never points at a freed one.
    session_ = nullptr;
    ownedSession_.reset();
    live_.reset();
    // Deleted last: live_ was given debugger_ and the breakpoint handler was given dapMsg_, and
    // both are gone by now.
    delete debugger_;
    delete dapMsg_;
}

// The input is wired to the transport before the thread starts.
void tDAPProtocol::StartConsoleReader() {
    reader_ = new tConsoleCin();
    DAP::WireInput(reader_->Frames(), dapMsg_);
    reader_->start(QThread::InheritPriority);
}

// A null thread is ignored. dbgEnd and QThread::finished both lead to ConnectionEnded, so one end
// of the connection may reach it twice.
void tDAPProtocol::ConnectDebugger(TDebuggerThread* thread) {
    if (thread == nullptr) return;
    connect(thread, &TDebuggerThread::dbgMessageReceived, this, &tDAPProtocol::MessageReceived);
    connect(thread, &TDebuggerThread::dbgEnd, this, &tDAPProtocol::ConnectionEnded);
    connect(thread, &QThread::finished, this, &tDAPProtocol::ConnectionEnded);
}

// An empty refusal text from the token check means the token is accepted.
bool tDAPProtocol::IsTokenAuthentic(const QString& token, QString* cause) {
    const std::string refusal = secmgr::TokenRefusal(token.toUtf8().toStdString());
    if (refusal.empty()) return true;
    LOG_F(ERROR, "Connection token refused: %s", refusal.c_str());
    if (cause != nullptr) *cause = QString::fromStdString(refusal);
    return false;
}

void tDAPProtocol::Notify(int level, const QString& text) {
    dapMsg_->SendNotify(level, text);
}

void tDAPProtocol::Log(int level, const QString& text) {
    dapMsg_->SendLog(level, text);
}

void tDAPProtocol::EventReceived(DAP::Event* /*request*/) {}

void tDAPProtocol::RequestReceived(DAP::Request* request) {
    LOG_F(INFO, "REQUEST RECEIVED: %s\n", DAP::QuotedName(request->command).toUtf8().constData());
    Dispatch(*request);
}

// Only the first matching pointer is removed; a request already removed is left alone, so a second
// call does nothing.
void tDAPProtocol::Answering(const DAP::Request& request) {
    const auto it = std::find(unanswered_.begin(), unanswered_.end(), &request);
    if (it != unanswered_.end()) unanswered_.erase(it);
}

// Pointers are compared, not contents. While request A waits, request B can arrive, be pushed and
// be answered, leaving A still in the list. If the handler answered through Answer, its entry is
// gone and nothing more is done, even when it then threw. If it returned normally without
// answering, it is left as it is. Only an exception before the answer produces the failed response
// below.
void tDAPProtocol::Dispatch(DAP::Request& request) {
    unanswered_.push_back(&request);
    const RequestTable::Server serve =
        RequestTable::ServerOf(DAP::CommandFromName(request.command));
    QString failure;
    const bool done = CatchEscaped(
        "Request failed", [&] { serve(*this, request); }, &failure);
    const auto it = std::find(unanswered_.begin(), unanswered_.end(), &request);
    if (it == unanswered_.end()) return;
    unanswered_.erase(it);
    if (done) return;
    DAP::Response response;
    response.command = request.command;
    response.success = false;
    response.message = failure;
    // The entry was already erased, so Answer's own Answering finds nothing; a failure while
    // writing is caught and not passed on.
    CatchEscaped(
        "Request failed", [&] { Answer(request, response); }, nullptr);
    // A connection end that a failed launch held back is the session's end now.
    if (lifecycle_.TakeDeferredFinish()) {
        CatchEscaped(
            "Session end failed", [&] { debuggerFinish(); }, nullptr);
    }
}
