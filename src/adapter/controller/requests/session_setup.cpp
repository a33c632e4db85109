// initialize, configurationDone, launch and the breakpoint requests.
#include "adapter/controller/client_command.h"
#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "messages/message.h"

#include <QTextCodec>

using namespace DAP;

void tDAPProtocol::OnInitialize(Request& request) {
    configurationDone_ = false;
    Responses::InitializeResponse response;
    response.command = request.command;
    Capabilities& c = response.body;
    c.supportsConfigurationDoneRequest = true;
    c.supportsFunctionBreakpoints = false;
    c.supportsConditionalBreakpoints = true;
    c.supportsHitConditionalBreakpoints = true;
    c.supportsEvaluateForHovers = true;
    c.supportsStepBack = false;
    c.supportsSetVariable = false;
    c.supportsRestartFrame = false;
    c.supportsGotoTargetsRequest = false;
    c.supportsStepInTargetsRequest = false;
    c.supportsCompletionsRequest = false;
    c.supportsModulesRequest = false;
    c.supportsRestartRequest = false;
    c.supportsExceptionOptions = false;
    c.supportsValueFormattingOptions = false;
    c.supportsExceptionInfoRequest = false;
    c.supportTerminateDebuggee = false;
    c.supportsDelayedStackTraceLoading = true;
    c.supportsLoadedSourcesRequest = false;
    c.supportsLogPoints = true;
    c.supportsSetExpression = true;
    // Every conversion between QString and the server's 8-bit text uses this code page.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    response.success = true;
    Answer(request, response);

    breakpointHandler_->SetDirty(true);
    Events::InitializedEvent initialized;
    initialized.seq = request.seq;
    QJsonObject json;
    initialized.toJson(json);
    dapMsg_->SendMessage(json);
}

void tDAPProtocol::OnConfigurationDone(Request& request) {
    Log('I', QStringLiteral("Configuração DOR-OV concluída."));
    configurationDone_ = true;
    if (pendingIdle_ != nullptr) {
        TMessage* idle = pendingIdle_;
        pendingIdle_ = nullptr;
        idle->ClearPending();
    }
    Responses::ConfigurationDoneResponse response;
    response.success = true;
    Answer(request, response);
}

void tDAPProtocol::OnLaunch(Request& request) {
    auto& launch = static_cast<Requests::LaunchRequest&>(request);
    Notify('I', QStringLiteral("DOR-OV sendo inicializado."));
    Responses::LaunchResponse response;
    response.success = true;
    launching_ = true;
    finishDeferred_ = false;
    // Every launch ends in one finish step, whatever ends it; one that came during the launch
    // has already run it.
    finished_ = false;
    if (launch.arguments.ORXReplayFile.isEmpty()) {
        Launch(response, launch);
    } else {
        LaunchReplay(response, launch);
    }
    launching_ = false;
    Answer(request, response);
    const bool web = clientcmd::IsWebAddress(launch.arguments.ravlenBin);
    if (finishDeferred_ || (web && launch.arguments.noDebug)) {
        // The connection ended during the launch, or a web client gives no end signal.
        finishDeferred_ = false;
        debuggerFinish();
    }
}

void tDAPProtocol::OnSetBreakpoints(Request& request) {
    Responses::setBreakpointsResponse response;
    breakpointHandler_->setBreakpoints(static_cast<Requests::SetBreakpointsRequest*>(&request),
                                       &response);
    response.success = true;
    Answer(request, response);
}

void tDAPProtocol::OnSetFunctionBreakpoints(Request& request) {
    Responses::SetFunctionBreakpointsResponse response;
    breakpointHandler_->setFunctionBreakpoints(
        static_cast<Requests::SetFunctionBreakpoints*>(&request), &response);
    response.success = true;
    Answer(request, response);
}
