// The connection's waits end on what they wait for, not on their polling step: with every step
// lengthened to ten minutes, a session still runs through. A wait that missed its signal would
// stall its case (and fail it) instead of costing a millisecond, which no test could see.
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "remote/tconnectionsocket.h"
#include "session_fixture.h"
#include "support/long_wait_steps.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace sessiontest {
namespace {

// What the test holds of one case while it runs.
struct CaseRun {
    Session& s;
    MESSAGE_YB_DBGGETACTION* action = nullptr;
    MESSAGE_YB_DBGIDLE* idle = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> mainWaits{false};

    // Keeps every get-action and idle for the case to answer.
    void Hold() {
        s.onMessage = [this](TReceiveMessage* m) {
            m->SetHandled(true);
            if (auto* a = dynamic_cast<MESSAGE_YB_DBGGETACTION*>(m)) action = a;
            if (auto* i = dynamic_cast<MESSAGE_YB_DBGIDLE*>(m)) idle = i;
        };
    }
    bool Await(const std::function<bool()>& done) { return testsupport::PumpUntil(done); }
};

struct Case {
    const char* name;
    std::function<ConnectionScript(CaseRun&)> script;
    // Runs after the start message was queued; the session's dbgEnd must follow unless it
    // returns false.
    std::function<bool(CaseRun&)> drive;
};

TEST(WaitsTest, EveryWaitEndsOnWhatItWaitsFor) {
    testsupport::LongWaitSteps longSteps;
    const Case cases[] = {
        // The idle wait ends on the queued start message; the parked wait on the release; the
        // main thread's request goes while the connection thread is parked.
        {"a held command released from the main thread after its own request",
         [](CaseRun&) {
             return ConnectionScript()
                 .Expect(code::DbgStarted, 1)
                 .Send(testserver::DbgGetAction(1, "", "main.nx", 12, ""))
                 .ExpectBody(code::DbgStack, 1, "")
                 .Send(testserver::Answer(1, "frames"))
                 .ExpectBody(code::Return, 1, Char('3'))
                 .Send(testserver::Answer(1));
         },
         [](CaseRun& r) {
             r.Hold();
             if (!r.Await([&] { return r.action != nullptr; })) return false;
             std::unique_ptr<MESSAGE_YB_DBGSTACK> stack(SendDbgStack(&r.s.thread));
             EXPECT_NE(stack, nullptr);
             r.action->action = '3';
             r.action->ClearPending();
             return true;
         }},
        // The parked wait ends when the receivers return without keeping the command.
        {"commands nobody keeps",
         [](CaseRun&) {
             return ConnectionScript()
                 .Expect(code::DbgStarted)
                 .Send(testserver::DbgIdle(2))
                 .ExpectBody(code::Return, 2, std::string(1, '\0'))
                 .Send(testserver::DbgSetInfo(1, 5))
                 .ExpectBody(code::Return, 1, std::string(1, '\0'))
                 .Send(testserver::Answer(1));
         },
         [](CaseRun&) { return true; }},
        // Released during the main thread's exchange: the connection thread takes the turn back
        // when that exchange ends.
        {"a release while the main thread is inside its own exchange",
         [](CaseRun&) {
             return ConnectionScript()
                 .Expect(code::DbgStarted)
                 .Send(testserver::DbgGetAction(1, "", "main.nx", 5, ""))
                 .Expect(code::DbgStack, 1)
                 .Send(testserver::DbgIdle(1))
                 .ExpectBody(code::Return, 1, Char('4'))
                 .Send(testserver::Answer(1, "frames"))
                 .ExpectBody(code::Return, 1, Char('2'))
                 .Send(testserver::Answer(1));
         },
         [](CaseRun& r) {
             r.s.onMessage = [&r](TReceiveMessage* m) {
                 if (auto* a = dynamic_cast<MESSAGE_YB_DBGGETACTION*>(m)) {
                     a->SetHandled(true);
                     r.action = a;
                 } else if (auto* idle = dynamic_cast<MESSAGE_YB_DBGIDLE*>(m)) {
                     r.action->action = '2';
                     r.action->ClearPending();
                     idle->action = '4';
                     idle->ClearPending();
                 }
             };
             if (!r.Await([&] { return r.action != nullptr; })) return false;
             std::unique_ptr<MESSAGE_YB_DBGSTACK> stack(SendDbgStack(&r.s.thread));
             EXPECT_NE(stack, nullptr);
             return true;
         }},
        // The main thread waits for the turn while the connection thread receives; it gets the
        // turn when a command parks that thread.
        {"the main thread waiting for the turn",
         [](CaseRun& r) {
             return ConnectionScript()
                 .Expect(code::DbgStarted)
                 .Do([&r] {
                     r.started = true;
                     while (!r.mainWaits)
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 })
                 .Sleep(50) // so that the request below is waiting for the turn by now
                 .Send(testserver::DbgIdle(1))
                 .Expect(code::DbgStack, 1)
                 .Send(testserver::Answer(1, "frames"))
                 .ExpectBody(code::Return, 1, Char('4'))
                 .Send(testserver::Answer(1));
         },
         [](CaseRun& r) {
             r.Hold();
             // From now on the connection thread has the turn, waiting for the start's answer.
             while (!r.started)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             r.mainWaits = true;
             std::unique_ptr<MESSAGE_YB_DBGSTACK> stack(SendDbgStack(&r.s.thread));
             EXPECT_NE(stack, nullptr);
             if (!r.Await([&] { return r.idle != nullptr; })) return false;
             r.idle->action = '4';
             r.idle->ClearPending();
             return true;
         }},
        // The state leaving "connected" ends the parked wait; the command stays the receiver's.
        {"the connection closed while a command is held",
         [](CaseRun&) {
             return ConnectionScript()
                 .Expect(code::DbgStarted)
                 .Send(testserver::DbgGetAction(1, "", "lib.nx", 3, ""));
         },
         [](CaseRun& r) {
             r.Hold();
             if (!r.Await([&] { return r.action != nullptr; })) return false;
             r.s.thread.CloseConnection();
             EXPECT_NE(r.s.FinalState(), -1);
             r.action->ClearPending();
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        Session s(server);
        CaseRun run{s};
        server.Add(c.script(run));
        ASSERT_TRUE(s.Start());
        s.thread.SetSessionChannel(1);
        ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
        if (c.drive(run)) {
            EXPECT_TRUE(run.Await([&] { return s.ends == 1; }));
        }
        EXPECT_EQ(server.Verdict(10000), "");
        // The idle connection thread ends on the quit flag.
        EXPECT_TRUE(s.thread.Stop(10000));
    }
}

} // namespace
} // namespace sessiontest
