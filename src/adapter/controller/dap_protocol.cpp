#include "adapter/controller/dap_protocol.h"

#include "adapter/controller/request_table.h"
#include "adapter/controller/slot_boundary.h"
#include "adapter/dap/channel.h"
#include "adapter/dap/commands.h"
#include "adapter/dap/console_cin.h"
#include "adapter/dap/tcp_srv.h"
#include "adapter/handlers/array_sizer.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/variables_handler.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "lib_comm_toolchains/user_token.h"
#include "platform/log.h"

#include <algorithm>

tDAPProtocol::tDAPProtocol() : tDAPProtocol(8588) {}

tDAPProtocol::tDAPProtocol(int port) {
    arraySizer_ = new ArraySizer();
    Init(port);
    Construct();
}

tDAPProtocol::tDAPProtocol(tDAPMsg* transport, TDebuggerThread* thread) {
    arraySizer_ = new ArraySizer();
    dapMsg_ = transport;
    connect(dapMsg_, &tDAPMsg::RequestReceived, this, &tDAPProtocol::RequestReceived);
    connect(dapMsg_, &tDAPMsg::EventReceived, this, &tDAPProtocol::EventReceived);
    debugger_ = thread;
    ConnectDebugger(debugger_);
    Construct();
}

void tDAPProtocol::Construct() {
    variablesHandler_ = new VariablesHandler(debugger_, arraySizer_);
    breakpointHandler_ = new BreakpointHandler(dapMsg_);
}

void tDAPProtocol::Init(int /*port*/) {
    dapMsg_ = new tDAPMsg(tcpSrv_);
    connect(dapMsg_, &tDAPMsg::RequestReceived, this, &tDAPProtocol::RequestReceived);
    connect(dapMsg_, &tDAPMsg::EventReceived, this, &tDAPProtocol::EventReceived);
    debugger_ = new TDebuggerThread();
    ConnectDebugger(debugger_);
    StartConsoleReader();
}

tDAPProtocol::~tDAPProtocol() {
    // The reader first: it may still be handing bytes to the transport.
    delete reader_;
    if (debugger_ != nullptr) debugger_->Stop(ULONG_MAX);
    if (client_) {
        // The client of the last launch goes with the adapter, and its end ends nothing now.
        QObject::disconnect(client_.get(), nullptr, this, nullptr);
        client_->kill();
        client_->waitForFinished(1000);
        client_.reset();
    }
    delete breakpointHandler_;
    delete variablesHandler_;
    delete debugger_;
    delete dapMsg_;
    delete tcpSrv_;
    delete arraySizer_;
}

void tDAPProtocol::StartConsoleReader() {
    reader_ = new tConsoleCin();
    DAP::WireReader(reader_, dapMsg_);
    reader_->start(QThread::InheritPriority);
}

void tDAPProtocol::ConnectDebugger(TDebuggerThread* thread) {
    if (thread == nullptr) return;
    connect(thread, &TDebuggerThread::dbgMessageReceived, this, &tDAPProtocol::MessageReceived);
    connect(thread, &TDebuggerThread::dbgEnd, this, &tDAPProtocol::ConnectionEnded);
    connect(thread, &QThread::finished, this, &tDAPProtocol::ConnectionEnded);
}

void tDAPProtocol::StartTcpServer(int port) {
    tcpSrv_ = new tTcpSrv();
    connect(tcpSrv_, &tTcpSrv::messageReady, dapMsg_, &tDAPMsg::ReceiveBytes);
    tcpSrv_->startSocketSrv(port);
}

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
    LOG_F(INFO, "REQUEST RECEIVED: %s\n", request->command.toLocal8Bit().constData());
    Dispatch(*request);
}

void tDAPProtocol::Answering(const DAP::Request& request) {
    const auto it = std::find(unanswered_.begin(), unanswered_.end(), &request);
    if (it != unanswered_.end()) unanswered_.erase(it);
}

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
    CatchEscaped(
        "Request failed", [&] { Answer(request, response); }, nullptr);
    // A connection end that a failed launch held back is the session's end now.
    if (finishDeferred_ && !launching_) {
        finishDeferred_ = false;
        CatchEscaped(
            "Session end failed", [&] { debuggerFinish(); }, nullptr);
    }
}
