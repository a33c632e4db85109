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
    const auto& arguments = static_cast<Requests::InitializeRequest&>(request).arguments;
    linesStartAt1_ = arguments.linesStartAt1;
    columnsStartAt1_ = arguments.columnsStartAt1;
    Responses::InitializeResponse response;
    response.command = request.command;
    Capabilities& c = response.body;
    c.supportsConfigurationDoneRequest = true;
    c.supportsFunctionBreakpoints = false;
    c.supportsConditionalBreakpoints = true;
    c.supportsHitConditionalBreakpoints = true;
    c.supportsEvaluateForHovers = true;
    c.supportsStepBack = false;
    // Assignments go through the server's evaluation (requests/variables.cpp).
    c.supportsSetVariable = true;
    c.supportsRestartFrame = false;
    c.supportsGotoTargetsRequest = false;
    c.supportsStepInTargetsRequest = false;
    c.supportsCompletionsRequest = false;
    c.supportsModulesRequest = false;
    c.supportsRestartRequest = false;
    c.supportsExceptionOptions = false;
    c.supportsValueFormattingOptions = false;
    c.supportsExceptionInfoRequest = false;
    // disconnect ends the client program when asked to; terminate always does.
    c.supportTerminateDebuggee = true;
    c.supportsTerminateRequest = true;
    c.supportsDelayedStackTraceLoading = true;
    c.supportsLoadedSourcesRequest = false;
    c.supportsLogPoints = true;
    c.supportsSetExpression = true;
    // Every conversion between QString and the server's 8-bit text uses this code page.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    response.success = true;
    Answer(request, response);

    breakpointHandler_->SetDirty(true);
    breakpointHandler_->SetLinesStartAt1(linesStartAt1_);
    Events::InitializedEvent initialized;
    Emit(initialized);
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
