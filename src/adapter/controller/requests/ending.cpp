// disconnect and terminate: both end the program under debug if it is stopped, run the finish
// step, and answer after it. terminate, and disconnect with terminateDebuggee, also end the
// client program; disconnect without it leaves the program running (until the adapter ends).
#include "adapter/controller/dap_protocol.h"

using namespace DAP;

void tDAPProtocol::OnDisconnect(Request& request) {
    const auto& arguments = static_cast<Requests::DisconnectRequest&>(request).arguments;
    if (arguments.terminateDebuggee && pendingGetAction_ != nullptr) {
        Notify('W', QStringLiteral("DOR-OV notificando servidor sobre a desconexão."));
        EndProgram();
    }
    stopped_ = false;
    debuggerFinish();
    if (arguments.terminateDebuggee) EndClient();
    Responses::DisconnectResponse response;
    response.success = true;
    Answer(request, response);
}

void tDAPProtocol::OnTerminate(Request& request) {
    if (pendingGetAction_ != nullptr) EndProgram();
    stopped_ = false;
    Notify('I', QStringLiteral("DOR-OV sendo finalizado."));
    debuggerFinish();
    // A program that runs has no get-action to answer: its client program is what ends it.
    EndClient();
    Responses::TerminateResponse response;
    response.success = true;
    Answer(request, response);
}
