// The server event delegate against the test server: its own connection thread, the controller's
// decisions on the server's messages without anything shown to the IDE, its source lookup, the
// clean-up connection and the end of the session's connection.
#include "adapter/controller/debug_server_delegate.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "controller_fixture.h"
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "remote/tconnectionsocket.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wire_body.h"

#include <QDir>
#include <utility>
#include <vector>

namespace controllertest {
namespace {

using testserver::ConnectionScript;
namespace code = testserver::code;
using testsupport::PumpUntil;

// As the controller would wire it: its connection's end is the session's end, and a stop is not
// shown.
DebugServerDelegate::Callbacks EndsTheSession(Controller& c) {
    DebugServerDelegate::Callbacks callbacks;
    callbacks.ended = [&c] { c.protocol->debuggerFinish(); };
    return callbacks;
}

// The delegate's thread connected to the server and inside the start message's exchange.
void StartSession(DebugServerDelegate& delegate, uint16_t port) {
    TDebuggerThread* thread = delegate.Thread();
    thread->SetServer(QStringLiteral("127.0.0.1"), port, false);
    thread->start();
    ASSERT_TRUE(PumpUntil([&] { return thread->GetState() >= TDebuggerThread::STATE_CONNECTED; }));
    ASSERT_EQ(thread->GetState(), TDebuggerThread::STATE_CONNECTED);
    ASSERT_NE(SendDbgStarted(thread, false, false), nullptr);
}

TEST(DebugServerDelegateTest, AnswersTheServerAsTheControllerWouldAndShowsTheIdeNothing) {
    ConnectionScript session;
    session.Expect(code::DbgStarted)
        .Send(testserver::DbgSetInfo(3, 12))
        .ExpectBody(code::Return, 3, testserver::BodyWriter().Bool(true).Bytes())
        .Send(testserver::DbgIdle(3))
        .Expect(code::Return, 3)
        .Send(testserver::DbgGetAction(3, "", "KQLIB240.NXS", 1, ""))
        .ExpectBody(code::Return, 3, "4")
        // A source nowhere in the workspace, with ignore-files: the last action, none yet.
        .Send(testserver::DbgGetAction(3, "", "NOWHERE.NXS", 2, ""))
        .ExpectBody(code::Return, 3, std::string(1, '\0'))
        // An exception report ends nothing: the connection answers it.
        .Send(testserver::DbgException(
            3, testserver::BodyWriter().I32(0).Str("Divis\xe3o por zero").I32(0).Bytes()))
        .Expect(code::Return, 3)
        // A source of the workspace: held, its stop not shown.
        .Send(testserver::DbgGetAction(3, "", "MAIN.NXS", 3, ""))
        .Expect(code::DbgDisconnect, 3)
        .ExpectClosed();
    // The clean-up comes on a connection of its own.
    ConnectionScript cleanup;
    cleanup.ExpectBody(code::DbgCleanup, 1, testserver::BodyWriter().I32(10).Str("12").Bytes())
        .Send(testserver::Answer(1))
        .Expect(code::DbgDisconnect, 1)
        .ExpectClosed();
    testserver::TestServer server;
    server.Add(session);
    server.Add(cleanup);

    testsupport::TempDir ws;
    QDir().mkpath(QString::fromStdString(ws.File("sub")));
    testsupport::WriteFile(ws.File("sub/MAIN.NXS"), "");

    Controller c;
    // The stop reaches its creator alone, through the callback.
    std::vector<std::pair<QString, int>> stops;
    DebugServerDelegate::Callbacks callbacks = EndsTheSession(c);
    callbacks.stopped = [&](const DAP::Events::StoppedEvent& event) {
        stops.emplace_back(event.body.reason, event.body.threadId);
    };
    auto frames = c.Capture([&] {
        DebugServerDelegate delegate(callbacks, c.protocol->Breakpoints());
        delegate.SetConfigurationDone(true);
        delegate.SetIgnoreFiles(true);
        delegate.SetWorkspaceFolders({QString::fromStdString(ws.Path())});
        StartSession(delegate, server.Port());
        ASSERT_TRUE(PumpUntil([&] {
            MESSAGE_YB_DBGGETACTION* held = delegate.PendingGetAction();
            return held != nullptr && held->source == "MAIN.NXS";
        }));
        EXPECT_TRUE(delegate.IsStarted());
        EXPECT_EQ(delegate.SessionValue(), 12u);
        EXPECT_EQ(delegate.Thread()->GetSessionChannel(), 3);
        delegate.CleanupServer();
        delegate.Finish();
        EXPECT_TRUE(delegate.Thread()->isFinished());
    });
    EXPECT_EQ(server.Verdict(), "");
    // No stop, no exception and no end reached the IDE.
    EXPECT_TRUE(frames.isEmpty());
    EXPECT_EQ(stops, (std::vector<std::pair<QString, int>>{{QStringLiteral("step"), 1}}));
}

// A command held when the session quits is left unanswered: after the quit nothing more goes to
// the server, not even the acknowledgement of a command that nobody handled.
TEST(DebugServerDelegateTest, ACommandHeldAtTheQuitIsNotAcknowledged) {
    ConnectionScript session;
    session.Expect(code::DbgStarted)
        .Send(testserver::DbgSetInfo(3, 12))
        .Expect(code::Return, 3)
        .Send(testserver::DbgGetAction(3, "", "MAIN.NXS", 3, ""))
        .ExpectClosed();
    testserver::TestServer server;
    server.Add(session);

    testsupport::TempDir ws;
    testsupport::WriteFile(ws.File("MAIN.NXS"), "");
    Controller c;
    c.Capture([&] {
        DebugServerDelegate delegate(EndsTheSession(c), c.protocol->Breakpoints());
        delegate.SetConfigurationDone(true);
        delegate.SetWorkspaceFolders({QString::fromStdString(ws.Path())});
        StartSession(delegate, server.Port());
        ASSERT_TRUE(PumpUntil([&] { return delegate.PendingGetAction() != nullptr; }));
        // The parked thread sees the quit at once; the socket stays open a while longer, so an
        // acknowledgement would reach the server.
        delegate.Thread()->GetConnection()->SetQuit(true);
        PumpUntil([] { return false; }, 300);
        EXPECT_TRUE(delegate.Thread()->Stop(5000));
    });
    EXPECT_EQ(server.Verdict(), "");
}

TEST(DebugServerDelegateTest, LooksSourcesUpInTheBreakpointMapTheWorkspaceOrTheCache) {
    testsupport::TempDir ws;
    QDir().mkpath(QString::fromStdString(ws.File("a/b")));
    testsupport::WriteFile(ws.File("a/b/Init.nxs"), "");
    const QString found = QString::fromStdString(ws.File("a/b/Init.nxs"));
    Controller c;
    BreakpointHandler* breakpoints = c.protocol->Breakpoints();
    {
        DebugServerDelegate delegate(EndsTheSession(c), breakpoints);
        delegate.SetWorkspaceFolders(
            {QStringLiteral("/no/such/folder"), QString::fromStdString(ws.Path())});
        EXPECT_EQ(delegate.FindSource(QStringLiteral("INIT.NXS")), found);
        // Found once, it is the breakpoint handler's from then on.
        EXPECT_EQ(breakpoints->GetFileMap().value(QStringLiteral("INIT.NXS")), found);
        EXPECT_EQ(delegate.FindSource(QStringLiteral("GONE.NXS")), QStringLiteral("GONE.NXS"));
        // A name searched in vain is not searched again, even once the file is there.
        testsupport::WriteFile(ws.File("GONE.NXS"), "");
        EXPECT_EQ(delegate.FindSource(QStringLiteral("GONE.NXS")), QStringLiteral("GONE.NXS"));
    }
    {
        DebugServerDelegate delegate(EndsTheSession(c), breakpoints);
        delegate.SetWorkspaceFolders({QString::fromStdString(ws.Path())});
        delegate.SetWorkspaceCache({{QStringLiteral("X.NXS"), QStringLiteral("/cached/x.nxs")}});
        EXPECT_EQ(delegate.FindSource(QStringLiteral("x.nxs")), QStringLiteral("/cached/x.nxs"));
        // In cache mode the folders are not walked.
        EXPECT_EQ(delegate.FindSource(QStringLiteral("GONE.NXS")), QStringLiteral("GONE.NXS"));
        EXPECT_EQ(delegate.FindSource(QStringLiteral("init.nxs")), found);
    }
}

} // namespace
} // namespace controllertest
