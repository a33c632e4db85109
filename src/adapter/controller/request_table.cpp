// One row per command, in the order of the command table: the handler that answers it, and the
// step that follows its answer. Rows marked "empty" change no state and answer an empty success.
#include "adapter/controller/request_table.h"

#include "adapter/dap/quoted_name.h"

#include <array>
#include <type_traits>
#include <utility>

template <DAP::Command C, RequestTable::Handler<C> handler, RequestTable::AfterAnswer<C> after>
void RequestTable::Serve(tDAPProtocol& controller, const DAP::Request& request) {
    using Types = DAP::CommandTypes<C>;
    using Arguments = DAP::ArgumentsOfCommand<C>;
    using Response = typename Types::Response;
    const Arguments* arguments = nullptr;
    if constexpr (std::is_same_v<Arguments, DAP::NoArguments>) {
        static const DAP::NoArguments none;
        arguments = &none;
    } else {
        // The one cast: the decoder made the row's class, and a request made otherwise is refused.
        const auto* typed = dynamic_cast<const typename Types::Request*>(&request);
        if (typed == nullptr) return Refuse(controller, request);
        arguments = &typed->arguments;
    }
    DAP::ReplyOf<C> reply = (controller.*handler)(*arguments);
    Response response;
    response.command = request.command;
    response.success = reply.success;
    response.message = std::move(reply.message);
    response.shown = reply.shown;
    if constexpr (!std::is_same_v<typename Response::Body, DAP::NoBody>)
        response.body = std::move(reply.body);
    controller.Answer(request, response);
    (controller.*after)(*arguments);
}

void RequestTable::Refuse(tDAPProtocol& controller, const DAP::Request& request) {
    DAP::Responses::UknownRequestResponse response;
    // The protocol has a response name the command it answers, whatever that is.
    response.command = request.command;
    response.success = false;
    response.message = QStringLiteral("Message %1 not recognized by the Debug Adapter Protocol")
                           .arg(DAP::QuotedName(request.command));
    controller.Answer(request, response);
}

RequestTable::Server RequestTable::ServerOf(DAP::Command command) {
    using C = DAP::Command;
    using P = tDAPProtocol;
    struct Row {
        C command;
        Server server;
    };
    static constexpr Row rows[] = {
        // The client's to answer, never the adapter's.
        {C::RunInTerminal, &Refuse},
        {C::Initialize, &Serve<C::Initialize, &P::OnInitialize, &P::AfterInitialize>},
        {C::ConfigurationDone,
         &Serve<C::ConfigurationDone, &P::OnConfigurationDone, &P::AfterConfigurationDone>},
        {C::Launch, &Serve<C::Launch, &P::OnLaunch, &P::AfterLaunch>},
        {C::Attach, &Serve<C::Attach>},   // empty
        {C::Restart, &Serve<C::Restart>}, // empty
        {C::Disconnect, &Serve<C::Disconnect, &P::OnDisconnect>},
        {C::Terminate, &Serve<C::Terminate, &P::OnTerminate>},
        {C::SetBreakpoints, &Serve<C::SetBreakpoints, &P::OnSetBreakpoints>},
        {C::SetFunctionBreakpoints,
         &Serve<C::SetFunctionBreakpoints, &P::OnSetFunctionBreakpoints>},
        {C::SetExceptionBreakpoints, &Serve<C::SetExceptionBreakpoints>}, // empty
        // A move is answered, then the stop it owes (a replay's, which moves at once) is sent.
        {C::Continue, &Serve<C::Continue, &P::OnContinue, &P::AfterMove<C::Continue>>},
        {C::Next, &Serve<C::Next, &P::OnNext, &P::AfterMove<C::Next>>},
        {C::StepIn, &Serve<C::StepIn, &P::OnStepIn, &P::AfterMove<C::StepIn>>},
        {C::StepOut, &Serve<C::StepOut, &P::OnStepOut, &P::AfterMove<C::StepOut>>},
        {C::StepBack, &Serve<C::StepBack, &P::OnStepBack, &P::AfterMove<C::StepBack>>},
        {C::ReverseContinue,
         &Serve<C::ReverseContinue, &P::OnReverseContinue, &P::AfterMove<C::ReverseContinue>>},
        {C::RestartFrame, &Serve<C::RestartFrame>}, // empty
        {C::Goto, &Serve<C::Goto, &P::OnGoto, &P::AfterMove<C::Goto>>},
        {C::Pause, &Serve<C::Pause, &P::OnPause>},
        {C::StackTrace, &Serve<C::StackTrace, &P::OnStackTrace>},
        {C::Scopes, &Serve<C::Scopes, &P::OnScopes>},
        {C::Variables, &Serve<C::Variables, &P::OnVariables>},
        {C::SetVariable, &Serve<C::SetVariable, &P::OnSetVariable>},
        {C::Source, &Serve<C::Source>}, // empty
        {C::Threads, &Serve<C::Threads, &P::OnThreads>},
        {C::TerminateThreads, &Serve<C::TerminateThreads>}, // empty
        {C::Modules, &Serve<C::Modules>},                   // empty
        {C::LoadedSources, &Serve<C::LoadedSources>},       // empty
        {C::Evaluate, &Serve<C::Evaluate, &P::OnEvaluate>},
        {C::SetExpression, &Serve<C::SetExpression, &P::OnSetExpression>},
        {C::StepInTargets, &Serve<C::StepInTargets>}, // empty
        {C::GotoTargets, &Serve<C::GotoTargets, &P::OnGotoTargets>},
        {C::Completions, &Serve<C::Completions>},     // empty
        {C::ExceptionInfo, &Serve<C::ExceptionInfo>}, // empty
        {C::ChangeSettings, &Serve<C::ChangeSettings, &P::OnChangeSettings>},
    };
    static_assert(std::size(rows) == DAP::kCommandCount, "one row per command");
    static_assert(
        [] {
            for (std::size_t n = 0; n < std::size(rows); ++n) {
                if (static_cast<std::size_t>(rows[n].command) != n) return false;
            }
            return true;
        }(),
        "the rows in the order of the command table");
    const int n = static_cast<int>(command);
    return n >= 0 && n < DAP::kCommandCount ? rows[n].server : &Refuse;
}
