// The dispatch of the server's commands: what the receivers see, what is answered and when, and
// the hand-over of a held command between the connection thread and the main thread.
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "platform/log.h"
#include "remote/tconnectionsocket.h"
#include "session_fixture.h"
#include "support/temp_dir.h"

#include <QThread>
#include <atomic>
#include <set>

namespace sessiontest {
namespace {

// The controller's part, played by the test: the session information is answered at once, a
// get-action is kept until the test answers it.
TEST(DispatchTest, AHeldCommandIsAnsweredFromTheMainThreadWhichMeanwhileSendsItsOwnRequest) {
    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(code::DbgStarted, 1)
                   .Send(testserver::DbgSetInfo(1, 77))
                   .ExpectBody(code::Return, 1, BodyWriter().Bool(true).Bytes())
                   .Send(testserver::DbgGetAction(3, "", "main.nx", 12, ""))
                   .ExpectBody(code::DbgStack, 3, "")
                   .Send(testserver::Answer(3, "frames"))
                   .ExpectBody(code::Return, 3, Char('3'))
                   .Send(testserver::Answer(1)));
    Session s(server);
    MESSAGE_YB_DBGGETACTION* held = nullptr;
    uint32_t handle = 0;
    s.onMessage = [&](TReceiveMessage* m) {
        if (auto* info = dynamic_cast<MESSAGE_YB_DBGSETINFO*>(m)) {
            handle = info->handle;
            s.thread.SetSessionChannel(3);
            info->accepted = true;
            info->ClearPending();
        } else if (auto* action = dynamic_cast<MESSAGE_YB_DBGGETACTION*>(m)) {
            action->SetHandled(true);
            held = action;
        }
    };
    ASSERT_TRUE(s.Start());
    ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return held != nullptr; }));
    EXPECT_EQ(handle, 77u);
    EXPECT_STREQ(held->source.c_str(), "main.nx");
    EXPECT_EQ(held->line, 12);

    // The connection thread is parked on the get-action: the main thread has the connection.
    MESSAGE_YB_DBGSTACK* stack = SendDbgStack(&s.thread);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(StreamText(stack->stack), "frames");
    delete stack;

    held->action = '3';
    held->ClearPending();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return s.ends == 1; }));
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_EQ(s.thread.GetState(), TDebuggerThread::STATE_CONNECTED);
}

// The held command is released while the main thread is inside its own exchange (by a receiver
// it calls directly): the connection thread sends the answer only once the main thread has read
// its own, never in the middle of that exchange.
TEST(DispatchTest, AReleasedCommandWaitsForTheOtherThreadsExchangeToEnd) {
    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(code::DbgStarted, 1)
                   .Send(testserver::DbgGetAction(1, "", "main.nx", 5, ""))
                   .Expect(code::DbgStack, 1)
                   .Send(testserver::DbgIdle(1))
                   .ExpectBody(code::Return, 1, Char('4'))
                   .ExpectQuiet(200)
                   .Send(testserver::Answer(1, "frames"))
                   .ExpectBody(code::Return, 1, Char('2'))
                   .Send(testserver::Answer(1)));
    Session s(server);
    MESSAGE_YB_DBGGETACTION* held = nullptr;
    s.onMessage = [&](TReceiveMessage* m) {
        if (auto* action = dynamic_cast<MESSAGE_YB_DBGGETACTION*>(m)) {
            action->SetHandled(true);
            held = action;
        } else if (auto* idle = dynamic_cast<MESSAGE_YB_DBGIDLE*>(m)) {
            held->action = '2';
            held->ClearPending();
            idle->action = '4';
            idle->ClearPending();
        }
    };
    ASSERT_TRUE(s.Start());
    s.thread.SetSessionChannel(1);
    ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return held != nullptr; }));
    std::unique_ptr<MESSAGE_YB_DBGSTACK> stack(SendDbgStack(&s.thread));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(StreamText(stack->stack), "frames");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return s.ends == 1; }));
    EXPECT_EQ(server.Verdict(), "");
}

// Commands nobody keeps are answered with their empty fields, and the log says so; commands
// without an answer, and codes the catalogue does not know, are acknowledged with their pack.
TEST(DispatchTest, WhatNobodyHandlesIsAnsweredEmptyOrAcknowledged) {
    testsupport::TempDir dir;
    const std::string log = dir.File("run.log");
    nexlog::Reset();
    ASSERT_TRUE(nexlog::AddFile(log.c_str(), true, nexlog::Verbosity_9));

    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(code::DbgStarted)
                   .Send(testserver::DbgIdle(2))
                   .ExpectBody(code::Return, 2, std::string(1, '\0'))
                   .Send(testserver::DbgSetInfo(1, 5))
                   .ExpectBody(code::Return, 1, std::string(1, '\0'))
                   // RAS_DOESENTRYEXIST: answered with its Int32
                   .Send(Record{4, 0x8243, BodyWriter().Str("entry").Bytes()})
                   .ExpectBody(code::Return, 4, BodyWriter().I32(0).Bytes())
                   .Send(Record{5, 0x00B6, ""}) // REFRESH: no answer
                   .Expect(code::Ack, 5)
                   .Send(Record{6, 0x3FF0, "?"}) // no such command
                   .Expect(code::Ack, 6)
                   .Send(testserver::Answer(1)));
    Session s(server);
    std::vector<uint16_t> seen;
    s.onMessage = [&](TReceiveMessage* m) { seen.push_back(m->GetCode()); };
    ASSERT_TRUE(s.Start());
    ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return s.ends == 1; }));
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_EQ(seen, (std::vector<uint16_t>{0x8050, 0x8151, 0x8243, 0x00B6}));
    const std::string text = testsupport::ReadFile(log);
    nexlog::Reset();
    EXPECT_NE(text.find("Server message YB_DBGIDLE | BIT_COMMIT on channel 2 was not handled"),
              std::string::npos)
        << text;
}

// Each modal command takes a reply slot; answered, it gives it back, so the connection outlives
// far more than the 128 slots there are.
TEST(DispatchTest, ModalCommandsGiveTheirReplySlotsBack) {
    const int count = TConnection::REPLY_SLOTS + 20;
    TestServer server;
    ConnectionScript script;
    script.Expect(code::DbgStarted);
    for (int i = 0; i < count; ++i) {
        script.Send(Record{1, 0x809C, BodyWriter().Str("title").Str("text").I32(i).Bytes()})
            .ExpectBody(code::Return, 1, BodyWriter().I32(0).Bytes());
    }
    script
        .Send(Record{1, 0x8062, ""}) // FORMACTIVATE: modal, answered bare
        .ExpectBody(code::Return, 1, "")
        .Send(testserver::Answer(1));
    server.Add(script);
    Session s(server);
    std::set<ReplySlot*> slotsUsed;
    s.onMessage = [&](TReceiveMessage* m) {
        slotsUsed.insert(m->GetReplySlot());
        EXPECT_TRUE(m->IsReplySlotBusy());
        EXPECT_EQ(m->IsModal(), m->GetCode() == 0x8062);
    };
    ASSERT_TRUE(s.Start());
    ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return s.ends == 1; }, 30000));
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_EQ(s.received, count + 1);
    EXPECT_EQ(slotsUsed.size(), 1u) << "one command at a time, so always the first slot";
}

TEST(DispatchTest, ReplySlotsRunOutAfter128AtOnce) {
    TConnectionSocket c(1, nullptr);
    std::set<ReplySlot*> taken;
    for (int i = 0; i < TConnection::REPLY_SLOTS; ++i)
        taken.insert(c.AllocReplySlot());
    EXPECT_EQ(taken.size(), size_t(TConnection::REPLY_SLOTS));
    EXPECT_EQ(taken.count(nullptr), 0u);
    EXPECT_EQ(c.AllocReplySlot(), nullptr);
    ReplySlot* some = *std::next(taken.begin(), 40);
    TConnection::FreeReplySlot(some);
    EXPECT_EQ(c.AllocReplySlot(), some);
}

class FakeFileHandler : public TFileMessageHandler {
public:
    bool HandleFileMessage(TReceiveMessage* m) override {
        auto* exists = dynamic_cast<MESSAGE_YB_FILEEXISTS*>(m);
        if (exists == nullptr) return false;
        paths.push_back(exists->path.c_str());
        exists->exists = true;
        return true;
    }
    std::vector<std::string> paths;
};

TEST(DispatchTest, FileCommandsAndTheFlushAreAnsweredAtOnceAndNeverReachTheReceivers) {
    TestServer server;
    std::atomic<bool> installed{false};
    server.Add(ConnectionScript()
                   .Do([&] {
                       while (!installed)
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   })
                   .Expect(code::DbgStarted)
                   .Send(testserver::FileExists(7, "c:\\a.prw", true))
                   .ExpectBody(code::Return, 7, BodyWriter().Bool(true).Bytes())
                   .Send(Record{8, 0x0485, ""})
                   .ExpectBody(code::Return, 8, "")
                   .Send(testserver::Answer(1)));
    Session s(server);
    FakeFileHandler files;
    ASSERT_TRUE(s.Start());
    s.thread.GetConnection()->SetFileHandler(&files);
    installed = true;
    ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return s.ends == 1; }));
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_EQ(files.paths, std::vector<std::string>{"c:\\a.prw"});
    EXPECT_EQ(s.received, 0);
}

// While the main thread waits for its own answer it receives the server's other messages itself
// and hands them to the receivers at once.
TEST(DispatchTest, AWaitingSenderDispatchesWhatArrivesBeforeItsAnswer) {
    TestServer server;
    server.Add(ConnectionScript()
                   .ExpectBody(code::DbgEval, 9, BodyWriter().Str("y").Bytes())
                   .Send(testserver::DbgIdle(9))
                   .ExpectBody(code::Return, 9, Char('4'))
                   .Send(Record{9, 0x00B6, ""})
                   .Expect(code::Ack, 9)
                   .Send(testserver::Answer(9, BodyWriter().Char('C').Str("hi").Bytes())));
    Session s(server);
    const QThread* mainThread = QThread::currentThread();
    std::vector<bool> onMain;
    s.onMessage = [&](TReceiveMessage* m) {
        onMain.push_back(QThread::currentThread() == mainThread);
        if (auto* idle = dynamic_cast<MESSAGE_YB_DBGIDLE*>(m)) {
            idle->action = '4';
            idle->ClearPending();
        }
    };
    ASSERT_TRUE(s.Start());
    s.thread.SetSessionChannel(9);
    MESSAGE_YB_DBGEVAL* eval = SendDbgEval(&s.thread, "y");
    ASSERT_NE(eval, nullptr);
    EXPECT_EQ(eval->type, 'C');
    EXPECT_STREQ(eval->value.c_str(), "hi");
    delete eval;
    EXPECT_EQ(onMain, (std::vector<bool>{true, true})) << "both delivered during the send";
    EXPECT_EQ(server.Verdict(), "");
}

// Starts the session, every server command kept unanswered (the last get-action in held), and
// sends the start message; whether both went well.
bool StartKeepingCommands(Session& s, MESSAGE_YB_DBGGETACTION*& held) {
    s.onMessage = [&held](TReceiveMessage* m) {
        m->SetHandled(true);
        held = dynamic_cast<MESSAGE_YB_DBGGETACTION*>(m);
    };
    return s.Start() && SendDbgStarted(&s.thread, false, false) != nullptr;
}

// Closing the connection from the main thread while the connection thread is parked on a kept
// command: the thread ends, and the command stays valid for the receiver that kept it.
TEST(DispatchTest, ClosingWhileACommandIsHeldLeavesItValid) {
    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(code::DbgStarted)
                   .Send(testserver::DbgGetAction(1, "", "lib.nx", 3, "")));
    Session s(server);
    MESSAGE_YB_DBGGETACTION* held = nullptr;
    ASSERT_TRUE(StartKeepingCommands(s, held));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return held != nullptr; }));
    s.thread.CloseConnection();
    EXPECT_NE(s.FinalState(), -1);
    EXPECT_EQ(SendDbgStack(&s.thread), nullptr) << "a send after the close fails";
    EXPECT_EQ(held->line, 3);
    held->action = '1';
    held->ClearPending();
    EXPECT_EQ(server.Verdict(), "");
}

// The farewell of a session that ends its program reaches the server before the close, however
// the connection is used at that moment: after the answer to a held get-action (from the thread
// that sends that answer), while the program runs (from the thread inside the long exchange), or
// at once when the held command stays unanswered (the main thread has the connection).
TEST(DispatchTest, TheFarewellGoesOutBeforeTheCloseWhateverHoldsTheConnection) {
    struct Case {
        const char* name;
        bool stop;    // the server sends a get-action, which the test holds
        bool release; // and then answers with '1'
        bool closed;  // the server closes first: nothing more is sent
    };
    const Case cases[] = {
        {"a get-action answered with 1", true, true, false},
        {"a get-action left held", true, false, false},
        {"the program running", false, false, false},
        {"a server that has closed", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        ConnectionScript script;
        script.Expect(code::DbgStarted, 1);
        if (c.stop) script.Send(testserver::DbgGetAction(3, "", "main.nx", 12, ""));
        if (c.release) script.ExpectBody(code::Return, 3, Char('1'));
        if (c.closed) {
            script.Close();
        } else {
            script.Expect(code::DbgDisconnect, 3).ExpectClosed();
        }
        server.Add(script);
        Session s(server);
        MESSAGE_YB_DBGGETACTION* held = nullptr;
        ASSERT_TRUE(StartKeepingCommands(s, held));
        TConnectionSocket* connection = s.thread.GetConnection();
        if (c.stop) {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return held != nullptr; }));
        }
        if (c.closed) {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return connection->PeerClosed(); }));
        }
        if (c.release) {
            const uint64_t replies = connection->RepliesSent();
            held->action = '1';
            held->ClearPending();
            ASSERT_TRUE(
                testsupport::PumpUntil([&] { return connection->RepliesSent() != replies; }));
        }
        connection->Farewell(3);
        EXPECT_TRUE(testsupport::PumpUntil([&] { return connection->FarewellDone(); }, 2000));
        s.thread.CloseConnection();
        EXPECT_TRUE(s.thread.Stop(5000));
        if (held != nullptr && !c.release) held->ClearPending();
        EXPECT_EQ(server.Verdict(), "");
    }
}

} // namespace
} // namespace sessiontest
