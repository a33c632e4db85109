// The breakpoint handler's rules, through the controller: setBreakpoints requests go through the
// real framer, the server's get-actions through MessageReceived, and the server's evaluations
// come from a fake server.
#include "adapter/fake_server.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "controller_fixture.h"

#include <QTextCodec>

namespace controllertest {
namespace {

using adaptertest::EnvBytes;
using adaptertest::FakeServer;

struct Spec {
    int line;
    QString condition;
    QString hitCondition;
    QString logMessage;
};

// Replaces the breakpoints of a source named name (in /ws).
void SetBreakpoints(Controller& c, const QString& name, const std::vector<Spec>& specs) {
    QJsonArray breakpoints;
    for (const Spec& s : specs) {
        QJsonObject b{{"line", s.line}};
        if (!s.condition.isEmpty()) b["condition"] = s.condition;
        if (!s.hitCondition.isEmpty()) b["hitCondition"] = s.hitCondition;
        if (!s.logMessage.isEmpty()) b["logMessage"] = s.logMessage;
        breakpoints.append(b);
    }
    const auto response = Controller::ResponseOf(
        c.Request(20, "setBreakpoints",
                  {{"source", QJsonObject{{"name", name}, {"path", "/ws/" + name}}},
                   {"breakpoints", breakpoints}}));
    EXPECT_EQ(response["success"], true);
}

// One arrival of the program at a line.
struct Arrival {
    std::shared_ptr<MESSAGE_YB_DBGGETACTION> action;
    QList<QJsonObject> frames;

    bool Stopped() const { return !Controller::EventsOf(frames, "stopped").isEmpty(); }
    QJsonObject Stop() const {
        const auto events = Controller::EventsOf(frames, "stopped");
        EXPECT_EQ(events.size(), 1);
        return events.isEmpty() ? QJsonObject() : events[0]["body"].toObject();
    }
    // The log events written, as "LEVEL text".
    QStringList Logs() const {
        QStringList logs;
        for (const QJsonObject& e : Controller::EventsOf(frames, "ZEK/log")) {
            const QJsonObject body = e["body"].toObject();
            logs.append(body["level"].toString() + " " + body["message"].toString());
        }
        return logs;
    }
    // The output events written, as "category text".
    QStringList Outputs() const {
        QStringList outputs;
        for (const QJsonObject& e : Controller::EventsOf(frames, "output")) {
            const QJsonObject body = e["body"].toObject();
            outputs.append(body["category"].toString() + " " + body["output"].toString());
        }
        return outputs;
    }
};

Arrival Arrive(Controller& c, const char* source, int line) {
    // Every get-action outlives the tests' use of it: a held one is answered by a later step.
    static std::vector<std::shared_ptr<MESSAGE_YB_DBGGETACTION>> kept;
    Arrival a;
    a.action = GetAction(source, line);
    kept.push_back(a.action);
    a.frames = c.Server(a.action.get());
    // Held exactly when the IDE was told of a stop; otherwise answered.
    EXPECT_EQ(a.action->IsPending(), a.Stopped());
    return a;
}

// What the server was asked besides the breakpoints themselves.
std::vector<std::string> Asked(const FakeServer& server) {
    std::vector<std::string> asked;
    for (const std::string& line : server.requests) {
        if (line.compare(0, 9, "SETBREAK ") != 0) asked.push_back(line);
    }
    return asked;
}

// Initialized (the server's code page is the locale codec from then on), a session channel.
void Ready(Controller& c) {
    c.Request(1, "initialize");
    MESSAGE_YB_DBGSETINFO info(3);
    c.Server(&info);
}

// Which of five arrivals after continues stop ('S') and which run on ('.').
TEST(BreakpointTest, HitConditionsStopOnTheirArrivals) {
    struct Case {
        const char* hitCondition;
        const char* stops;
    };
    const Case cases[] = {
        {"3", "..S.."},   {">=3", "..SSS"}, {">2", "..SSS"},  {"!=2", "S.SSS"}, {"<3", "SS..."},
        {"<=2", "SS..."}, {"==2", ".S..."}, {"=>3", "..S.."}, {"<>2", "S...."}, {"x", "....."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hitCondition);
        Controller c(new FakeServer());
        Ready(c);
        SetBreakpoints(c, "Main.nxs", {{5, "", k.hitCondition, ""}});
        std::string seen;
        for (int i = 0; i < 5; ++i) {
            const Arrival a = Arrive(c, "MAIN.NXS", 5);
            seen += a.Stopped() ? 'S' : '.';
            if (!a.Stopped()) {
                EXPECT_EQ(a.action->action, '4');
                continue;
            }
            EXPECT_EQ(a.Stop()["reason"], "breakpoint");
            EXPECT_EQ(a.Stop()["description"],
                      "Parada efetuada por número de passagens satisfeita.");
            EXPECT_EQ(Controller::ResponseOf(c.Request(30, "continue"))["success"], true);
        }
        EXPECT_EQ(seen, k.stops);
        // Counting is the adapter's: the server only heard of the line.
        EXPECT_EQ(static_cast<FakeServer*>(c.thread)->requests,
                  std::vector<std::string>{"SETBREAK 1 MAIN.NXS 5"});
    }
}

TEST(BreakpointTest, StepsDoNotCountAndANewSetRestartsTheCount) {
    Controller c(new FakeServer());
    Ready(c);
    SetBreakpoints(c, "Main.nxs", {{5, "", "3", ""}, {6, "", "", ""}});
    EXPECT_FALSE(Arrive(c, "MAIN.NXS", 5).Stopped()); // 1
    EXPECT_TRUE(Arrive(c, "MAIN.NXS", 6).Stopped());
    c.Request(30, "next");
    // Stepping onto the line stops as a step and is not counted.
    EXPECT_EQ(Arrive(c, "MAIN.NXS", 5).Stop()["reason"], "step");
    c.Request(31, "continue");
    EXPECT_FALSE(Arrive(c, "MAIN.NXS", 5).Stopped()); // 2
    EXPECT_TRUE(Arrive(c, "MAIN.NXS", 5).Stopped());  // 3
    c.Request(32, "continue");

    // The same breakpoint sent again counts from 0.
    SetBreakpoints(c, "Main.nxs", {{5, "", "3", ""}, {6, "", "", ""}});
    EXPECT_FALSE(Arrive(c, "MAIN.NXS", 5).Stopped());
    EXPECT_FALSE(Arrive(c, "MAIN.NXS", 5).Stopped());
    EXPECT_TRUE(Arrive(c, "MAIN.NXS", 5).Stopped());
}

TEST(BreakpointTest, ConditionsAreEvaluatedByTheServer) {
    const char* const kTrue = "Parada efetuada por condição satisfeita.";
    const char* const kNotLogical = "Retorno da expressão não é um valor lógico.";
    const char* const kFailed = "Avaliação da expressão condicional falhou.";
    struct Case {
        int type;
        const char* build;
        const char* condition;
        const char* sent;                // the request line the server sees
        std::vector<std::string> answer; // type and value; none: no answer
        const char* reason;              // empty: runs on
        const char* description;
        QString log = QString();
    };
    const Case cases[] = {
        {1, "20170117104539", "nTotal > 10", "EVAL nTotal > 10", {"L", ".T."}, "pause", kTrue},
        {1, "20170117104539", "nTotal > 10", "EVAL nTotal > 10", {"L", ".F."}, "", ""},
        {1, "20170117104539", "nTotal > 10", "EVAL nTotal > 10", {"L", "T"}, "pause", kTrue},
        // The 4GL rule: type 2 with a build after 2013-12-27 10:45:39.
        {2, "20170117104539", "nTotal > 10", "EVAL4GL nTotal > 10", {"L", ".F."}, "", ""},
        {2, "20170117104539", "nTotal > 10", "EVAL4GL nTotal > 10", {"L", ".T."}, "pause", kTrue},
        {2, "20131227104539", "nTotal > 10", "EVAL nTotal > 10", {"L", ".F."}, "", ""},
        {2, "20131227104540", "nTotal > 10", "EVAL4GL nTotal > 10", {"L", ".F."}, "", ""},
        {1, "20131227104540", "nTotal > 10", "EVAL nTotal > 10", {"L", ".F."}, "", ""},
        {1,
         "20170117104539",
         "::nTotal > ::nMax",
         "EVAL self:nTotal > self:nMax",
         {"L", ".F."},
         "",
         ""},
        {1,
         "20170117104539",
         "cNome == \"Ação\"",
         "EVAL cNome == \"A\xe7\xe3o\"",
         {"L", ".F."},
         "",
         ""},
        {1,
         "20170117104539",
         "nTotal",
         "EVAL nTotal",
         {"N", "10"},
         "exception",
         kNotLogical,
         QString("ERROR ") + kNotLogical + "\nExpression: nTotal"},
        {2,
         "20170117104539",
         "::x",
         "EVAL4GL self:x",
         {"", ""},
         "exception",
         kNotLogical,
         QString("ERROR ") + kNotLogical + "\nExpression: ::x"},
        {1, "20170117104539", "nTotal > 10", "EVAL nTotal > 10", {}, "exception", kFailed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + k.build + " " + k.condition);
        auto* server = new FakeServer(k.type, k.build);
        const std::string sent = k.sent;
        if (!k.answer.empty())
            server->eval[sent.substr(sent.find(' ') + 1)] = {k.answer[0], k.answer[1]};
        Controller c(server);
        Ready(c);
        SetBreakpoints(c, "Main.nxs", {{5, k.condition, "", ""}});
        const Arrival a = Arrive(c, "MAIN.NXS", 5);
        EXPECT_EQ(Asked(*server), std::vector<std::string>{sent});
        EXPECT_EQ(a.Stopped(), *k.reason != '\0');
        if (a.Stopped()) {
            EXPECT_EQ(a.Stop()["reason"], k.reason);
            EXPECT_EQ(a.Stop()["description"], QString(k.description));
            EXPECT_EQ(a.Stop()["text"].toString(), "");
        }
        EXPECT_EQ(a.Logs(), k.log.isEmpty() ? QStringList() : QStringList{k.log});
        if (!k.log.isEmpty()) {
            // Also shown by any client, as a text that asks for the user's eye; written before
            // the stop it belongs to, and numbered so.
            EXPECT_EQ(a.Outputs(), QStringList{"important " + k.log.mid(6) + "\n"});
            EXPECT_LT(Controller::EventsOf(a.frames, "output")[0]["seq"].toInt(),
                      Controller::EventsOf(a.frames, "stopped")[0]["seq"].toInt());
        }
    }
}

// A condition decides alone; a hit condition is consulted only without one, a log point only
// without both.
TEST(BreakpointTest, OneRuleDecidesInTheirOrder) {
    struct Case {
        const char* condition;
        const char* hitCondition;
        const char* logMessage;
        const char* stops; // over two arrivals
        int logs;          // log events written
        int counted;       // the hit count reached
    };
    const Case cases[] = {
        {"lTrue", "2", "", "SS", 0, 0},     {"lFalse", "1", "", "..", 0, 0},
        {"lTrue", "", "x={x}", "SS", 0, 0}, {"lFalse", "", "x={x}", "..", 0, 0},
        {"", "2", "x={x}", ".S", 0, 2},     {"", "", "x={x}", "..", 1, 0},
        {"", "", "", "SS", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.condition) + "|" + k.hitCondition + "|" + k.logMessage);
        auto* server = new FakeServer();
        server->eval["lTrue"] = {"L", ".T."};
        server->eval["lFalse"] = {"L", ".F."};
        server->eval["x"] = {"N", "5"};
        Controller c(server);
        Ready(c);
        SetBreakpoints(c, "Main.nxs", {{5, k.condition, k.hitCondition, k.logMessage}});
        std::string seen;
        int logs = 0;
        for (int i = 0; i < 2; ++i) {
            const Arrival a = Arrive(c, "MAIN.NXS", 5);
            seen += a.Stopped() ? 'S' : '.';
            logs += a.Logs().size();
            if (a.Stopped()) c.Request(30, "continue");
        }
        EXPECT_EQ(seen, k.stops);
        EXPECT_EQ(logs, k.logs);
        const auto& active = c.protocol->Breakpoints()->ActiveBreakpoints();
        EXPECT_EQ(active.value("MAIN.NXS").value(0).hitCount, k.counted);
    }
}

TEST(BreakpointTest, LogPointsExpandTheirPlaceholders) {
    struct Case {
        const char* message;
        std::map<std::string, std::string> values; // absent: no answer
        QString log;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"x={x}", {{"x", "5"}}, "SRC.NXS(7) x={5}", {"EVAL x"}},
        {"total {nTotal} de {cNome}",
         {{"nTotal", "15"}, {"cNome", "A\xe7\xe3o"}},
         "SRC.NXS(7) total {15} de {Ação}",
         {"EVAL nTotal", "EVAL cNome"}},
        {"{a}{a}", {{"a", "1"}}, "SRC.NXS(7) {1}{1}", {"EVAL a", "EVAL a"}},
        // Without an answer the expansion stops: the rest stay as written.
        {"{a} {b} {c}", {{"a", "1"}, {"c", "3"}}, "SRC.NXS(7) {1} {b} {c}", {"EVAL a", "EVAL b"}},
        {"{x-y} {}", {}, "SRC.NXS(7) {x-y} {}", {}},
        {"no placeholders", {}, "SRC.NXS(7) no placeholders", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        auto* server = new FakeServer();
        for (const auto& [name, value] : k.values)
            server->eval[name] = {"C", value};
        Controller c(server);
        Ready(c);
        SetBreakpoints(c, "Src.nxs", {{7, "", "", k.message}});
        const Arrival a = Arrive(c, "SRC.NXS", 7);
        EXPECT_FALSE(a.Stopped());
        EXPECT_EQ(a.Logs(), QStringList{"WARN " + k.log});
        // The program's own text, at its breakpoint's place, for any client to show.
        EXPECT_EQ(a.Outputs(), QStringList{"console " + k.log + "\n"});
        const QJsonObject output = Controller::EventsOf(a.frames, "output")[0]["body"].toObject();
        EXPECT_EQ(output["source"].toObject(),
                  QJsonObject({{"name", "Src.nxs"}, {"path", "/ws/Src.nxs"}}));
        EXPECT_EQ(output["line"], 7);
        EXPECT_EQ(server->Requests("EVAL"), k.asked);
    }
}

TEST(BreakpointTest, ALogPointWritesTheSameTextOnce) {
    auto* server = new FakeServer();
    Controller c(server);
    Ready(c);
    SetBreakpoints(c, "Src.nxs", {{7, "", "", "x={x}"}, {9, "", "", "at nine"}});
    const auto logsAt = [&](int line, const char* x) {
        server->eval["x"] = {"N", x};
        return Arrive(c, "SRC.NXS", line).Logs();
    };
    EXPECT_EQ(logsAt(7, "5"), QStringList{"WARN SRC.NXS(7) x={5}"});
    EXPECT_EQ(logsAt(7, "5"), QStringList());
    EXPECT_EQ(logsAt(7, "6"), QStringList{"WARN SRC.NXS(7) x={6}"});
    EXPECT_EQ(logsAt(9, "6"), QStringList{"WARN SRC.NXS(9) at nine"});
    EXPECT_EQ(logsAt(7, "6"), QStringList{"WARN SRC.NXS(7) x={6}"});
}

// A breakpoint the server refuses is shown as such: a breakpoint event tells the client, by the
// id its answer gave, that it is not verified and why; later answers keep saying so.
TEST(BreakpointTest, ARefusedBreakpointIsReportedChanged) {
    auto* server = new FakeServer();
    server->refusedLines = {20};
    Controller c(server);
    Ready(c);
    const QJsonObject source{{"name", "Main.nxs"}, {"path", "/ws/Main.nxs"}};
    const auto set = [&] {
        return Controller::ResponseOf(
                   c.Request(4, "setBreakpoints",
                             {{"source", source},
                              {"breakpoints", QJsonArray{QJsonObject{{"line", 10}},
                                                         QJsonObject{{"line", 20}}}}}))["body"]
            .toObject()["breakpoints"]
            .toArray();
    };
    const QJsonArray first = set();
    ASSERT_EQ(first.size(), 2);
    const int id10 = first[0].toObject()["id"].toInt();
    const int id20 = first[1].toObject()["id"].toInt();
    EXPECT_GT(id10, 0);
    EXPECT_NE(id10, id20);

    const Arrival away = Arrive(c, "MAIN.NXS", 11);
    const auto changed = Controller::EventsOf(away.frames, "breakpoint");
    ASSERT_EQ(changed.size(), 1);
    const QJsonObject body = changed[0]["body"].toObject();
    EXPECT_EQ(body["reason"], "changed");
    const QJsonObject breakpoint = body["breakpoint"].toObject();
    EXPECT_EQ(breakpoint["id"], id20);
    EXPECT_EQ(breakpoint["verified"], false);
    EXPECT_EQ(breakpoint["message"], "The server did not take this breakpoint.");
    EXPECT_EQ(breakpoint["line"], 20);
    EXPECT_EQ(breakpoint["source"].toObject(), source);

    const QJsonArray again = set();
    EXPECT_EQ(again[0].toObject()["id"], id10);
    EXPECT_EQ(again[0].toObject()["verified"], true);
    EXPECT_EQ(again[1].toObject()["id"], id20);
    EXPECT_EQ(again[1].toObject()["verified"], false);
}

// A client that counts lines from 0: its line 9 is the server's 10, both ways.
TEST(BreakpointTest, LinesFollowTheClientsCount) {
    auto* server = new FakeServer();
    server->eval["x"] = {"N", "5"};
    Controller c(server);
    c.Request(1, "initialize", {{"linesStartAt1", false}, {"columnsStartAt1", false}});
    MESSAGE_YB_DBGSETINFO info(3);
    c.Server(&info);
    const auto response = Controller::ResponseOf(c.Request(
        4, "setBreakpoints",
        {{"source", QJsonObject{{"name", "Main.nxs"}, {"path", "/ws/Main.nxs"}}},
         {"breakpoints", QJsonArray{QJsonObject{{"line", 9}},
                                    QJsonObject{{"line", 19}, {"logMessage", "x={x}"}}}}}));
    const QJsonObject answered = response["body"].toObject()["breakpoints"].toArray()[0].toObject();
    EXPECT_EQ(answered["line"], 9);
    // Nothing the client did not give: no column, no end.
    EXPECT_FALSE(answered.contains("column"));
    EXPECT_FALSE(answered.contains("endLine"));
    const Arrival logged = Arrive(c, "MAIN.NXS", 20);
    EXPECT_EQ(Controller::EventsOf(logged.frames, "output")[0]["body"].toObject()["line"], 19);
    EXPECT_TRUE(Arrive(c, "MAIN.NXS", 10).Stopped());
    std::vector<std::string> sets;
    for (const std::string& line : server->requests) {
        if (line.compare(0, 9, "SETBREAK ") == 0) sets.push_back(line);
    }
    EXPECT_EQ(sets, (std::vector<std::string>{"SETBREAK 1 MAIN.NXS 10", "SETBREAK 1 MAIN.NXS 20"}));
}

// What a get-action meets before the breakpoint check: the runtime library's own source, and
// with ignoreFiles the sources outside the workspace, are answered at once.
TEST(BreakpointTest, GetActionsAnsweredWithoutAStop) {
    struct Case {
        bool ignoreFiles;
        bool listed; // the workspace listing has finished
        const char* resume;
        const char* source;
        char answer; // 0: a stop is reported
    };
    const Case cases[] = {
        {true, true, "next", "OTHER.NXS", '3'},
        {true, true, "stepIn", "OTHER.NXS", '2'},
        {true, true, "continue", "OTHER.NXS", '4'},
        {true, false, "next", "OTHER.NXS", 0}, // while listing, any source may be the workspace's
        {false, true, "next", "OTHER.NXS", 0},
        {true, true, "next", "MAIN.NXS", 0}, // known: it has breakpoints
        {true, true, "next", "KQLIB240.NXS", '4'},
        {false, true, "next", "KQLIB240.NXS", '4'},
        {false, true, "next", "kqlib240.nxs", 0}, // the library's name is matched exactly
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.resume) + " " + k.source + (k.ignoreFiles ? " ignore" : "") +
                     (k.listed ? " listed" : ""));
        Controller c(new FakeServer());
        Ready(c);
        // A launch that fails at its first check still takes its settings.
        c.Request(2, "launch", {{"ravlenBin", "/no/client"}, {"ignoreFiles", k.ignoreFiles}});
        if (k.listed) c.protocol->WSCacheFinished(true);
        SetBreakpoints(c, "Main.nxs", {{5, "", "", ""}});
        ASSERT_TRUE(Arrive(c, "MAIN.NXS", 5).Stopped());
        c.Request(30, k.resume);
        const Arrival a = Arrive(c, k.source, 1);
        if (k.answer != 0) {
            EXPECT_TRUE(a.frames.isEmpty());
            EXPECT_EQ(a.action->action, k.answer);
        } else {
            EXPECT_EQ(a.Stop()["reason"], "step");
        }
    }
    // The library's source leaves the last action alone.
    Controller c(new FakeServer());
    Ready(c);
    c.Request(2, "launch", {{"ravlenBin", "/no/client"}, {"ignoreFiles", true}});
    c.protocol->WSCacheFinished(true);
    SetBreakpoints(c, "Main.nxs", {{5, "", "", ""}});
    Arrive(c, "MAIN.NXS", 5);
    c.Request(30, "stepOut");
    EXPECT_EQ(Arrive(c, "KQLIB240.NXS", 1).action->action, '4');
    EXPECT_EQ(Arrive(c, "OTHER.NXS", 1).action->action, '6');
}

} // namespace
} // namespace controllertest
