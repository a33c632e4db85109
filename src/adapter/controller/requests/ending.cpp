// disconnect and terminate: both end the program under debug if it is stopped, run the finish
// step, and answer after it. terminate, and disconnect with terminateDebuggee, also end the
// client program, and say farewell to the server before its connection closes; disconnect
// without it leaves the program running (until the adapter ends).
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/live_backend.h"

using namespace DAP;

ReplyOf<Command::Disconnect> tDAPProtocol::OnDisconnect(const DisconnectArguments& arguments) {
    if (arguments.terminateDebuggee) lifecycle_.EndsProgram();
    if (arguments.terminateDebuggee && live_->Held() != nullptr) {
        Notify('W', QStringLiteral("DOR-OV notificando servidor sobre a desconexão."));
        EndProgram();
    }
    live_->Leave();
    debuggerFinish();
    if (arguments.terminateDebuggee) EndClient();
    return {};
}

ReplyOf<Command::Terminate> tDAPProtocol::OnTerminate(const TerminateArguments& /*arguments*/) {
    lifecycle_.EndsProgram();
    if (live_->Held() != nullptr) EndProgram();
    live_->Leave();
    Notify('I', QStringLiteral("DOR-OV sendo finalizado."));
    debuggerFinish();
    // A program that runs has no get-action to answer: its client program is what ends it.
    EndClient();
    return {};
}
