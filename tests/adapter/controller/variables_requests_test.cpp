// scopes, variables, evaluate and the assignments through the controller, against a fake server:
// what the controller passes to the variables handler.
#include "adapter/fake_server.h"
#include "controller_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

namespace controllertest {
namespace {

using adaptertest::EnvBytes;
using adaptertest::FakeServer;

// Each assignment is turned into one expression that the fake server evaluates; `eval` maps the
// exact expression text to the type and value the server answers, so a text not in it goes
// unanswered.
TEST(VariablesRequestTest, AssignmentsGoThroughTheServersEvaluation) {
    auto* server = new FakeServer();
    Controller c(server);
    c.Request(1, "initialize");
    server->env["3 "] = EnvBytes(false, {{"nTotal", "N", "15"}, {"cNome", "C", "Ana"}});
    server->eval["nTotal := 20"] = {"N", "20"};
    server->eval["cNome := \"Bia\""] = {"C", "Bia"};
    // The `::nId` assignment below must arrive as this `self:` form, or it finds no answer here.
    server->eval["self:nId := 3"] = {"N", "3"};
    c.Request(3, "setBreakpoints",
              {{"source", QJsonObject{{"name", "M.nxs"}, {"path", "/ws/M.nxs"}}},
               {"breakpoints", QJsonArray{QJsonObject{{"line", 1}}}}});
    auto action = GetAction("M.NXS", 1);
    c.Server(action.get());
    // The scopes request gives the Local scope the reference 51 that the assignments and variables
    // requests below use.
    c.Request(4, "scopes", {{"frameId", 0}});

    const auto set = Controller::ResponseOf(c.Request(
        5, "setVariable", {{"variablesReference", 51}, {"name", "nTotal"}, {"value", "20"}}));
    EXPECT_EQ(set["success"], true);
    // The body takes the type and value from the server's answer and has no children, since `N` is
    // a plain value.
    EXPECT_EQ(set["body"].toObject(), QJsonObject({{"value", "20"},
                                                   {"type", "N"},
                                                   {"variablesReference", 0},
                                                   {"namedVariables", 0},
                                                   {"indexedVariables", 0}}));
    const auto expression = Controller::ResponseOf(c.Request(
        6, "setExpression", {{"expression", "cNome"}, {"value", "\"Bia\""}, {"frameId", 0}}));
    EXPECT_EQ(expression["success"], true);
    // The server answered `Bia` with type `C`, and a character value is shown in quotes.
    EXPECT_EQ(expression["body"]["value"], "\"Bia\"");
    // "::" names the object's own member, as evaluate takes it.
    const auto member = Controller::ResponseOf(
        c.Request(6, "setExpression", {{"expression", "::nId"}, {"value", "3"}, {"frameId", 0}}));
    EXPECT_EQ(member["body"]["value"], "3");
    // Exactly one EVAL goes out per assignment, in request order, each with the text built from
    // name or expression and value.
    EXPECT_EQ(server->Requests("EVAL"),
              (std::vector<std::string>{"EVAL nTotal := 20", "EVAL cNome := \"Bia\"",
                                        "EVAL self:nId := 3"}));
    const auto locals =
        Controller::ResponseOf(c.Request(7, "variables", {{"variablesReference", 51}}));
    // The env answer still holds 15 and Ana, so these values come from the assignments' answers
    // rather than from rereading the environment.
    EXPECT_EQ(locals["body"]["variables"][0]["value"], "20");
    EXPECT_EQ(locals["body"]["variables"][1]["value"], "\"Bia\"");

    // Without an answer nothing changes, and the client is told.
    const auto unanswered = Controller::ResponseOf(c.Request(
        8, "setVariable", {{"variablesReference", 51}, {"name", "nTotal"}, {"value", "1"}}));
    // `nTotal := 1` has no entry in `eval`, so the server gives no answer.
    EXPECT_EQ(unanswered["success"], false);
    EXPECT_EQ(unanswered["message"], "The server did not answer the assignment.");
    // A name under reference 54 is refused with its own message, not the one for an unanswered
    // assignment.
    const auto table = Controller::ResponseOf(
        c.Request(9, "setVariable", {{"variablesReference", 54}, {"name", "SA1"}, {"value", "1"}}));
    EXPECT_EQ(table["message"], "This variable cannot be assigned.");
    const auto after =
        Controller::ResponseOf(c.Request(10, "variables", {{"variablesReference", 51}}));
    // Neither failed assignment changed nTotal; it still shows the 20 set first.
    EXPECT_EQ(after["body"]["variables"][0]["value"], "20");
}

// The controller hands variables the frame of the last scopes or evaluate.
TEST(VariablesRequestTest, TheControllerPassesTheCurrentFrame) {
    auto* server = new FakeServer();
    Controller c(server);
    c.Request(1, "initialize");
    // The two member listings differ only in the frame number, so whether nId reads 1 or 2 shows
    // which frame reached the server.
    server->env["3 "] = EnvBytes(false, {{"oCli", "O", ""}});
    server->env["O 3 oCli"] = EnvBytes(false, {{"nId", "N", "1"}});
    server->env["O 5 oCli"] = EnvBytes(false, {{"nId", "N", "2"}});
    server->eval["oCli"] = {"O", ""};
    // Only while stopped.
    const QJsonObject none{{"scopes", QJsonArray()}};
    // Before any stop, scopes answers an empty list whatever the frame.
    EXPECT_EQ(Controller::ResponseOf(c.Request(2, "scopes", {{"frameId", 3}}))["body"], none);
    c.Request(3, "setBreakpoints",
              {{"source", QJsonObject{{"name", "M.nxs"}, {"path", "/ws/M.nxs"}}},
               {"breakpoints", QJsonArray{QJsonObject{{"line", 1}}}}});
    auto action = GetAction("M.NXS", 1);
    c.Server(action.get());
    // The program is held at the breakpoint, which the requests below rely on.
    ASSERT_TRUE(action->IsPending());

    const auto scopes = Controller::ResponseOf(c.Request(4, "scopes", {{"frameId", 3}}));
    const QJsonObject local = scopes["body"]["scopes"][0].toObject();
    EXPECT_EQ(local["name"], "Local");
    EXPECT_EQ(local["variablesReference"], 51);
    const auto locals =
        Controller::ResponseOf(c.Request(5, "variables", {{"variablesReference", 51}}));
    // oCli is an object, so it gets reference 61 for its members, read with frame 3 from the
    // scopes request.
    EXPECT_EQ(locals["body"]["variables"][0]["variablesReference"], 61);
    const auto members =
        Controller::ResponseOf(c.Request(6, "variables", {{"variablesReference", 61}}));
    EXPECT_EQ(members["body"]["variables"][0]["value"], "1");

    const auto evaluated = Controller::ResponseOf(
        c.Request(7, "evaluate", {{"expression", "oCli"}, {"frameId", 5}, {"context", "hover"}}));
    EXPECT_EQ(evaluated["success"], true);
    EXPECT_EQ(evaluated["body"]["result"], "Object {...}");
    const int reference = evaluated["body"]["variablesReference"].toInt();
    const auto fromEvaluate =
        Controller::ResponseOf(c.Request(8, "variables", {{"variablesReference", reference}}));
    // Members reached through evaluate use its frame 5, giving 2 rather than the 1 seen through
    // scopes.
    EXPECT_EQ(fromEvaluate["body"]["variables"][0]["value"], "2");
}

} // namespace
} // namespace controllertest
