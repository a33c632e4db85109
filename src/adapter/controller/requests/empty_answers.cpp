// The commands answered at once with an empty success, $changeSettings, and the answer to a
// command the adapter does not know.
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
NEXAL_EMPTY_ANSWER(OnPause, PauseResponse)
NEXAL_EMPTY_ANSWER(OnSetVariable, SetVariableResponse)
NEXAL_EMPTY_ANSWER(OnSource, SourceResponse)
NEXAL_EMPTY_ANSWER(OnTerminateThreads, TerminateThreadsResponse)
NEXAL_EMPTY_ANSWER(OnModules, ModulesResponse)
NEXAL_EMPTY_ANSWER(OnLoadedSources, LoadedSourcesResponse)
NEXAL_EMPTY_ANSWER(OnSetExpression, SetExpressionResponse)
NEXAL_EMPTY_ANSWER(OnStepInTargets, StepInTargetsResponse)
NEXAL_EMPTY_ANSWER(OnGotoTargets, GotoTargetsResponse)
NEXAL_EMPTY_ANSWER(OnCompletions, CompletionsResponse)
NEXAL_EMPTY_ANSWER(OnExceptionInfo, ExceptionInfoResponse)

#undef NEXAL_EMPTY_ANSWER

void tDAPProtocol::OnChangeSettings(Request& request) {
    tableSync_ = static_cast<Requests::ChangeSettingsRequest&>(request).arguments.enableTableSync;
    Responses::ChangeSettingsResponse response;
    response.success = true;
    Answer(request, response);
}

void tDAPProtocol::OnUnknown(Request& request) {
    Responses::UknownRequestResponse response;
    response.success = false;
    response.message = QStringLiteral("Message \"%1\" not recognized by the Debug Adapter Protocol")
                           .arg(request.command);
    Answer(request, response);
}
