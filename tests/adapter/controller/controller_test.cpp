// The controller's answers to every command of its dispatch table, in process.
#include "adapter/controller/client_command.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "controller_fixture.h"

#include <QTextCodec>
#include <limits>

namespace controllertest {
namespace {

using testsupport::RecordingThread;

// The capabilities claim what works and nothing else; the initialized event follows the
// response, both numbered by the one writer from 1.
TEST(ControllerTest, InitializeAnswersTheCapabilitiesThenInitialized) {
    Controller c;
    const auto frames = c.Request(41, "initialize", {{"adapterID", "nexal"}});
    ASSERT_EQ(frames.size(), 2);
    const QJsonObject& response = frames[0];
    EXPECT_EQ(response["command"], "initialize");
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["seq"], 1);
    EXPECT_EQ(response["request_seq"], 41);
    EXPECT_FALSE(response.contains("message"));
    const QJsonObject expected{
        {"supportsConfigurationDoneRequest", true},
        {"supportsFunctionBreakpoints", false},
        {"supportsConditionalBreakpoints", true},
        {"supportsHitConditionalBreakpoints", true},
        {"supportsEvaluateForHovers", true},
        {"supportsStepBack", true},
        {"supportsSetVariable", true},
        {"supportsRestartFrame", false},
        {"supportsGotoTargetsRequest", true},
        {"supportsStepInTargetsRequest", false},
        {"supportsCompletionsRequest", false},
        {"supportsModulesRequest", false},
        {"supportsRestartRequest", false},
        {"supportsExceptionOptions", false},
        {"supportsValueFormattingOptions", false},
        {"supportsExceptionInfoRequest", false},
        {"supportTerminateDebuggee", true},
        {"supportsDelayedStackTraceLoading", true},
        {"supportsLoadedSourcesRequest", false},
        {"supportsLogPoints", true},
        {"supportsTerminateThreadsRequest", false},
        {"supportsSetExpression", true},
        {"supportsTerminateRequest", true},
    };
    const QJsonObject body = response["body"].toObject();
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(body[it.key()], it.value()) << it.key().toStdString();
    EXPECT_EQ(frames[1]["event"], "initialized");
    EXPECT_EQ(frames[1]["seq"], 2);
}

// Each command answered at once: its success, message and body. Whatever the requests' numbers,
// the responses are numbered 1, 2, 3 ... and echo them.
TEST(ControllerTest, TheDispatchTableAnswersEachCommand) {
    struct Case {
        const char* command;
        bool success;
        QString message;
        QJsonObject body; // compared when not empty
    };
    const QString unknown = "Message \"%1\" not recognized by the Debug Adapter Protocol";
    const QString notStopped = "The program is not stopped at a line.";
    // Claimed in the capabilities, which come before the launch: only a replay answers them.
    const QString needsReplay =
        "%1 needs a replay session: launch the replay of an imported recording.";
    const Case cases[] = {
        {"attach", true, "", {}},
        {"restart", true, "", {}},
        {"setExceptionBreakpoints", true, "", {}},
        {"stepBack", false, needsReplay.arg("Stepping back"), {}},
        {"reverseContinue", false, needsReplay.arg("Continuing backwards"), {}},
        {"restartFrame", true, "", {}},
        {"goto", false, needsReplay.arg("Jumping to a line"), {}},
        {"pause",
         false,
         "A running program cannot be paused; set a breakpoint where it should stop.",
         {}},
        {"setVariable", false, notStopped, {}},
        {"source", true, "", {}},
        {"terminateThreads", true, "", {}},
        {"modules", true, "", {}},
        {"loadedSources", true, "", {}},
        {"setExpression", false, notStopped, {}},
        {"stepInTargets", true, "", {}},
        {"gotoTargets", false, needsReplay.arg("Jumping to a line"), {}},
        {"completions", true, "", {}},
        {"exceptionInfo", true, "", {}},
        {"configurationDone", true, "", {}},
        {"threads",
         true,
         "",
         {{"threads", QJsonArray{QJsonObject{{"id", 1}, {"name", "Thread 1"}}}}}},
        {"stackTrace", true, "", {{"stackFrames", QJsonArray()}, {"totalFrames", 0}}},
        {"scopes", true, "", {{"scopes", QJsonArray()}}},
        {"variables", true, "", {{"variables", QJsonArray()}}},
        {"continue", false, notStopped, {}},
        {"next", false, notStopped, {}},
        {"stepIn", false, notStopped, {}},
        {"stepOut", false, notStopped, {}},
        {"runInTerminal", false, unknown.arg("runInTerminal"), {}},
        {"readMemory", false, unknown.arg("readMemory"), {}},
        {"Launch", false, unknown.arg("Launch"), {}},
    };
    Controller c;
    int seq = 7;
    int written = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const auto frames = c.Request(seq, k.command);
        const auto response = Controller::ResponseOf(frames);
        written += frames.size();
        EXPECT_EQ(response["seq"], written);
        EXPECT_EQ(response["request_seq"], seq);
        // Every response names the command it answers, a made-up one too.
        EXPECT_EQ(response["command"], k.command);
        EXPECT_EQ(response["success"], k.success);
        EXPECT_EQ(response["message"].toString(), k.message);
        // A success has no message to carry.
        EXPECT_EQ(response.contains("message"), !k.success);
        if (!k.body.isEmpty()) {
            EXPECT_EQ(response["body"].toObject(), k.body);
        }
        seq += 3;
    }
    // Nothing reached the server for any of them.
    EXPECT_TRUE(c.thread->sent.empty());
}

TEST(ControllerTest, ContinueWithoutAStopStillSaysAllThreadsContinued) {
    Controller c;
    const auto response = Controller::ResponseOf(c.Request(4, "continue", {{"threadId", 1}}));
    EXPECT_EQ(response["success"], false);
    EXPECT_EQ(response["body"].toObject()["allThreadsContinued"], true);
}

TEST(ControllerTest, ChangeSettingsAnswersAnEmptyBody) {
    Controller c;
    const auto response = Controller::ResponseOf(c.Request(
        4, "$changeSettings",
        {{"settings", QJsonArray{QJsonObject{{"key", "enableTableSync"}, {"value", true}}}}}));
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["body"].toObject(), QJsonObject());
}

// A server stack of n frames: line 100+i, function Fi, source Si.NXS, for i from 1 at the top.
std::string StackStream(int n) {
    TMemoryStream s;
    s.WriteYBInt(n, -1);
    for (int i = 1; i <= n; ++i) {
        s.WriteYBInt(100 + i, -1);
        s.WriteYBString(("F" + std::to_string(i)).c_str(), -1);
        s.WriteYBString(("S" + std::to_string(i) + ".NXS").c_str(), -1);
        s.WriteYBString("", -1);
    }
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetSize());
}

// Stops the program at a breakpoint on the get-action's line (the client's line before it when
// the client counts from 0); what went to the server for it is forgotten.
void Stop(Controller& c, MESSAGE_YB_DBGGETACTION& action, bool from1 = true) {
    const QString name = QString::fromLatin1(action.source.c_str());
    c.Request(90, "setBreakpoints",
              {{"source", QJsonObject{{"name", name}, {"path", "/ws/" + name}}},
               {"breakpoints", QJsonArray{QJsonObject{{"line", action.line - (from1 ? 0 : 1)}}}}});
    const auto stopped = Controller::EventsOf(c.Server(&action), "stopped");
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped[0]["body"].toObject()["reason"], "breakpoint");
    // The one thread `threads` lists, whatever channel the server used.
    EXPECT_EQ(stopped[0]["body"].toObject()["threadId"], 1);
    c.thread->sent.clear();
}

TEST(ControllerTest, StackTracePagesFollowTheProtocol) {
    struct Case {
        int frames;
        int startFrame;
        int levels;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {5, 0, 20, {4, 3, 2, 1, 0}}, {5, 0, 0, {4, 3, 2, 1, 0}},    {5, 1, 3, {3, 2, 1}},
        {5, 0, 2, {4, 3}},           {25, 20, 20, {4, 3, 2, 1, 0}}, {5, 5, 20, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.frames) + " frames, " + std::to_string(k.startFrame) + "+" +
                     std::to_string(k.levels));
        Controller c;
        const std::string stack = StackStream(k.frames);
        c.thread->answers[MESSAGE_YB_DBGSTACK::CODE] = [&](TMessage* m) {
            auto* s = static_cast<MESSAGE_YB_DBGSTACK*>(m);
            s->stack.Write(stack.data(), static_cast<uint32_t>(stack.size()), -1);
            s->stack.Rewind();
        };
        auto action = GetAction("MAIN.NXS", 3);
        Stop(c, *action);
        const auto response = Controller::ResponseOf(
            c.Request(9, "stackTrace",
                      {{"threadId", 1}, {"startFrame", k.startFrame}, {"levels", k.levels}}));
        EXPECT_EQ(response["success"], true);
        const QJsonObject body = response["body"].toObject();
        EXPECT_EQ(body["totalFrames"], k.frames);
        std::vector<int> ids;
        for (const QJsonValue& f : body["stackFrames"].toArray()) {
            const QJsonObject frame = f.toObject();
            ids.push_back(frame["id"].toInt());
            const int i = k.frames - frame["id"].toInt();
            EXPECT_EQ(frame["name"], QString("F%1").arg(i));
            EXPECT_EQ(frame["line"], 100 + i);
            EXPECT_EQ(frame["source"].toObject()["name"], QString("S%1.NXS").arg(i));
            EXPECT_EQ(frame["source"].toObject()["adapterData"], "nexal-adapter-data");
        }
        EXPECT_EQ(ids, k.ids);
        EXPECT_EQ(c.thread->Codes(), std::vector<uint16_t>{MESSAGE_YB_DBGSTACK::CODE});
    }
}

// Frames come in the client's count of lines and columns; a column is always one the client can
// show (the server gives none).
TEST(ControllerTest, StackFramesCountAsTheClientCounts) {
    for (const bool from1 : {true, false}) {
        SCOPED_TRACE(from1);
        Controller c;
        c.Request(1, "initialize", {{"linesStartAt1", from1}, {"columnsStartAt1", from1}});
        TMemoryStream s;
        s.WriteYBInt(2, -1);
        for (const int line : {12, 0}) {
            s.WriteYBInt(line, -1);
            s.WriteYBString("F", -1);
            s.WriteYBString("S.NXS", -1);
            s.WriteYBString("", -1);
        }
        const std::string stack(reinterpret_cast<const char*>(s.GetBuffer()), s.GetSize());
        c.thread->answers[MESSAGE_YB_DBGSTACK::CODE] = [&](TMessage* m) {
            auto* reply = static_cast<MESSAGE_YB_DBGSTACK*>(m);
            reply->stack.Write(stack.data(), static_cast<uint32_t>(stack.size()), -1);
            reply->stack.Rewind();
        };
        auto action = GetAction("MAIN.NXS", 12);
        Stop(c, *action, from1);
        const QJsonArray frames =
            Controller::ResponseOf(c.Request(9, "stackTrace", {{"threadId", 1}}))["body"]
                .toObject()["stackFrames"]
                .toArray();
        ASSERT_EQ(frames.size(), 2);
        EXPECT_EQ(frames[0].toObject()["line"], from1 ? 12 : 11);
        EXPECT_EQ(frames[0].toObject()["column"], from1 ? 1 : 0);
        // A line the server does not know is still the first line, never a line 0 for a
        // client that counts from 1.
        EXPECT_EQ(frames[1].toObject()["line"], from1 ? 1 : 0);
    }
}

// However large or negative a number a client sends, it gets its one answer and the adapter
// goes on: no page, reference or frame computation overflows.
TEST(ControllerTest, ExtremeNumbersAreAnswered) {
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    constexpr qint64 kMin = std::numeric_limits<int>::min();
    struct Case {
        const char* command;
        QJsonObject arguments;
    };
    const Case cases[] = {
        {"stackTrace", {{"threadId", 1}, {"startFrame", kMax}, {"levels", 20}}},
        {"stackTrace", {{"threadId", 1}, {"startFrame", kMax}, {"levels", kMax}}},
        {"stackTrace", {{"threadId", 1}, {"startFrame", 3}, {"levels", kMax}}},
        {"stackTrace", {{"threadId", kMin}, {"startFrame", kMin}, {"levels", kMin}}},
        {"stackTrace", {{"threadId", 1}, {"startFrame", 1e300}, {"levels", -1e300}}},
        {"scopes", {{"frameId", kMax}}},
        {"scopes", {{"frameId", kMin}}},
        {"variables", {{"variablesReference", kMax}}},
        {"variables", {{"variablesReference", kMin}}},
        {"variables", {{"variablesReference", -1}, {"start", kMax}, {"count", kMax}}},
        {"evaluate", {{"expression", "x"}, {"frameId", kMin}}},
        {"setVariable", {{"variablesReference", kMax}, {"name", "x"}, {"value", "1"}}},
        {"setBreakpoints",
         {{"source", QJsonObject{{"name", "A.nxs"}}},
          {"breakpoints", QJsonArray{QJsonObject{{"line", kMax}}, QJsonObject{{"line", kMin}},
                                     QJsonObject{{"line", 1e300}, {"column", -1e300}}}}}},
        {"continue", {{"threadId", 9.0e18}}},
    };
    for (const bool from1 : {true, false}) {
        Controller c;
        c.Request(1, "initialize", {{"linesStartAt1", from1}});
        const std::string stack = StackStream(5);
        c.thread->answers[MESSAGE_YB_DBGSTACK::CODE] = [&](TMessage* m) {
            auto* s = static_cast<MESSAGE_YB_DBGSTACK*>(m);
            s->stack.Write(stack.data(), static_cast<uint32_t>(stack.size()), -1);
            s->stack.Rewind();
        };
        auto action = GetAction("MAIN.NXS", 3);
        Stop(c, *action, from1);
        // Far pages are empty, and count the frames there are.
        const auto far = Controller::ResponseOf(
            c.Request(10, "stackTrace", {{"threadId", 1}, {"startFrame", kMax}, {"levels", 20}}));
        EXPECT_EQ(far["body"].toObject()["stackFrames"].toArray().size(), 0);
        EXPECT_EQ(far["body"].toObject()["totalFrames"], 5);
        const auto rest = Controller::ResponseOf(
            c.Request(11, "stackTrace", {{"threadId", 1}, {"startFrame", 3}, {"levels", kMax}}));
        EXPECT_EQ(rest["body"].toObject()["stackFrames"].toArray().size(), 2);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.command) + " " +
                         QJsonDocument(k.arguments).toJson(QJsonDocument::Compact).toStdString());
            const auto response = Controller::ResponseOf(c.Request(9, k.command, k.arguments));
            EXPECT_EQ(response["request_seq"], 9);
            if (response["success"] == false) {
                EXPECT_FALSE(response["message"].toString().isEmpty());
            }
        }
    }
}

TEST(ControllerTest, AStackRequestThatFailsAnswersFailureWithoutFrames) {
    Controller c;
    auto action = GetAction("MAIN.NXS", 3);
    Stop(c, *action);
    c.thread->result = -1;
    const auto response = Controller::ResponseOf(c.Request(5, "stackTrace", {{"threadId", 1}}));
    EXPECT_EQ(response["success"], false);
    EXPECT_EQ(response["message"], "The server did not answer the stack request.");
}

// Each stepping command writes its letter into the held get-action and releases it; after a step
// the next line stops at once, after a continue only a breakpoint does.
TEST(ControllerTest, SteppingAnswersTheHeldGetActionWithItsLetter) {
    struct Case {
        const char* command;
        char letter;
        bool nextLineStops;
    };
    const Case cases[] = {{"continue", '4', false},
                          {"next", '3', true},
                          {"stepIn", '2', true},
                          {"stepOut", '6', true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Controller c;
        auto action = GetAction("MAIN.NXS", 12, 5);
        Stop(c, *action);
        EXPECT_TRUE(action->IsPending());
        EXPECT_TRUE(action->IsHandled());
        const auto response = Controller::ResponseOf(c.Request(8, k.command, {{"threadId", 1}}));
        EXPECT_EQ(response["success"], true);
        EXPECT_FALSE(action->IsPending());
        EXPECT_EQ(action->action, k.letter);
        // Nothing is held any more.
        EXPECT_EQ(Controller::ResponseOf(c.Request(10, k.command))["success"], false);

        auto next = GetAction("MAIN.NXS", 13, 5);
        const auto stopped = Controller::EventsOf(c.Server(next.get()), "stopped");
        EXPECT_EQ(stopped.size(), k.nextLineStops ? 1 : 0);
        EXPECT_EQ(next->IsPending(), k.nextLineStops);
        if (k.nextLineStops) {
            EXPECT_EQ(stopped[0]["body"].toObject()["reason"], "step");
        } else {
            EXPECT_EQ(next->action, '4');
        }
    }
}

TEST(ControllerTest, ServerMessagesThatAreAnsweredAtOnce) {
    Controller c;
    MESSAGE_YB_DBGSETINFO info(9);
    info.handle = 4711;
    EXPECT_TRUE(c.Server(&info).isEmpty());
    EXPECT_FALSE(info.IsPending());
    EXPECT_TRUE(info.accepted);
    EXPECT_EQ(c.thread->GetSessionChannel(), 9);

    // The runtime library's own source runs on, without a word to the IDE.
    auto library = GetAction("KQLIB240.NXS", 1);
    EXPECT_TRUE(c.Server(library.get()).isEmpty());
    EXPECT_FALSE(library->IsPending());
    EXPECT_EQ(library->action, '4');

    // After a continue, a line without a breakpoint runs on too.
    auto running = GetAction("MAIN.NXS", 1);
    EXPECT_TRUE(c.Server(running.get()).isEmpty());
    EXPECT_FALSE(running->IsPending());
    EXPECT_EQ(running->action, '4');
}

TEST(ControllerTest, ABreakpointStopsAndGoesToTheServerBeforeTheNextMessage) {
    Controller c;
    const QJsonObject source{{"name", "Main.nxs"}, {"path", "/ws/Main.nxs"}};
    const auto response = Controller::ResponseOf(c.Request(
        2, "setBreakpoints",
        {{"source", source},
         {"breakpoints", QJsonArray{QJsonObject{{"line", 10}}, QJsonObject{{"line", 20}}}}}));
    const QJsonArray breakpoints = response["body"].toObject()["breakpoints"].toArray();
    ASSERT_EQ(breakpoints.size(), 2);
    EXPECT_EQ(breakpoints[1].toObject()["line"], 20);
    EXPECT_EQ(breakpoints[1].toObject()["verified"], true);
    EXPECT_TRUE(c.thread->sent.empty()) << "nothing goes out before a server message";

    MESSAGE_YB_DBGSETINFO info(2);
    c.Server(&info);
    EXPECT_TRUE(c.thread->sent.empty()) << "the session information does not flush";

    auto away = GetAction("MAIN.NXS", 11);
    EXPECT_TRUE(c.Server(away.get()).isEmpty());
    ASSERT_EQ(c.thread->Codes(),
              (std::vector<uint16_t>{MESSAGE_YB_DBGSETBREAK::CODE, MESSAGE_YB_DBGSETBREAK::CODE}));
    // Each went with the source's key, waiting for its answer.
    EXPECT_TRUE(c.thread->sent[0].wait);

    auto at = GetAction("main.nxs", 20);
    const auto stopped = Controller::EventsOf(c.Server(at.get()), "stopped");
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped[0]["body"].toObject()["reason"], "breakpoint");
    EXPECT_TRUE(at->IsPending());
}

TEST(ControllerTest, AnExceptionReportIsNotifiedAndEndsTheSession) {
    Controller c;
    MESSAGE_YB_DBGEXCEPTION report(1);
    c.Request(1, "initialize");
    // The controller converts with the code page that initialize set.
    const QByteArray text = QTextCodec::codecForLocale()->fromUnicode("Divisão por zero €");
    report.details.Clear();
    report.details.WriteYBInt(0, -1);
    report.details.WriteYBString(text.constData(), -1);
    report.details.WriteYBInt(2, -1);
    report.details.WriteYBInt(12, -1);
    report.details.WriteYBString("U_X", -1);
    report.details.WriteYBString("X.NXS", -1);
    report.details.WriteYBString("", -1);
    report.details.WriteYBInt(40, -1);
    report.details.WriteYBString("U_Y", -1);
    report.details.WriteYBString("Y.NXS", -1);
    report.details.WriteYBString("a=1", -1);
    report.details.Rewind();
    // Before a launch the finish step does nothing: the report is only notified.
    const auto frames = c.Server(&report);
    const auto logs = Controller::EventsOf(frames, "ZEK/log");
    ASSERT_EQ(logs.size(), 1);
    const QJsonObject body = logs[0]["body"].toObject();
    EXPECT_EQ(body["level"], "ERROR");
    EXPECT_EQ(body["notify"], true);
    const QString reported =
        QString::fromUtf8("Divisão por zero €\nU_X - X.NXS(12)\nU_Y - Y.NXS(40) - Params: a=1 )\n");
    EXPECT_EQ(body["message"].toString(), reported);
    // Any client shows it, as an error asks to be shown.
    const auto outputs = Controller::EventsOf(frames, "output");
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_EQ(outputs[0]["body"].toObject(),
              QJsonObject({{"category", "important"}, {"output", reported}}));
    EXPECT_TRUE(Controller::EventsOf(frames, "terminated").isEmpty());
}

// The controller's own texts reach every client as output events beside their ZEK/log events:
// information in the console, warnings and errors as important.
TEST(ControllerTest, TextsForTheUserAreOutputEventsToo) {
    Controller c;
    c.Request(1, "initialize");
    const auto done = c.Request(2, "configurationDone");
    const auto launch = c.Request(3, "launch", {{"ravlenBin", "/no/client"}});
    auto action = GetAction("MAIN.NXS", 3);
    Stop(c, *action);
    const auto end = c.Request(4, "disconnect", {{"terminateDebuggee", true}});
    const auto outputs = [](const QList<QJsonObject>& frames) {
        QStringList texts;
        for (const QJsonObject& e : Controller::EventsOf(frames, "output")) {
            const QJsonObject body = e["body"].toObject();
            texts.append(body["category"].toString() + " " + body["output"].toString());
        }
        return texts;
    };
    // The configuration is said to be complete only once a launch has succeeded: this one
    // failed, and its message is in the console too.
    EXPECT_EQ(outputs(done), QStringList{});
    EXPECT_EQ(outputs(launch), (QStringList{"console DOR-OV sendo inicializado.\n",
                                            "stderr Ravlen bin not found. File: /no/client\n"}));
    EXPECT_EQ(outputs(end),
              (QStringList{"important DOR-OV notificando servidor sobre a desconexão.\n",
                           "console DOR-OV finished.\n"}));
    // Each beside its ZEK/log event.
    EXPECT_EQ(Controller::EventsOf(end, "ZEK/log").size(), 2);
}

// One writer numbers every message the controller writes, responses and events alike, whatever
// numbers the requests carry.
TEST(ControllerTest, SeqRisesByOneFromOneAcrossASession) {
    auto* server = new RecordingThread();
    Controller c(server);
    QList<QJsonObject> all;
    all += c.Request(500, "initialize");
    all += c.Request(3, "setBreakpoints",
                     {{"source", QJsonObject{{"name", "Main.nxs"}, {"path", "/ws/Main.nxs"}}},
                      {"breakpoints", QJsonArray{QJsonObject{{"line", 5}}}}});
    all += c.Request(3, "configurationDone");
    all += c.Request(-8, "launch", {{"ravlenBin", "/no/client"}});
    auto action = GetAction("MAIN.NXS", 5);
    all += c.Server(action.get());
    all += c.Request(9, "threads");
    all += c.Request(9, "continue");
    all += c.Request(10, "disconnect");
    ASSERT_GT(all.size(), 12);
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]["seq"].toInt(), i + 1) << i;
    EXPECT_EQ(Controller::ResponseOf(c.Request(11, "threads"))["seq"], all.size() + 1);
}

TEST(ControllerTest, DisconnectOrTerminateBeforeALaunchWriteOnlyTheResponse) {
    for (const char* command : {"disconnect", "terminate"}) {
        SCOPED_TRACE(command);
        Controller c;
        const auto frames = c.Request(3, command);
        EXPECT_EQ(Controller::ResponseOf(frames)["success"], true);
        EXPECT_TRUE(Controller::EventsOf(frames, "terminated").isEmpty());
    }
}

// Launches that fail before any connection: the check of the client and of the token.
TEST(ControllerTest, LaunchFailuresAnswerTheirTexts) {
    testsupport::QtApp();
    const QString exe = QCoreApplication::applicationFilePath();
    struct Case {
        QJsonObject arguments;
        QString message;
    };
    const Case cases[] = {
        {{{"ravlenBin", "/no/client"}}, "Ravlen bin not found. File: /no/client"},
        {{{"ravlenBin", "HTTP://host/app"}}, "Web Navigator not informed."},
        {{{"ravlenBin", "http://host/app"}, {"webNavigator", "/no/nav"}},
         "Web Navigator not found. File: /no/nav"},
        // The paths as given, plain in the answer and in the console: one line, with nothing a
        // terminal obeys or that reorders what is displayed.
        {{{"ravlenBin", "/no/cli\x1b]0;owned\x07\x1b[2Jent\u202eexe.txt\n"}},
         "Ravlen bin not found. File: /no/cli\\x1b]0;owned\\x07\\x1b[2Jent\\u202eexe.txt\\n"},
        {{{"ravlenBin", "http://host/app"}, {"webNavigator", "/no/na\x1b]0;owned\x07v\r\n"}},
         "Web Navigator not found. File: /no/na\\x1b]0;owned\\x07v\\r\\n"},
        {{{"ravlenBin", exe}, {"token", "not-a-token"}},
         "User not authenticated. Please connect/reconnect to a server. The connection token is "
         "malformed: it has no signature part."},
        {{{"ravlenBin", "/tmp"}, {"ORXReplayFile", "/no/replay.orxreplay"}},
         "ORX Replay file not found"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message.toStdString());
        Controller c;
        const auto frames = c.Request(2, "launch", k.arguments);
        const auto response = Controller::ResponseOf(frames);
        EXPECT_EQ(response["success"], false);
        EXPECT_EQ(response["message"], k.message);
        EXPECT_FALSE(c.thread->isRunning());
        EXPECT_TRUE(c.thread->sent.empty());
        // The console keeps the message (an editor may show the answer only in a dialog), sent
        // before the answer; a configuration done after it is not said to be complete.
        ASSERT_GE(frames.size(), 2);
        EXPECT_EQ(frames[frames.size() - 1]["type"], "response");
        EXPECT_EQ(frames[frames.size() - 2]["event"], "output");
        EXPECT_EQ(frames[frames.size() - 2]["body"].toObject(),
                  QJsonObject({{"category", "stderr"}, {"output", k.message + "\n"}}));
        const auto done = c.Request(3, "configurationDone");
        EXPECT_EQ(Controller::ResponseOf(done)["success"], true);
        EXPECT_TRUE(Controller::EventsOf(done, "output").isEmpty());
        // The launch ends the one way every launch ends, at the IDE's disconnect.
        const auto end = c.Request(5, "disconnect");
        EXPECT_EQ(Controller::EventsOf(end, "terminated").size(), 1);
        EXPECT_TRUE(Controller::EventsOf(c.Request(7, "disconnect"), "terminated").isEmpty());
    }
}

// The desktop client's lines: client_command_test.cpp.
TEST(ClientCommandTest, CommandLinesAndAddresses) {
    DAP::LaunchRequestArguments a;
    a.environment = "ENV";
    a.isMultiSession = true;
    a.doNotShowSplash = true;
    a.programArguments = QStringList{"X"};
    EXPECT_EQ(clientcmd::DebugSwitch(false, 12), "-DEBUG=12");
    EXPECT_EQ(clientcmd::DebugSwitch(true, 12), "");
    a.ravlenBin = "http://h/app";
    a.webNavigator = "/usr/bin/nav";
    a.program = " U_MAIN ";
    EXPECT_EQ(clientcmd::WebCommand(a, false, 12).text,
              "/usr/bin/nav http://h/app?DEBUG=12&E=ENV&P=U_MAIN&M=1&Q=0");
    EXPECT_EQ(clientcmd::WebCommand(a, true, 12).text,
              "/usr/bin/nav http://h/app?E=ENV&P=U_MAIN&M=1&Q=0");
    EXPECT_EQ(clientcmd::IniPathFor("/R/my.client.exe"), "/R/my.client.ini");
    EXPECT_EQ(clientcmd::IniPathFor("/R.d/client"), "/R.d/client.ini");
    EXPECT_TRUE(clientcmd::IsWebAddress("HTTP://x"));
    EXPECT_TRUE(clientcmd::IsWebAddress("https://x"));
    EXPECT_FALSE(clientcmd::IsWebAddress("/http:/x"));
}

} // namespace
} // namespace controllertest

namespace controllertest {
namespace {

TEST(WorkspaceCacheTest, LookupsBeforeAndAfterTheListing) {
    Controller c;
    // Before the listing has finished a name nobody knows may still be found later.
    EXPECT_EQ(c.protocol->FindSourceFile("BAR.NXS"), "BAR.NXS(NOT FOUND)");
    // A source with breakpoints is known at once, by its upper-cased name.
    c.Request(2, "setBreakpoints",
              {{"source", QJsonObject{{"name", "Foo.nxs"}, {"path", "/ws/a/Foo.nxs"}}},
               {"breakpoints", QJsonArray{QJsonObject{{"line", 3}}}}});
    EXPECT_EQ(c.protocol->FindSourceFile("foo.NXS"), "/ws/a/Foo.nxs");
    c.protocol->WSCacheFinished(true);
    EXPECT_EQ(c.protocol->FindSourceFile("BAR.NXS"), "BAR.NXS");
    EXPECT_EQ(c.protocol->FindSourceFile("BAR.NXS"), "BAR.NXS");
}

} // namespace
} // namespace controllertest
