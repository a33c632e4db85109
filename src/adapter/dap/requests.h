// One class per command the adapter knows (commands.def names each row's). The decoder (decoder.h)
// is the only code that creates them. Receivers tell them apart by `command`; the controller's
// request table then takes the class that the command's row names.
#pragma once

#include "adapter/dap/arguments.h"
#include "adapter/dap/protocol.h"

#include <type_traits>
#include <utility>

#define NEXAL_DAP_REQUEST(Class)                                                                   \
    class Class : public Request {                                                                 \
    public:                                                                                        \
        Class();                                                                                   \
        ~Class() override;                                                                         \
    }

#define NEXAL_DAP_REQUEST_WITH(Class, Arguments)                                                   \
    class Class : public Request {                                                                 \
    public:                                                                                        \
        Class();                                                                                   \
        ~Class() override;                                                                         \
        Arguments arguments;                                                                       \
    }

namespace DAP::Requests {

// runInTerminal goes from the adapter to the client: one that a client sends has no class of its
// own, and is refused as a command the adapter does not know.
using RunInTerminalRequest = Request;

NEXAL_DAP_REQUEST_WITH(InitializeRequest, InitializeRequestArguments);
NEXAL_DAP_REQUEST(ConfigurationDoneRequest);
NEXAL_DAP_REQUEST_WITH(LaunchRequest, LaunchRequestArguments);
NEXAL_DAP_REQUEST_WITH(AttachRequest, AttachRequestArguments);
NEXAL_DAP_REQUEST(RestartRequest);
NEXAL_DAP_REQUEST_WITH(DisconnectRequest, DisconnectArguments);
NEXAL_DAP_REQUEST_WITH(TerminateRequest, TerminateArguments);
NEXAL_DAP_REQUEST_WITH(SetBreakpointsRequest, SetBreakpointsArguments);
NEXAL_DAP_REQUEST_WITH(SetFunctionBreakpoints, SetFunctionBreakpointsArguments);
NEXAL_DAP_REQUEST_WITH(SetExceptionBreakpoints, SetExceptionBreakpointsArguments);
NEXAL_DAP_REQUEST_WITH(ContinueRequest, ContinueArguments);
NEXAL_DAP_REQUEST_WITH(NextRequest, NextArguments);
NEXAL_DAP_REQUEST_WITH(StepInRequest, StepInArguments);
NEXAL_DAP_REQUEST_WITH(StepOutRequest, StepOutArguments);
NEXAL_DAP_REQUEST_WITH(StepBackRequest, StepBackArguments);
NEXAL_DAP_REQUEST_WITH(ReverseContinueRequest, ReverseContinueArguments);
NEXAL_DAP_REQUEST_WITH(RestartFrameRequest, RestartFrameArguments);
NEXAL_DAP_REQUEST_WITH(GotoRequest, GotoArguments);
NEXAL_DAP_REQUEST_WITH(PauseRequest, PauseArguments);
NEXAL_DAP_REQUEST_WITH(StackTraceRequest, StackTraceArguments);
NEXAL_DAP_REQUEST_WITH(ScopesRequest, ScopesArguments);
NEXAL_DAP_REQUEST_WITH(VariablesRequest, VariablesArguments);
NEXAL_DAP_REQUEST_WITH(SetVariableRequest, SetVariableArguments);
NEXAL_DAP_REQUEST_WITH(SourceRequest, SourceArguments);
NEXAL_DAP_REQUEST_WITH(ThreadsRequest, ThreadsArguments);
NEXAL_DAP_REQUEST_WITH(TerminateThreadsRequest, TerminateThreadsArguments);
NEXAL_DAP_REQUEST_WITH(ModulesRequest, ModulesArguments);
NEXAL_DAP_REQUEST(LoadedSourcesRequest);
NEXAL_DAP_REQUEST_WITH(EvaluateRequest, EvaluateArguments);
NEXAL_DAP_REQUEST_WITH(SetExpressionRequest, SetExpressionArguments);
NEXAL_DAP_REQUEST_WITH(StepInTargetsRequest, StepInTargetsArguments);
NEXAL_DAP_REQUEST_WITH(GotoTargetsRequest, GotoTargetsArguments);
NEXAL_DAP_REQUEST_WITH(CompletionsRequest, CompletionsArguments);
NEXAL_DAP_REQUEST_WITH(ExceptionInfoRequest, ExceptionInfoArguments);
NEXAL_DAP_REQUEST_WITH(ChangeSettingsRequest, ChangeSettingsArguments);
// Any command outside the table; the decoder puts the command's own name in `command`.
NEXAL_DAP_REQUEST(UnknownRequest);

} // namespace DAP::Requests

namespace DAP {

// The arguments record of a request class: its `arguments`, or NoArguments when it has none.
template <typename R, typename = void>
struct ArgumentsOfRequest {
    using type = NoArguments;
};
template <typename R>
struct ArgumentsOfRequest<R, std::void_t<decltype(std::declval<R&>().arguments)>> {
    using type = decltype(std::declval<R&>().arguments);
};
template <typename R>
using ArgumentsOf = typename ArgumentsOfRequest<R>::type;

} // namespace DAP

#undef NEXAL_DAP_REQUEST
#undef NEXAL_DAP_REQUEST_WITH
