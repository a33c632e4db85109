// The get-action: each time the program reaches a line, the server asks what the debugger does
// next and waits for the answer (an Action: run on, next line, step in, step out, end the
// program). Whoever handles the server's messages (the controller, the server delegate) decides
// it by the one rule here, and answers it through ReleaseGetAction alone.
#pragma once

#include "adapter/handlers/server_letters.h"

#include <QString>
#include <functional>

class BreakpointHandler;
class TDebuggerThread;
class MESSAGE_YB_DBGGETACTION;

namespace DAP::Events {
class StoppedEvent;
}

// Writes the answer into the get-action, then releases it. In that order: the connection
// thread reads the answer once the get-action is released, and from then on the get-action is
// not the caller's to touch.
void ReleaseGetAction(MESSAGE_YB_DBGGETACTION* getAction, Action action);

struct GetActionRule {
    // A source that is not found in the workspace repeats the last action instead of stopping.
    bool ignoreFiles = false;
    // The last execution command: after a run the line's breakpoint decides whether the program
    // stops; after a step every line stops.
    Action lastAction = Action::Run;
    // The full path of a source the server names; the name itself when it is nowhere.
    std::function<QString(const QString&)> findSource;
};

// Decides a get-action that has just arrived. True when the program stops there: the get-action
// is marked handled and stays unanswered for the caller to release later, and event holds the
// stop (the session's thread, reason "step" or what the breakpoint gave). False when it runs on,
// and the get-action has been answered: a run in the runtime library's own source
// ("KQLIB240.NXS"), the last action in a source outside the workspace (with ignoreFiles), and a
// run after a run at a line whose breakpoint lets it pass or that has none.
//
// A breakpoint's condition or log point is evaluated by the server, and requests are answered
// while it waits: the caller holds the get-action as the program's stop from before the call.
bool DecideGetAction(MESSAGE_YB_DBGGETACTION* getAction, const GetActionRule& rule,
                     BreakpointHandler& breakpoints, TDebuggerThread* thread,
                     DAP::Events::StoppedEvent* event);
