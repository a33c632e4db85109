// One row per command, in the order of the command table. Commands marked "empty" change no
// state and are answered with an empty success at once.
#include "adapter/controller/request_table.h"

#include <array>

tDAPProtocol::Handler RequestTable::HandlerOf(DAP::Command command) {
    using C = DAP::Command;
    using P = tDAPProtocol;
    using Handler = P::Handler;
    struct Row {
        DAP::Command command;
        Handler handler;
    };
    static const Row rows[] = {
        {C::RunInTerminal, &P::OnUnknown},
        {C::Initialize, &P::OnInitialize},
        {C::ConfigurationDone, &P::OnConfigurationDone},
        {C::Launch, &P::OnLaunch},
        {C::Attach, &P::OnAttach},   // empty
        {C::Restart, &P::OnRestart}, // empty
        {C::Disconnect, &P::OnDisconnect},
        {C::Terminate, &P::OnTerminate},
        {C::SetBreakpoints, &P::OnSetBreakpoints},
        {C::SetFunctionBreakpoints, &P::OnSetFunctionBreakpoints},
        {C::SetExceptionBreakpoints, &P::OnSetExceptionBreakpoints}, // empty
        {C::Continue, &P::OnContinue},
        {C::Next, &P::OnNext},
        {C::StepIn, &P::OnStepIn},
        {C::StepOut, &P::OnStepOut},
        {C::StepBack, &P::OnStepBack},               // empty
        {C::ReverseContinue, &P::OnReverseContinue}, // empty
        {C::RestartFrame, &P::OnRestartFrame},       // empty
        {C::Goto, &P::OnGoto},                       // empty
        {C::Pause, &P::OnPause},
        {C::StackTrace, &P::OnStackTrace},
        {C::Scopes, &P::OnScopes},
        {C::Variables, &P::OnVariables},
        {C::SetVariable, &P::OnSetVariable},
        {C::Source, &P::OnSource}, // empty
        {C::Threads, &P::OnThreads},
        {C::TerminateThreads, &P::OnTerminateThreads}, // empty
        {C::Modules, &P::OnModules},                   // empty
        {C::LoadedSources, &P::OnLoadedSources},       // empty
        {C::Evaluate, &P::OnEvaluate},
        {C::SetExpression, &P::OnSetExpression},
        {C::StepInTargets, &P::OnStepInTargets}, // empty
        {C::GotoTargets, &P::OnGotoTargets},     // empty
        {C::Completions, &P::OnCompletions},     // empty
        {C::ExceptionInfo, &P::OnExceptionInfo}, // empty
        {C::ChangeSettings, &P::OnChangeSettings},
    };
    static_assert(std::size(rows) == DAP::kCommandCount, "one row per command");
    static const std::array<Handler, DAP::kCommandCount + 1> byCommand = [] {
        std::array<Handler, DAP::kCommandCount + 1> table{};
        table.fill(&P::OnUnknown);
        for (const Row& row : rows)
            table[static_cast<size_t>(row.command)] = row.handler;
        return table;
    }();
    const int n = static_cast<int>(command);
    return n >= 0 && n < DAP::kCommandCount ? byCommand[static_cast<size_t>(n)] : &P::OnUnknown;
}
