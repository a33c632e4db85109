// The controller's own waits in a real session: the launch waits for the connection thread's state
// and for the session information, and ending the program waits for its answer to leave. With
// every polling step lengthened to ten minutes the session must still run through, so each of
// those waits (and the connection's) ends on what it waits for.
#include "controller_fixture.h"
#include "lib_comm_toolchains/security_manager.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "support/long_wait_steps.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <thread>

namespace controllertest {
namespace {

using testserver::ConnectionScript;
namespace code = testserver::code;

TEST(ControllerWaitsTest, ASessionRunsThroughWithoutWaitingOutAnyStep) {
    testsupport::QtApp();
    testsupport::TempDir home;
    testsupport::ScopedEnv homeEnv("HOME", home.Path());
    InitSecurityManager();

    // The idle comes once the breakpoint is set, so that it goes to the server first.
    std::atomic<bool> breakpointSet{false};
    ConnectionScript script;
    script.Expect(code::DbgStarted)
        .Send(testserver::DbgSetInfo(3, 12))
        .Expect(code::Return, 3)
        .Do([&] {
            while (!breakpointSet)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        })
        .Send(testserver::DbgIdle(3))
        .Expect(code::DbgSetBreak, 3)
        .Send(testserver::Answer(3))
        .Expect(code::Return, 3)
        .Send(testserver::DbgGetAction(3, "", "MAIN.NXS", 1, ""))
        .ExpectBody(code::Return, 3, "1")
        .Expect(code::DbgDisconnect, 3)
        .ExpectClosed();
    testserver::TestServer server;
    server.Add(script);

    std::string serverInfo, loginInfo, token;
    SecurityManager* security = GetSecurityManager();
    security->EncodeServerInfo("srv", 1, "127.0.0.1", server.Port(), false, "7.00.170117A",
                               serverInfo);
    security->EncodeLoginInfo("u", "m", "", loginInfo);
    security->MakeConnectionToken(serverInfo, loginInfo, 0, false, token);
    // The client program: it lives as long as the test process.
    const QString client = QString::fromStdString(home.File("ravlen.sh"));
    QFile file(client);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nwhile kill -0 \"$PPID\" 2>/dev/null; do sleep 0.1; done\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    testsupport::LongWaitSteps longSteps;
    Controller c(new TDebuggerThread());
    EXPECT_EQ(
        Controller::ResponseOf(c.Request(1, "initialize", {{"adapterID", "nexal"}}))["success"],
        true);
    const auto launch = c.Request(2, "launch",
                                  {{"program", "MAIN"},
                                   {"ravlenBin", client},
                                   {"token", QString::fromStdString(token)},
                                   {"ignoreFiles", false}});
    ASSERT_EQ(Controller::ResponseOf(launch)["success"], true) << "the launch did not connect";
    c.Request(3, "setBreakpoints",
              {{"source", QJsonObject{{"name", "MAIN.NXS"}, {"path", "/w/MAIN.NXS"}}},
               {"breakpoints", QJsonArray{QJsonObject{{"line", 1}}}}});
    breakpointSet = true;
    // The stop comes after configurationDone's response, through the event loop.
    const std::size_t from = c.Written().size();
    c.Feed(4, "configurationDone");
    testsupport::PumpUntil([&] { return c.Written().find("stopped", from) != std::string::npos; });
    const auto configured = Frames(c.Written().substr(from));
    EXPECT_EQ(Controller::ResponseOf(configured)["success"], true);
    ASSERT_EQ(Controller::EventsOf(configured, "stopped").size(), 1) << server.Verdict(1000);
    const auto end = c.Request(5, "disconnect", {{"terminateDebuggee", true}});
    EXPECT_EQ(Controller::ResponseOf(end)["success"], true);
    EXPECT_EQ(server.Verdict(10000), "");
}

} // namespace
} // namespace controllertest
