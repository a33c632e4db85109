// The breakpoint handler alone: what it sends the server for the IDE's breakpoints of a source.
#include "adapter/handlers/breakpoint_handler.h"
#include "messages/catalogue.h"
#include "support/qt_app.h"
#include "support/recording_thread.h"

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace handlerstest {
namespace {

using testsupport::RecordingThread;

// Prog.nxs, PROG.NXS and prog.nxs all replace one list, so the handler matches sources by name
// without regard to case; each SendBreakpoints sends only what changed since the last send.
TEST(BreakpointHandlerTest, BreakpointsOfASourceAreReplacedAndRemovalsFollowAdditions) {
    testsupport::QtApp();
    RecordingThread thread;
    std::vector<std::pair<bool, int>> sent;
    // Each SETBREAK is recorded as (set, line); the source always reaches the server upper-cased,
    // whatever case the IDE used.
    thread.answers[MESSAGE_YB_DBGSETBREAK::CODE] = [&](TMessage* m) {
        auto* b = static_cast<MESSAGE_YB_DBGSETBREAK*>(m);
        EXPECT_EQ(std::string(b->source.c_str()), "PROG.NXS");
        sent.emplace_back(b->set, b->line);
    };
    BreakpointHandler handler(nullptr);
    const auto set = [&](const char* name, std::vector<int> lines) {
        DAP::SetBreakpointsArguments arguments;
        arguments.source.name = name;
        arguments.source.path = QString("/ws/") + name;
        for (int line : lines) {
            DAP::SourceBreakpoint b;
            b.line = line;
            arguments.breakpoints.append(b);
        }
        return handler.setBreakpoints(arguments).breakpoints.size();
    };
    EXPECT_EQ(set("Prog.nxs", {10}), 1);
    EXPECT_EQ(set("PROG.NXS", {10, 20}), 2);
    // The first send adds both lines, and the handler is no longer dirty.
    handler.SendBreakpoints(&thread);
    EXPECT_EQ(sent, (std::vector<std::pair<bool, int>>{{true, 10}, {true, 20}}));
    EXPECT_FALSE(handler.IsDirty());
    sent.clear();
    EXPECT_EQ(set("prog.nxs", {20, 30}), 2);
    handler.SendBreakpoints(&thread);
    // Sent {10, 20}, now {20, 30}: 30 is added before 10 is removed, and the unchanged 20 sends
    // nothing.
    EXPECT_EQ(sent, (std::vector<std::pair<bool, int>>{{true, 30}, {false, 10}}));
    sent.clear();
    // An empty list removes every line sent before.
    EXPECT_EQ(set("Prog.nxs", {}), 0);
    handler.SendBreakpoints(&thread);
    EXPECT_EQ(sent, (std::vector<std::pair<bool, int>>{{false, 20}, {false, 30}}));
    // The upper-cased name maps to a path the IDE gave.
    EXPECT_EQ(handler.GetFileMap().value("PROG.NXS"), "/ws/Prog.nxs");
}

} // namespace
} // namespace handlerstest
