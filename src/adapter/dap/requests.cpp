/*
 * Defines the constructor and destructor of each request class declared in requests.h. Each
 * constructor sets the inherited command field to the name that CommandName gives for the class's
 * Command row. A decoded request therefore carries its command name from construction, so
 * receivers can tell the classes apart.
 */
#include "adapter/dap/requests.h"

#include "adapter/dap/commands.h"

#define NEXAL_DAP_REQUEST(Class, Id)                                                               \
    Class::Class() {                                                                               \
        command = CommandName(Command::Id);                                                        \
    }                                                                                              \
    Class::~Class() = default;

namespace DAP::Requests {

// UnknownRequest also starts out with the Unknown command's name; the decoder then replaces it
// with the client's own command. RunInTerminalRequest gets nothing here because it is only an
// alias of Request.
NEXAL_DAP_REQUEST(InitializeRequest, Initialize)
NEXAL_DAP_REQUEST(ConfigurationDoneRequest, ConfigurationDone)
NEXAL_DAP_REQUEST(LaunchRequest, Launch)
NEXAL_DAP_REQUEST(AttachRequest, Attach)
NEXAL_DAP_REQUEST(RestartRequest, Restart)
NEXAL_DAP_REQUEST(DisconnectRequest, Disconnect)
NEXAL_DAP_REQUEST(TerminateRequest, Terminate)
NEXAL_DAP_REQUEST(SetBreakpointsRequest, SetBreakpoints)
NEXAL_DAP_REQUEST(SetFunctionBreakpoints, SetFunctionBreakpoints)
NEXAL_DAP_REQUEST(SetExceptionBreakpoints, SetExceptionBreakpoints)
NEXAL_DAP_REQUEST(ContinueRequest, Continue)
NEXAL_DAP_REQUEST(NextRequest, Next)
NEXAL_DAP_REQUEST(StepInRequest, StepIn)
NEXAL_DAP_REQUEST(StepOutRequest, StepOut)
NEXAL_DAP_REQUEST(StepBackRequest, StepBack)
NEXAL_DAP_REQUEST(ReverseContinueRequest, ReverseContinue)
NEXAL_DAP_REQUEST(RestartFrameRequest, RestartFrame)
NEXAL_DAP_REQUEST(GotoRequest, Goto)
NEXAL_DAP_REQUEST(PauseRequest, Pause)
NEXAL_DAP_REQUEST(StackTraceRequest, StackTrace)
NEXAL_DAP_REQUEST(ScopesRequest, Scopes)
NEXAL_DAP_REQUEST(VariablesRequest, Variables)
NEXAL_DAP_REQUEST(SetVariableRequest, SetVariable)
NEXAL_DAP_REQUEST(SourceRequest, Source)
NEXAL_DAP_REQUEST(ThreadsRequest, Threads)
NEXAL_DAP_REQUEST(TerminateThreadsRequest, TerminateThreads)
NEXAL_DAP_REQUEST(ModulesRequest, Modules)
NEXAL_DAP_REQUEST(LoadedSourcesRequest, LoadedSources)
NEXAL_DAP_REQUEST(EvaluateRequest, Evaluate)
NEXAL_DAP_REQUEST(SetExpressionRequest, SetExpression)
NEXAL_DAP_REQUEST(StepInTargetsRequest, StepInTargets)
NEXAL_DAP_REQUEST(GotoTargetsRequest, GotoTargets)
NEXAL_DAP_REQUEST(CompletionsRequest, Completions)
NEXAL_DAP_REQUEST(ExceptionInfoRequest, ExceptionInfo)
NEXAL_DAP_REQUEST(ChangeSettingsRequest, ChangeSettings)
NEXAL_DAP_REQUEST(UnknownRequest, Unknown)

} // namespace DAP::Requests
