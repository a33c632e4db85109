// disconnect and terminate: both end the program under debug if it is stopped, run the finish
// step, and answer after it.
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
    Responses::DisconnectResponse response;
    response.success = true;
    Answer(request, response);
}

void tDAPProtocol::OnTerminate(Request& request) {
    if (pendingGetAction_ != nullptr) EndProgram();
    stopped_ = false;
    Notify('I', QStringLiteral("DOR-OV sendo finalizado."));
    debuggerFinish();
    Responses::TerminateResponse response;
    response.success = true;
    Answer(request, response);
}
