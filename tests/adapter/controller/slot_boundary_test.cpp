// What a failing reply or server message can throw never leaves the controller's slots: the
// request is answered with a failed response holding the failure's text, and a server message
// whose handling fails is left to the connection, which answers and releases it.
#include "adapter/handlers/breakpoint_handler.h"
#include "controller_fixture.h"
#include "lib_base/errors.h"
#include "lib_comm/connerror.h"
#include "remote/tvalue.h"

#include <functional>
#include <stdexcept>

namespace controllertest {
namespace {

struct Thrower {
    const char* name;
    std::function<void()> raise;
    QString text; // the failed response's message; empty: any non-empty text
};

std::vector<Thrower> Throwers() {
    return {
        {"tAssertException*", [] { AssertThrow("test", 1, "bad reply", true); }, "bad reply"},
        {"tConnnErrorException*", [] { throw new tConnnErrorException(8, "test", 2); }, ""},
        {"TRemoteException", [] { throw TRemoteException("bad value", "test", 3); },
         "bad value"},
        {"std::exception", [] { throw std::runtime_error("bad alloc"); }, "bad alloc"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
}

// Stops the program on a breakpoint at MAIN.NXS line 3.
std::unique_ptr<MESSAGE_YB_DBGGETACTION> StopAtMain(Controller& c) {
    c.Request(90, "setBreakpoints",
              {{"source", QJsonObject{{"name", "MAIN.NXS"}, {"path", "/ws/MAIN.NXS"}}},
               {"breakpoints", QJsonArray{QJsonObject{{"line", 3}}}}});
    auto action = GetAction("MAIN.NXS", 3);
    EXPECT_EQ(Controller::EventsOf(c.Server(action.get()), "stopped").size(), 1);
    return action;
}

TEST(SlotBoundaryTest, AReplyThatThrowsAnswersTheRequestWithAFailure) {
    for (const Thrower& t : Throwers()) {
        SCOPED_TRACE(t.name);
        for (const auto& [command, code] :
             {std::pair<QString, uint16_t>{"stackTrace", MESSAGE_YB_DBGSTACK::CODE},
              {"evaluate", MESSAGE_YB_DBGEVAL::CODE}}) {
            SCOPED_TRACE(command.toStdString());
            Controller c;
            auto action = StopAtMain(c);
            c.thread->answers[code] = [&](TMessage*) { t.raise(); };
            const QJsonObject args{{"threadId", 1}, {"expression", "x"}, {"frameId", 0}};
            const auto frames = c.Request(7, command, args);
            const QJsonObject response = Controller::ResponseOf(frames);
            EXPECT_EQ(response["success"], false);
            EXPECT_EQ(response["command"], command);
            EXPECT_EQ(response["request_seq"], 7);
            if (t.text.isEmpty()) {
                EXPECT_FALSE(response["message"].toString().isEmpty());
            } else {
                EXPECT_EQ(response["message"], t.text);
            }
            // The session goes on: the program is still stopped and steps on.
            c.thread->answers.clear();
            EXPECT_EQ(Controller::ResponseOf(c.Request(8, "next"))["success"], true);
            EXPECT_FALSE(action->IsPending());
            EXPECT_EQ(action->action, '3');
        }
    }
}

TEST(SlotBoundaryTest, AServerMessageWhoseHandlingThrowsIsLeftToTheConnection) {
    for (const Thrower& t : Throwers()) {
        SCOPED_TRACE(t.name);
        Controller c;
        c.Request(1, "initialize");
        c.Request(2, "setBreakpoints",
                  {{"source", QJsonObject{{"name", "MAIN.NXS"}, {"path", "/ws/MAIN.NXS"}}},
                   {"breakpoints", QJsonArray{QJsonObject{{"line", 3}}}}});
        // The breakpoints go to the server before the message is looked at, and that fails.
        c.thread->answers[MESSAGE_YB_DBGSETBREAK::CODE] = [&](TMessage*) { t.raise(); };
        auto action = GetAction("MAIN.NXS", 3);
        const auto frames = c.Server(action.get());
        EXPECT_TRUE(Controller::EventsOf(frames, "stopped").isEmpty());
        EXPECT_FALSE(action->IsHandled()) << "the connection answers it with its empty fields";
        EXPECT_TRUE(action->IsPending());
        // Nothing is held: a step has nothing to release, and says so.
        const auto next = c.Request(3, "next");
        EXPECT_EQ(Controller::ResponseOf(next)["success"], false);
        EXPECT_EQ(action->action, '\0');
    }
}

// The exception report is read without trusting its count or its texts.
TEST(SlotBoundaryTest, AHostileExceptionReportIsNotifiedWithWhatItHolds) {
    Controller c;
    c.Request(1, "initialize");
    MESSAGE_YB_DBGEXCEPTION report(1);
    report.details.Clear();
    report.details.WriteYBInt(0, -1);
    // A huge count, then one line whose texts have no terminator.
    report.details.WriteYBString("Division by zero", -1);
    report.details.WriteYBInt(0x7fffffff, -1);
    report.details.WriteYBInt(12, -1);
    report.details.Write("U_X", 3, -1);
    report.details.Rewind();
    const auto frames = c.Server(&report);
    const auto logs = Controller::EventsOf(frames, "ZEK/log");
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_TRUE(logs[0]["body"].toObject()["message"].toString().startsWith(
        "Division by zero\n"));
}

} // namespace
} // namespace controllertest
