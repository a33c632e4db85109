/*
 * Decides a get-action with checks in a fixed order. The runtime library's source is run through
 * first. A source missing from the workspace then repeats the last action. Only after that, and
 * only after a run, does a breakpoint get consulted.
 */
#include "adapter/handlers/get_action.h"

#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/client_view.h"
#include "messages/catalogue.h"
#include "platform/log.h"

#include <string>

void ReleaseGetAction(MESSAGE_YB_DBGGETACTION* getAction, Action action) {
    getAction->action = Letter(action);
    getAction->ClearPending();
}

bool DecideGetAction(MESSAGE_YB_DBGGETACTION* getAction, const GetActionRule& rule,
                     BreakpointHandler& breakpoints, TDebuggerThread* thread,
                     DAP::Events::StoppedEvent* event) {
    if (getAction->source == "KQLIB240.NXS") {
        ReleaseGetAction(getAction, Action::Run);
        return false;
    }
    const QString source = QString::fromLocal8Bit(getAction->source.c_str());
    LOG_F(INFO, "GETACTION RECEBIDO: %s - %s\n", getAction->source.c_str(),
          std::to_string(getAction->line).c_str());
    // findSource gives back the name unchanged when no file is found, so equality means not found.
    if (rule.ignoreFiles && rule.findSource(source) == source) {
        LOG_F(INFO, "Arquivo %s não encontrado. Executando ultima ação: %c",
              getAction->source.c_str(),
              rule.lastAction != Action::None ? Letter(rule.lastAction) : 'N');
        ReleaseGetAction(getAction, rule.lastAction);
        return false;
    }
    // Set before the breakpoint check so a stop after a step reports "step"; CheckBreakpoint may
    // replace the reason and description.
    event->body = StopOf(QStringLiteral("step"));
    // When CheckBreakpoint returns false it has already answered and released the get-action, so
    // nothing more is done with it here.
    if (rule.lastAction == Action::Run && !breakpoints.CheckBreakpoint(thread, getAction, event))
        return false;
    getAction->SetHandled(true);
    return true;
}
