#include "adapter/handlers/get_action.h"

#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "messages/catalogue.h"
#include "platform/log.h"

#include <string>

void ReleaseGetAction(MESSAGE_YB_DBGGETACTION* getAction, char letter) {
    getAction->action = letter;
    getAction->ClearPending();
}

bool DecideGetAction(MESSAGE_YB_DBGGETACTION* getAction, const GetActionRule& rule,
                     BreakpointHandler& breakpoints, TDebuggerThread* thread,
                     DAP::Events::StoppedEvent* event) {
    if (getAction->source == "KQLIB240.NXS") {
        ReleaseGetAction(getAction, '4');
        return false;
    }
    const QString source = QString::fromLocal8Bit(getAction->source.c_str());
    LOG_F(INFO, "GETACTION RECEBIDO: %s - %s\n", getAction->source.c_str(),
          std::to_string(getAction->line).c_str());
    if (rule.ignoreFiles && rule.findSource(source) == source) {
        LOG_F(INFO, "Arquivo %s não encontrado. Executando ultima ação: %c",
              getAction->source.c_str(), rule.lastAction != 0 ? rule.lastAction : 'N');
        ReleaseGetAction(getAction, rule.lastAction);
        return false;
    }
    event->body.reason = QStringLiteral("step");
    event->body.threadId = kSessionThreadId;
    event->body.preserveFocusHint = false;
    event->body.allThreadsStopped = true;
    if (rule.lastAction == '4' && !breakpoints.CheckBreakpoint(thread, getAction, event, '4'))
        return false;
    getAction->SetHandled(true);
    return true;
}
