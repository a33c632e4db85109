// The one rule for a get-action, as the controller and the server delegate apply it: which are
// answered at once and with what letter, and which stop the program (held, with the stop's event).
#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/client_view.h"
#include "adapter/handlers/get_action.h"
#include "messages/catalogue.h"

#include <QString>
#include <memory>

#include <gtest/gtest.h>

namespace handlerstest {
namespace {

TEST(GetActionRuleTest, AnsweredAtOnceOrHeldAsAStop) {
    struct Case {
        const char* what;
        const char* source;
        bool ignoreFiles;
        Action lastAction;
        bool inWorkspace;
        bool stops;
        char answer; // the letter the server reads, when it does not stop
        const char* reason;
    };
    // A plain breakpoint stands on MAIN.NXS line 7, the line every get-action names.
    const Case cases[] = {
        {"the runtime library's own source", "KQLIB240.NXS", false, Action::Next, true, false, '4',
         ""},
        {"outside the workspace: the last action", "LIB.NXS", true, Action::Next, false, false, '3',
         ""},
        {"outside the workspace, no action yet", "LIB.NXS", true, Action::None, false, false, '\0',
         ""},
        {"outside the workspace, not ignored", "LIB.NXS", false, Action::Next, false, true, 0,
         "step"},
        {"after a step, every line", "OTHER.NXS", true, Action::StepIn, true, true, 0, "step"},
        {"after a run, a line without a breakpoint", "OTHER.NXS", true, Action::Run, true, false,
         '4', ""},
        {"after a run, the breakpoint's line", "MAIN.NXS", true, Action::Run, true, true, 0,
         "breakpoint"},
        {"no execution command yet: no breakpoint check", "OTHER.NXS", true, Action::None, true,
         true, 0, "step"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BreakpointHandler breakpoints(nullptr);
        DAP::SetBreakpointsArguments set;
        set.source.name = QStringLiteral("MAIN.NXS");
        set.source.path = QStringLiteral("/ws/MAIN.NXS");
        set.breakpoints.append(DAP::SourceBreakpoint());
        set.breakpoints.last().line = 7;
        breakpoints.setBreakpoints(set);

        auto getAction = std::make_unique<MESSAGE_YB_DBGGETACTION>(3);
        getAction->source = k.source;
        getAction->line = 7;
        const bool inWorkspace = k.inWorkspace;
        const GetActionRule rule{k.ignoreFiles, k.lastAction, [inWorkspace](const QString& name) {
                                     return inWorkspace ? QStringLiteral("/ws/") + name : name;
                                 }};
        DAP::Events::StoppedEvent event;
        const bool stops = DecideGetAction(getAction.get(), rule, breakpoints, nullptr, &event);
        EXPECT_EQ(stops, k.stops);
        // Held exactly when it stops: marked handled, for the caller to answer later.
        EXPECT_EQ(getAction->IsPending(), k.stops);
        EXPECT_EQ(getAction->IsHandled(), k.stops);
        if (k.stops) {
            EXPECT_EQ(event.body.reason, QString::fromLatin1(k.reason));
            EXPECT_EQ(event.body.threadId, kSessionThreadId);
            EXPECT_TRUE(event.body.allThreadsStopped);
        } else {
            EXPECT_EQ(getAction->action, k.answer);
        }
    }
}

} // namespace
} // namespace handlerstest
