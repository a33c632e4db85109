// initialize, configurationDone, the breakpoint requests and $changeSettings.
#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/live_backend.h"
#include "adapter/handlers/workspace_paths.h"
#include "messages/message.h"

#include <QTextCodec>

using namespace DAP;

ReplyOf<Command::Initialize>
tDAPProtocol::OnInitialize(const InitializeRequestArguments& arguments) {
    lifecycle_.Initialize();
    view_ = ClientView(arguments.linesStartAt1, arguments.columnsStartAt1,
                       [this](const QString& name) { return FindSourceFile(name); });
    progressReporting_ = arguments.supportsProgressReporting;
    Capabilities c;
    c.supportsConfigurationDoneRequest = true;
    c.supportsFunctionBreakpoints = false;
    c.supportsConditionalBreakpoints = true;
    c.supportsHitConditionalBreakpoints = true;
    c.supportsEvaluateForHovers = true;
    // Answered by a replay; a live session says that it needs one (handlers/live_backend.cpp).
    c.supportsStepBack = true;
    // Assignments go through the server's evaluation (handlers/live_backend.cpp).
    c.supportsSetVariable = true;
    c.supportsRestartFrame = false;
    c.supportsGotoTargetsRequest = true;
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
    breakpointHandler_->SetDirty(true);
    breakpointHandler_->SetLinesStartAt1(arguments.linesStartAt1);
    return c;
}

void tDAPProtocol::AfterInitialize(const InitializeRequestArguments& /*arguments*/) {
    Events::InitializedEvent initialized;
    Emit(initialized);
}

ReplyOf<Command::ConfigurationDone>
tDAPProtocol::OnConfigurationDone(const NoArguments& /*arguments*/) {
    lifecycle_.ConfigurationDone();
    if (lifecycle_.TakeConfiguredNotice()) NoteConfigured();
    if (pendingIdle_ != nullptr) {
        TMessage* idle = pendingIdle_;
        pendingIdle_ = nullptr;
        idle->ClearPending();
    }
    return {};
}

void tDAPProtocol::NoteConfigured() {
    Log('I', QStringLiteral("Configuração DOR-OV concluída."));
}

void tDAPProtocol::AfterConfigurationDone(const NoArguments& /*arguments*/) {
    StopOnEntry();
}

ReplyOf<Command::SetBreakpoints>
tDAPProtocol::OnSetBreakpoints(const SetBreakpointsArguments& arguments) {
    ReplyOf<Command::SetBreakpoints> reply = breakpointHandler_->setBreakpoints(arguments);
    // The handler keeps them (ids, hit conditions) for the next launch; the session says which
    // it can honour, when it knows now.
    const std::vector<BreakpointVerdict> verdicts = session_->setBreakpoints(
        arguments.source.name, breakpointHandler_->ActiveBreakpoints().value(
                                   BreakpointHandler::SourceKey(arguments.source.name)));
    for (std::size_t n = 0; n < verdicts.size() && n < std::size_t(reply.body.breakpoints.size());
         ++n) {
        Breakpoint& breakpoint = reply.body.breakpoints[int(n)];
        breakpoint.verified = verdicts[n].verified;
        breakpoint.message = verdicts[n].message;
    }
    // A source outside the launch's workspace is one no session can stop in (before a launch
    // the folders are not known yet: the launch says so then).
    if (!InLaunchWorkspace(arguments.source.path)) {
        for (Breakpoint& breakpoint : reply.body.breakpoints) {
            breakpoint.verified = false;
            breakpoint.message = OutsideWorkspaceReason();
        }
    }
    return reply;
}

ReplyOf<Command::SetFunctionBreakpoints>
tDAPProtocol::OnSetFunctionBreakpoints(const SetFunctionBreakpointsArguments& arguments) {
    return breakpointHandler_->setFunctionBreakpoints(arguments);
}

ReplyOf<Command::ChangeSettings>
tDAPProtocol::OnChangeSettings(const ChangeSettingsArguments& arguments) {
    live_->SetTableSync(arguments.enableTableSync);
    return {};
}
