#include "adapter/dap/requests.h"

#define NEXAL_DAP_REQUEST(Class, Command)                                                          \
    Class::Class() {                                                                               \
        command = QStringLiteral(Command);                                                         \
    }                                                                                              \
    Class::~Class() = default;

namespace DAP::Requests {

NEXAL_DAP_REQUEST(InitializeRequest, "initialize")
NEXAL_DAP_REQUEST(ConfigurationDoneRequest, "configurationDone")
NEXAL_DAP_REQUEST(LaunchRequest, "launch")
NEXAL_DAP_REQUEST(AttachRequest, "attach")
NEXAL_DAP_REQUEST(RestartRequest, "restart")
NEXAL_DAP_REQUEST(DisconnectRequest, "disconnect")
NEXAL_DAP_REQUEST(TerminateRequest, "terminate")
NEXAL_DAP_REQUEST(SetBreakpointsRequest, "setBreakpoints")
NEXAL_DAP_REQUEST(SetFunctionBreakpoints, "setFunctionBreakpoints")
NEXAL_DAP_REQUEST(SetExceptionBreakpoints, "setExceptionBreakpoints")
NEXAL_DAP_REQUEST(ContinueRequest, "continue")
NEXAL_DAP_REQUEST(NextRequest, "next")
NEXAL_DAP_REQUEST(StepInRequest, "stepIn")
NEXAL_DAP_REQUEST(StepOutRequest, "stepOut")
NEXAL_DAP_REQUEST(StepBackRequest, "stepBack")
NEXAL_DAP_REQUEST(ReverseContinueRequest, "reverseContinue")
NEXAL_DAP_REQUEST(RestartFrameRequest, "restartFrame")
NEXAL_DAP_REQUEST(GotoRequest, "goto")
NEXAL_DAP_REQUEST(PauseRequest, "pause")
NEXAL_DAP_REQUEST(StackTraceRequest, "stackTrace")
NEXAL_DAP_REQUEST(ScopesRequest, "scopes")
NEXAL_DAP_REQUEST(VariablesRequest, "variables")
NEXAL_DAP_REQUEST(SetVariableRequest, "setVariable")
NEXAL_DAP_REQUEST(SourceRequest, "source")
NEXAL_DAP_REQUEST(ThreadsRequest, "threads")
NEXAL_DAP_REQUEST(TerminateThreadsRequest, "terminateThreads")
NEXAL_DAP_REQUEST(ModulesRequest, "modules")
NEXAL_DAP_REQUEST(LoadedSourcesRequest, "loadedSources")
NEXAL_DAP_REQUEST(EvaluateRequest, "evaluate")
NEXAL_DAP_REQUEST(SetExpressionRequest, "setExpression")
NEXAL_DAP_REQUEST(StepInTargetsRequest, "stepInTargets")
NEXAL_DAP_REQUEST(GotoTargetsRequest, "gotoTargets")
NEXAL_DAP_REQUEST(CompletionsRequest, "completions")
NEXAL_DAP_REQUEST(ExceptionInfoRequest, "exceptionInfo")
NEXAL_DAP_REQUEST(ChangeSettingsRequest, "$changeSettings")
NEXAL_DAP_REQUEST(UnknownRequest, "unknown")

} // namespace DAP::Requests
