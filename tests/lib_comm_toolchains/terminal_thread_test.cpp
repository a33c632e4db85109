// The connection thread against the test server: how each run ends, the start message's long
// exchange, stopping without termination, and the keep-alive.
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "remote/connection_cut.h"
#include "remote/tconnectionsocket.h"
#include "session_fixture.h"
#include "support/scoped_env.h"
#include "support/tcp_peer.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/tls_trust.h"

#include <atomic>
#include <chrono>
#include <functional>

#include <sys/socket.h>

namespace sessiontest {
namespace {

TEST(DebuggerThreadTest, EachWayARunEndsHasItsState) {
    struct Case {
        const char* name;
        std::function<void(TestServer&)> script;
        bool start; // queue the start message once connected
        int state;
    };
    const Case cases[] = {
        {"refused", [](TestServer& s) { s.Add(ConnectionScript(HelloAnswer::Refuse(3))); }, false,
         TDebuggerThread::STATE_ERROR},
        {"no answer to the hello",
         [](TestServer& s) {
             // The second: whether the server that hung up speaks TLS (it does not).
             s.Add(ConnectionScript(HelloAnswer::Silent()));
             s.Add(ConnectionScript(HelloAnswer::Silent()));
         },
         false, TDebuggerThread::STATE_ERROR},
        {"server closes during the run",
         [](TestServer& s) { s.Add(ConnectionScript().Expect(code::DbgStarted).Close()); }, true,
         TDebuggerThread::STATE_ERROR},
        {"server quits during the run",
         [](TestServer& s) {
             // The quit is not acknowledged.
             s.Add(ConnectionScript()
                       .Expect(code::DbgStarted)
                       .Send(testserver::Quit(1))
                       .ExpectQuiet(300));
         },
         true, TDebuggerThread::STATE_QUIT},
        {"broken body",
         [](TestServer& s) {
             // A get-action cut after its first text fails the body read: a normal end.
             s.Add(ConnectionScript()
                       .Expect(code::DbgStarted)
                       .Send(Record{1, code::DbgGetAction, std::string("\0", 1)}));
         },
         true, TDebuggerThread::STATE_ENDED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        c.script(server);
        Session s(server);
        s.thread.start();
        if (c.start) {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return s.thread.GetState() == 2; }));
            ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
        }
        EXPECT_EQ(s.FinalState(), c.state);
        EXPECT_EQ(server.Verdict(), "");
    }
}

TEST(DebuggerThreadTest, ANoServerRunEndsWithoutAnError) {
    uint16_t closed = 0;
    {
        TestServer gone;
        closed = gone.Port();
    }
    for (auto [address, port] :
         {std::pair<const char*, int>{"127.0.0.1", closed}, {"", 5000}, {"127.0.0.1", 0}}) {
        Session s(address, port);
        s.thread.start();
        EXPECT_EQ(s.FinalState(), TDebuggerThread::STATE_ENDED) << address << ":" << port;
    }
}

TEST(DebuggerThreadTest, TheStartMessageWaitsForTheWholeRunThenDbgEnd) {
    TestServer server;
    server.Add(ConnectionScript()
                   .ExpectBody(code::DbgStarted, 1, BodyWriter().Bool(false).Bool(true).Bytes())
                   .ExpectQuiet(200)
                   .Send(testserver::Answer(1, "run over")));
    Session s(server);
    ASSERT_TRUE(s.Start());
    ASSERT_NE(SendDbgStarted(&s.thread, false, true), nullptr);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return s.ends == 1; }));
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_EQ(s.thread.GetState(), TDebuggerThread::STATE_CONNECTED);

    // Idle again: the quit flag ends the loop at once, in state 4.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.thread.Stop(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(s.thread.GetState(), TDebuggerThread::STATE_ENDED);
}

// A thread blocked in a receive ends promptly when stopped: its socket is shut down, never the
// thread terminated.
TEST(DebuggerThreadTest, StopEndsAThreadWaitingForTheServer) {
    TestServer server;
    server.Add(ConnectionScript().Expect(code::DbgStarted));
    Session s(server);
    ASSERT_TRUE(s.Start());
    ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
    EXPECT_EQ(server.Verdict(), "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.thread.Stop(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(s.thread.isFinished());
}

// Stop reaches a run that has no connection to shut down yet: one that has only just started, and
// one inside a handshake whose server took the hello and says nothing (each receive of the
// answer would wait two minutes). Both end at once, in state 4.
TEST(DebuggerThreadTest, StopEndsARunBeforeItsConnectionIsMade) {
    for (const bool inHandshake : {false, true}) {
        SCOPED_TRACE(inHandshake ? "in the handshake" : "just started");
        testsupport::TcpPeer peer;
        std::atomic<bool> helloRead{false};
        if (inHandshake) {
            peer.Serve([&](int fd) {
                helloRead = testsupport::TcpPeer::ReadExactly(fd, 134).size() == 134;
                char byte;
                while (::recv(fd, &byte, 1, 0) > 0) {
                }
            });
        }
        Session s("127.0.0.1", peer.Port());
        s.thread.start();
        if (inHandshake) {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return helloRead.load(); }));
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(s.thread.Stop(3000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(s.thread.GetState(), TDebuggerThread::STATE_ENDED);
    }
}

// A run that makes no connection says why, within the bounds it was given, for the launch's
// failure text.
TEST(DebuggerThreadTest, ARunThatMakesNoConnectionKeepsItsWords) {
    testsupport::ScopedEnv language("LANGUAGE", std::string("en"));
    struct Case {
        const char* name;
        std::function<uint16_t(TestServer&, testsupport::TcpPeer&)> peer;
        int state;
        const char* cause; // what follows "127.0.0.1:PORT"
    };
    const Case cases[] = {
        {"a closed port",
         [](TestServer&, testsupport::TcpPeer&) { return testsupport::ClosedLoopbackPort(); },
         TDebuggerThread::STATE_ENDED, ": connection refused"},
        {"a refusal",
         [](TestServer& s, testsupport::TcpPeer&) {
             s.Add(ConnectionScript(HelloAnswer::Refuse(3)));
             return s.Port();
         },
         TDebuggerThread::STATE_ERROR,
         " refused the debugger: Communication error: Incompatible versions"},
        {"a listener that never answers",
         [](TestServer&, testsupport::TcpPeer& p) { return p.Port(); },
         TDebuggerThread::STATE_ERROR,
         " accepted the connection but sent nothing in 1 s: is this a Valdane server?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        testsupport::TcpPeer peer;
        const uint16_t port = c.peer(server, peer);
        Session s("127.0.0.1", port);
        WaitBounds bounds;
        bounds.connectSeconds = 1;
        bounds.answerSeconds = 1;
        s.thread.SetBounds(bounds);
        const auto start = std::chrono::steady_clock::now();
        s.thread.start();
        EXPECT_EQ(s.FinalState(), c.state);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(s.thread.LastConnectFailure().sentence,
                  "127.0.0.1:" + std::to_string(port) + c.cause);
    }
}

// Cutting every connection of the process ends a run still waiting for the server's answer, as
// the end of the adapter's input does, however long its bounds.
TEST(DebuggerThreadTest, CuttingTheConnectionsEndsAConnectingRunAtOnce) {
    testsupport::TcpPeer peer;
    std::atomic<bool> helloRead{false};
    peer.Serve([&](int fd) {
        helloRead = testsupport::TcpPeer::ReadExactly(fd, 134).size() == 134;
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
    });
    Session s("127.0.0.1", peer.Port());
    WaitBounds bounds;
    bounds.connectSeconds = 60;
    bounds.answerSeconds = 60;
    s.thread.SetBounds(bounds);
    s.thread.start();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return helloRead.load(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(remote::CutAllConnections(), 1);
    EXPECT_GT(s.FinalState(2000), TDebuggerThread::STATE_CONNECTED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(s.thread.LastConnectFailure().sentence.find("the connection was given up"),
              std::string::npos)
        << s.thread.LastConnectFailure().sentence;
}

TEST(DebuggerThreadTest, TheKeepAliveAcceptsOkInAnyCaseAndEndsOnAnythingElse) {
    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(code::PulseServer, 1)
                   .Send(testserver::Answer(1, BodyWriter().Str("ok").Bytes()))
                   .Expect(code::PulseServer, 1)
                   .Send(testserver::Answer(1, BodyWriter().Str("busy").Bytes())));
    Session s(server);
    // An interval of 0 pulses on every idle pass.
    s.thread.SetKeepAlive(true, 0);
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.FinalState(), TDebuggerThread::STATE_ERROR);
    EXPECT_EQ(server.Verdict(), "");
}

TEST(DebuggerThreadTest, ASecureRunSpeaksTls) {
    testsupport::TempDir dir;
    const testsupport::TestPki pki(dir.Path());
    testsupport::TlsTrust trust(pki.caCert);
    TestServer::Options o;
    o.certFile = pki.serverCert;
    o.keyFile = pki.serverKey;
    TestServer server(o);
    server.Add(ConnectionScript().Expect(code::DbgStack).Send(testserver::Answer(0, "over tls")));
    Session s("127.0.0.1", server.TlsPort());
    s.thread.SetServer("127.0.0.1", server.TlsPort(), true);
    ASSERT_TRUE(s.Start());
    std::unique_ptr<MESSAGE_YB_DBGSTACK> stack(SendDbgStack(&s.thread));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(StreamText(stack->stack), "over tls");
    EXPECT_TRUE(s.thread.Stop(5000));
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_TRUE(server.Connections()[0].tls);
}

TEST(DebuggerThreadTest, AMainThreadSendToAClosedServerFailsWithState6) {
    TestServer server;
    server.Add(ConnectionScript().Close());
    Session s(server);
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_EQ(SendDbgStack(&s.thread), nullptr);
    EXPECT_EQ(s.thread.GetState(), TDebuggerThread::STATE_ERROR);
}

} // namespace
} // namespace sessiontest
