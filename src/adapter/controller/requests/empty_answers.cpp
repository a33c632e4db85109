// The commands answered at once with an empty success, pause (refused), $changeSettings, and the
// answer to a command the adapter does not know.
#include "adapter/controller/dap_protocol.h"

using namespace DAP;

#define NEXAL_EMPTY_ANSWER(Handler, Response)                                                      \
    void tDAPProtocol::Handler(Request& request) {                                                 \
        Responses::Response response;                                                              \
        response.success = true;                                                                   \
        Answer(request, response);                                                                 \
    }

NEXAL_EMPTY_ANSWER(OnAttach, AttachResponse)
NEXAL_EMPTY_ANSWER(OnRestart, RestartResponse)
NEXAL_EMPTY_ANSWER(OnSetExceptionBreakpoints, SetExceptionBreakpointsResponse)
NEXAL_EMPTY_ANSWER(OnStepBack, StepBackResponse)
NEXAL_EMPTY_ANSWER(OnReverseContinue, ReverseContinueResponse)
NEXAL_EMPTY_ANSWER(OnRestartFrame, RestartFrameResponse)
NEXAL_EMPTY_ANSWER(OnGoto, GotoResponse)
NEXAL_EMPTY_ANSWER(OnSource, SourceResponse)
NEXAL_EMPTY_ANSWER(OnTerminateThreads, TerminateThreadsResponse)
NEXAL_EMPTY_ANSWER(OnModules, ModulesResponse)
NEXAL_EMPTY_ANSWER(OnLoadedSources, LoadedSourcesResponse)
NEXAL_EMPTY_ANSWER(OnStepInTargets, StepInTargetsResponse)
NEXAL_EMPTY_ANSWER(OnGotoTargets, GotoTargetsResponse)
NEXAL_EMPTY_ANSWER(OnCompletions, CompletionsResponse)
NEXAL_EMPTY_ANSWER(OnExceptionInfo, ExceptionInfoResponse)

#undef NEXAL_EMPTY_ANSWER

// The server stops a running program only where it reports a line (a breakpoint, a step): a
// pause has nothing to ask it, and says so rather than seem to work.
void tDAPProtocol::OnPause(Request& request) {
    Responses::PauseResponse response;
    response.success = false;
    response.message = QStringLiteral("A running program cannot be paused; set a breakpoint where "
                                      "it should stop.");
    Answer(request, response);
}

void tDAPProtocol::OnChangeSettings(Request& request) {
    tableSync_ = static_cast<Requests::ChangeSettingsRequest&>(request).arguments.enableTableSync;
    Responses::ChangeSettingsResponse response;
    response.success = true;
    Answer(request, response);
}

void tDAPProtocol::OnUnknown(Request& request) {
    Responses::UknownRequestResponse response;
    // The protocol has a response name the command it answers, whatever that is.
    response.command = request.command;
    response.success = false;
    response.message = QStringLiteral("Message \"%1\" not recognized by the Debug Adapter Protocol")
                           .arg(request.command);
    Answer(request, response);
}
