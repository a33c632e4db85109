// The variables handler against a fake server: scopes in both reply layouts, references,
// children, array sizes and evaluation.
#include "adapter/fake_server.h"
#include "adapter/handlers/array_sizer.h"
#include "adapter/handlers/variables_handler.h"
#include "support/qt_app.h"

#include <QTextCodec>
#include <climits>
#include <functional>
#include <map>

namespace adaptertest {
namespace {

using DAP::Variable;

// The handler with its own fake server, in the server's code page.
struct Handler {
    // The server is built from the type and build given here, and the handler is wired to that
    // server and to this fixture's sizer; the type picks the reply layout that the tests pass to
    // EnvBytes.
    explicit Handler(int type = 1, const std::string& build = TDebuggerThread::DEFAULT_BUILD)
        : server(type, build), handler(&server, &sizer) {
        testsupport::QtApp();
        // Server bytes above ASCII, in names, values and replies, are read through this locale
        // code page, so every expected text with accents or symbols in these tests holds only
        // while it is in force.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    }
    // Only the type decides the listing layout, whatever the build:
    // ScopesListTheKindsThatHaveVariables pairs type 2 with two builds and expects GETENV4GL for
    // both, while evaluation also looks at the build.
    bool Layout4GL() const { return server.GetServerType() == 2; }

    // With tableSync the Table scope (kind 6) is also asked for and listed; without it, kind 6 is
    // never requested.
    QList<DAP::Scope> Scopes(int frameId, bool tableSync = false) {
        DAP::ScopesArguments arguments;
        arguments.frameId = frameId;
        return handler.scopes(arguments, tableSync).scopes;
    }
    // The frame travels separately from the reference, as the controller passes it; success is
    // written only when a pointer is given, and a filter of "indexed" makes the reply fail.
    DAP::VariableList Variables(int reference, int frame, bool* success = nullptr,
                                const QString& filter = QString()) {
        DAP::VariablesArguments arguments;
        arguments.variablesReference = reference;
        arguments.filter = filter;
        const auto reply = handler.variables(arguments, frame);
        if (success != nullptr) *success = reply.success;
        return reply.body.variables;
    }
    // Returns the whole evaluate body, so tests can check the result, type, variablesReference and
    // namedVariables together.
    DAP::Responses::EvaluateResponse::Body Evaluate(const QString& expression, int frameId) {
        DAP::EvaluateArguments arguments;
        arguments.expression = expression;
        arguments.frameId = frameId;
        return handler.evaluate(arguments);
    }
    // The scope's list as loaded (after scopes).
    Variable Find(int reference, const QString& name) {
        // Frame 0 is passed whatever frame Scopes loaded, because a scope reference reads the list
        // as Scopes last stored it; tests call Find after Scopes(2) and still get that frame's
        // variables.
        for (const Variable& v : Variables(reference, 0)) {
            if (v.name == name) return v;
        }
        // ADD_FAILURE does not stop the test, so the default Variable returned here lets the
        // caller's own check fail as well, rather than the test ending here.
        ADD_FAILURE() << "no variable " << name.toStdString();
        return Variable();
    }

    // Members are built in declaration order, so server and sizer already exist when handler takes
    // their addresses; moving handler above them would hand it unbuilt objects.
    FakeServer server;
    ArraySizer sizer;
    VariablesHandler handler;
};

// name, value, type, reference, namedVariables
std::string Describe(const Variable& v) {
    return (v.name + "|" + v.value + "|" + v.type + "|" + QString::number(v.variablesReference) +
            "|" + QString::number(v.namedVariables))
        .toStdString();
}
std::vector<std::string> Describe(const DAP::VariableList& list) {
    std::vector<std::string> out;
    for (const Variable& v : list)
        out.push_back(Describe(v));
    return out;
}

// Builds n numeric records named prefix1 to prefixn, each valued by its own index; Numbers(2,
// "nL") gives nL1 = 1 and nL2 = 2.
std::vector<EnvVar> Numbers(int n, const char* prefix) {
    std::vector<EnvVar> vars;
    for (int i = 1; i <= n; ++i)
        vars.push_back({prefix + std::to_string(i), "N", std::to_string(i)});
    return vars;
}

TEST(VariablesTest, ScopesListTheKindsThatHaveVariables) {
    // Every server of type 2 lists with the 4GL layout, whatever its build.
    for (const auto& [type, build] : std::vector<std::pair<int, std::string>>{
             {1, "20170117104539"}, {2, "20170117104539"}, {2, "20131227104539"}}) {
        SCOPED_TRACE(std::to_string(type) + " " + build);
        Handler h(type, build);
        const bool l4 = h.Layout4GL();
        // The env keys are the kind followed by a space, with no name: 3 Local, 2 Private, 1 the
        // public scope (empty here), 5 Static and 6 Table.
        h.server.env["3 "] = EnvBytes(l4, Numbers(2, "nL"));
        h.server.env["2 "] = EnvBytes(l4, Numbers(1, "nP"));
        h.server.env["1 "] = EnvBytes(l4, {});
        h.server.env["5 "] = EnvBytes(l4, Numbers(51, "nS"));
        h.server.env["6 "] = EnvBytes(l4, Numbers(50, "T"));
        struct Expected {
            const char* name;
            int reference;
            int count;
            bool expensive;
        };
        for (const bool tableSync : {false, true}) {
            h.server.requests.clear();
            // Frame -1 is requested on purpose; the expected requests below carry frame 0.
            const QList<DAP::Scope> scopes = h.Scopes(-1, tableSync);
            std::vector<Expected> expected = {
                {"Local", 51, 2, false}, {"Private", 50, 1, false}, {"Static", 53, 51, true}};
            if (tableSync) expected.push_back({"Table", 54, 50, false});
            ASSERT_EQ(scopes.size(), static_cast<int>(expected.size()));
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(scopes[int(i)].name, expected[i].name);
                EXPECT_EQ(scopes[int(i)].variablesReference, expected[i].reference);
                EXPECT_EQ(scopes[int(i)].namedVariables, expected[i].count);
                EXPECT_EQ(scopes[int(i)].expensive, expected[i].expensive);
                // The listed count and the number of variables read back must agree; here every
                // reply is complete, unlike in RepliesThatEndEarly.
                EXPECT_EQ(h.Variables(expected[i].reference, 0).size(), expected[i].count);
            }
            // A negative frame is frame 0; the public scope was asked for and left out.
            const std::string m = l4 ? "GETENV4GL" : "GETENV";
            // Kind 1 is still requested even though its empty reply keeps it out of the list; the
            // order of requests matches the order of scopes, with kind 6 last and only under
            // tableSync.
            std::vector<std::string> asked = {m + " 3 0 ", m + " 2 0 ", m + " 1 0 ", m + " 5 0 "};
            if (tableSync) asked.push_back(m + " 6 0 ");
            EXPECT_EQ(h.server.requests, asked);
        }
        // The counters keep the last load: no public variables, and 51 statics from Numbers(51,
        // "nS").
        EXPECT_EQ(h.handler.PublicCount(), 0);
        EXPECT_EQ(h.handler.StaticCount(), 51);
        // Reference 49 is '1', the empty public scope's code, and reads back nothing.
        EXPECT_EQ(h.Variables(49, 0).size(), 0);
    }
}

// A scope whose reply is missing, empty or short: left out or cut, never a failure.
TEST(VariablesTest, RepliesThatEndEarly) {
    struct Case {
        const char* what;
        std::string reply; // "-": no answer at all
        int listed;        // the scope's namedVariables, 0 when left out
        int variables;     // the variables read
    };
    // This EnvBytes overload takes the count on its own, so a reply can state more records than it
    // carries; "three" is a full reply of three records that the cases below trim byte by byte.
    const std::string three = EnvBytes(false, 3, Numbers(3, "n"));
    const Case cases[] = {
        {"no answer", "-", 0, 0},
        {"an empty reply", "", 0, 0},
        {"a count cut short", std::string("\x02\x00", 2), 0, 0},
        {"a count of zero", EnvBytes(false, {}), 0, 0},
        {"a negative count", EnvBytes(false, -4, {}), 0, 0},
        {"three of five records", EnvBytes(false, 5, Numbers(3, "n")), 5, 3},
        {"a last value without its terminator", three.substr(0, three.size() - 1), 3, 2},
        {"a last name without its terminator", EnvBytes(false, 4, Numbers(3, "n")) + "n4", 4, 3},
        {"a huge count before a name without its terminator", EnvBytes(false, INT_MAX, {}) + "n1",
         INT_MAX, 0},
        {"a record cut before its value", three.substr(0, three.size() - 2), 3, 2},
        {"a record cut before its type", three.substr(0, three.size() - 3), 3, 2},
        {"a count far beyond the bytes", EnvBytes(false, INT_MAX, Numbers(1, "n")), INT_MAX, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Handler h;
        // "-" leaves the key unset, so the fake server gives no answer at all, which differs from
        // an empty reply.
        if (k.reply != "-") h.server.env["3 "] = k.reply;
        const QList<DAP::Scope> scopes = h.Scopes(0);
        // A scope is listed only when its count is positive; zero, negative and unreadable counts
        // all drop it.
        EXPECT_EQ(scopes.size(), k.listed > 0 ? 1 : 0);
        if (!scopes.isEmpty()) {
            // namedVariables keeps the count the server stated, not the number of records read;
            // five claimed with three present lists 5 and reads 3.
            EXPECT_EQ(scopes[0].namedVariables, k.listed);
        }
        // Reading stops at the last complete record: with count 4, three full records and a bare
        // "n4", three are read; a cut anywhere in the third record of "three" leaves two.
        const DAP::VariableList read = h.Variables(51, 0);
        EXPECT_EQ(read.size(), k.variables);
        for (int i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i].name, QString("n%1").arg(i + 1));
    }
}

TEST(VariablesTest, RecordsBecomeVariables) {
    struct Case {
        bool layout4GL;
        char kind;
        EnvVar record;
        const char* expected; // name|value|type|reference|namedVariables; "" when dropped
    };
    // Types C, c and Character are quoted; an array shows {size=N} from LEN and gets a reference
    // with N children; an object shows "..." with a reference; an X type with an empty value is
    // dropped in the 4GL layout, and an X type with "?" is kept in the older one.
    const Case cases[] = {
        {false, '3', {"cNome", "C", "ABC"}, "cNome|\"ABC\"|C|0|0"},
        {true, '3', {"cNome", "C", "ABC"}, "cNome|\"ABC\"|C|0|0"},
        {true, '3', {"cMemo", "c", "x"}, "cMemo|\"x\"|c|0|0"},
        {false, '3', {"nTotal", "N", "10"}, "nTotal|10|N|0|0"},
        {true, '3', {"lOk", "L", ".T."}, "lOk|.T.|L|0|0"},
        {true, '3', {"dHoje", "D", "01/02/24"}, "dHoje|01/02/24|D|0|0"},
        {true, '3', {"cTexto", "Character", "abc"}, "cTexto|\"abc\"|Character|0|0"},
        {true, '3', {"aItens", "A", "x"}, "aItens|{size=3}|A|61|3"},
        {false, '3', {"aItens", "A", "x"}, "aItens|{size=3}|A|61|3"},
        {true, '3', {"aArr", "Array", "x"}, "aArr|{size=0}|Array|61|0"},
        {true, '3', {"oCli", "O", "obj"}, "oCli|...|O|61|0"},
        {false, '3', {"oCli", "O", "obj"}, "oCli|...|O|61|0"},
        {true, '3', {"uSkip", "X", ""}, ""},
        {false, '3', {"uKept", "X", "?"}, "uKept|?|X|0|0"},
        {true, '3', {"uNone", "", "v"}, "uNone|v||0|0"},
        {true, '6', {"SA1", "N", "5"}, "SA1|5|Table|61|0"},
        {false, '6', {"SA1", "C", "x"}, "SA1|\"x\"|Table|61|0"},
        {true, '6', {"aTab", "A", ""}, "aTab|{size=3}|A|61|3"},
        {true, '3', {"n\xc7\xe3o", "C", "a\xe7\xe3o \x80"}, "nÇão|\"ação €\"|C|0|0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.layout4GL ? "4GL " : "") + k.kind + " " + k.record.name);
        Handler h(k.layout4GL ? 2 : 1);
        // Only aItens and aTab get a LEN answer, so an array whose LEN goes unanswered, such as
        // aArr, reads as size 0.
        h.server.eval["LEN(aItens)"] = {"N", "3"};
        h.server.eval["LEN(aTab)"] = {"N", "3"};
        const std::string key = std::string(1, k.kind) + " ";
        // A second record nLast follows each case, so a dropped record must not stop the records
        // after it from being read.
        h.server.env[key] = EnvBytes(k.layout4GL, {k.record, {"nLast", "N", "1"}});
        const QList<DAP::Scope> scopes = h.Scopes(0, true);
        ASSERT_EQ(scopes.size(), 1);
        // The count stays 2 even when the first record is dropped, because it is the server's
        // count.
        EXPECT_EQ(scopes[0].namedVariables, 2); // the count as the server gave it
        // The kind character is passed as the reference: '3' becomes 51 (Local) and '6' becomes 54
        // (Table).
        const DAP::VariableList list = h.Variables(k.kind, 0);
        ASSERT_EQ(list.size(), *k.expected ? 2 : 1);
        if (*k.expected) {
            EXPECT_EQ(Describe(list[0]), k.expected);
        }
        EXPECT_EQ(list.back().name, "nLast");
    }
}

TEST(VariablesTest, AStructuredVariableKeepsItsReferencePerFrameAndName) {
    Handler h;
    // Structured references are handed out from 61 upward in the order the variables are met.
    h.server.env["3 "] = EnvBytes(false, {{"oCli", "O", ""}, {"aItens", "A", ""}});
    h.Scopes(2);
    EXPECT_EQ(h.Find(51, "oCli").variablesReference, 61);
    EXPECT_EQ(h.Find(51, "aItens").variablesReference, 62);
    // Loaded again in the same frame: the same references.
    h.server.env["3 "] = EnvBytes(false, {{"aItens", "A", ""}, {"OCLI", "O", ""}});
    h.Scopes(2);
    EXPECT_EQ(h.Find(51, "aItens").variablesReference, 62);
    EXPECT_EQ(h.Find(51, "oCli").variablesReference, 61); // the name as first registered
    // Another frame: new ones.
    h.Scopes(1);
    EXPECT_EQ(h.Find(51, "aItens").variablesReference, 63);
    // An evaluation in frame 2 finds the registered variable.
    h.server.eval["OCli"] = {"O", ""};
    // Evaluation in frame 2 looks names up without regard to case, so OCli returns oCli's 61
    // without a new reference.
    EXPECT_EQ(h.Evaluate("OCli", 2).variablesReference, 61);
    // The old references still name their variables.
    h.server.env["O 2 oCli"] = EnvBytes(false, {{"nId", "N", "1"}});
    EXPECT_EQ(Describe(h.Variables(61, 2)), std::vector<std::string>{"nId|1|N|0|0"});

    // A registered table shows the value of each new load under its old reference.
    h.server.env["6 "] = EnvBytes(false, {{"SA1", "N", "5"}});
    h.Scopes(2, true);
    // SA1 gets 65, the next free reference after 61 to 64; a second load shows the new value 7
    // under the same reference.
    EXPECT_EQ(Describe(h.Find(54, "SA1")), "SA1|5|Table|65|0");
    h.server.env["6 "] = EnvBytes(false, {{"SA1", "N", "7"}});
    h.Scopes(2, true);
    EXPECT_EQ(Describe(h.Find(54, "SA1")), "SA1|7|Table|65|0");
    // Evaluating "table:SA1" in the same frame returns the reference the Table scope registered.
    EXPECT_EQ(h.Evaluate("table:SA1", 2).variablesReference, 65);
}

TEST(VariablesTest, ChildrenOfArraysObjectsAndTables) {
    for (const int type : {1, 2}) {
        SCOPED_TRACE(type == 2 ? "4GL layout" : "older layout");
        Handler h(type);
        const bool l4 = h.Layout4GL();
        h.server.eval["LEN(aItens)"] = {"N", "3"};
        h.server.eval["LEN(aItens:[1])"] = {"N", "2"};
        // LEN answering U NIL gives size 0 for aItens[4], with a reference but no children.
        h.server.eval["LEN(aItens[4])"] = {"U", "NIL"};
        h.server.env["3 "] = EnvBytes(l4, {{"aItens", "A", ""}});
        h.server.env["6 "] = EnvBytes(l4, {{"SA1", "N", ""}});
        h.Scopes(2, true);
        EXPECT_EQ(Describe(h.Find(51, "aItens")), "aItens|{size=3}|A|61|3");
        EXPECT_EQ(Describe(h.Find(54, "SA1")), "SA1||Table|62|0");

        // Children show both naming styles the server uses: bare "[n]" and an already full
        // "aItens[4]".
        h.server.env["O 2 aItens"] = EnvBytes(l4, {{"[1]", "A", ""},
                                                   {"[2]", "N", "5"},
                                                   {"[3]", "O", ""},
                                                   {"aItens[4]", "A", ""},
                                                   {"[5]", "C", "\xe9"}});
        h.server.requests.clear();
        bool success = false;
        // Array and object children get their parent's name joined with ':' and new references
        // (63, 64, 65); scalars keep their bare name, and a name that is already full is kept as
        // it is.
        EXPECT_EQ(Describe(h.Variables(61, 2, &success)),
                  (std::vector<std::string>{"aItens:[1]|{size=2}|A|63|2", "[2]|5|N|0|0",
                                            "aItens:[3]|...|O|64|0", "aItens[4]|{size=0}|A|65|0",
                                            "[5]|\"é\"|C|0|0"}));
        EXPECT_TRUE(success);
        const std::string m = l4 ? "GETENV4GL" : "GETENV";
        const std::string e = l4 ? "EVAL4GL" : "EVAL";
        // LEN is asked with the child's shown name (aItens:[1]), and only for array children; the
        // scalar and the object need no request.
        EXPECT_EQ(h.server.requests,
                  (std::vector<std::string>{m + " O 2 aItens", e + " LEN(aItens:[1])",
                                            e + " LEN(aItens[4])"}));

        // One level further down, in the frame the controller passes.
        h.server.env["O 2 aItens:[1]"] = EnvBytes(l4, {{"[1]", "O", ""}});
        EXPECT_EQ(Describe(h.Variables(63, 2)),
                  std::vector<std::string>{"aItens:[1]:[1]|...|O|66|0"});

        // A table's fields are leaves, asked for with kind 7.
        h.server.env["7 2 SA1"] = EnvBytes(l4, {{"A1_COD", "C", "001"}, {"A1_OBJ", "O", ""}});
        EXPECT_EQ(Describe(h.Variables(62, 2)),
                  (std::vector<std::string>{"A1_COD|\"001\"|C|0|0", "SA1:A1_OBJ|...|O|0|0"}));
    }
}

// What a client watches a variable by (Add to Watch, Copy as Expression): the expression that
// evaluate reads it back with, as the language writes it, at any depth and whichever name the
// server lists a member under; a table and its fields, which evaluate does not read, have none.
TEST(VariablesTest, EachVariableCarriesTheExpressionEvaluateReadsItBackWith) {
    for (const int type : {1, 2}) {
        SCOPED_TRACE(type == 2 ? "4GL layout" : "older layout");
        Handler h(type);
        const bool l4 = h.Layout4GL();
        h.server.env["3 "] =
            EnvBytes(l4, {{"aItens", "A", ""}, {"oCli", "O", ""}, {"nTotal", "N", "15"}});
        h.server.env["2 "] = EnvBytes(l4, {{"pPriv", "C", "x"}});
        h.server.env["6 "] = EnvBytes(l4, {{"SA1", "N", ""}});
        h.server.eval["LEN(aItens)"] = {"N", "4"};
        h.server.eval["LEN(aItens:[1])"] = {"N", "1"};
        h.server.env["O 2 aItens"] = EnvBytes(
            l4,
            {{"[1]", "A", ""}, {"[2]", "C", "\xe9"}, {"[3]", "O", ""}, {"aItens[4]", "N", "4"}});
        h.server.env["O 2 aItens:[1]"] = EnvBytes(l4, {{"[1]", "N", "7"}});
        h.server.env["O 2 aItens:[3]"] = EnvBytes(l4, {{"NOME", "C", "ANA"}});
        h.server.env["O 2 oCli"] =
            EnvBytes(l4, {{"NOME", "C", "ANA"}, {"oEnd", "O", ""}, {"oCliTipo", "C", "PF"}});
        h.server.env["O 2 oCli:oEnd"] = EnvBytes(l4, {{"CIDADE", "C", "Rio"}});
        h.server.env["7 2 SA1"] = EnvBytes(l4, {{"A1_COD", "C", "001"}, {"A1_OBJ", "O", ""}});
        h.Scopes(2, true);

        // Every variable under the Local, Private and Table scopes, depth first: its listed
        // name and its expression.
        std::vector<std::string> named;
        std::vector<Variable> leaves;
        // Walks depth first through every reference it meets; only variables with no children and
        // a non-empty evaluateName are kept as leaves, so table fields are left out.
        std::function<void(int)> walk = [&](int reference) {
            for (const Variable& v : h.Variables(reference, 2)) {
                named.push_back((v.name + " -> " + v.evaluateName).toStdString());
                if (v.variablesReference > 0)
                    walk(v.variablesReference);
                else if (!v.evaluateName.isEmpty())
                    leaves.push_back(v);
            }
        };
        // 51, 50 and 54 are the Local, Private and Table scopes in that order; the Static scope is
        // not walked.
        for (const int scope : {51, 50, 54})
            walk(scope);
        // The shown ':' before a bracket is dropped (aItens:[1] becomes aItens[1]), members follow
        // their parent with ':', a table becomes table:SA1, and its fields get an empty
        // expression.
        EXPECT_EQ(named,
                  (std::vector<std::string>{
                      "aItens -> aItens", "aItens:[1] -> aItens[1]", "[1] -> aItens[1][1]",
                      "[2] -> aItens[2]", "aItens:[3] -> aItens[3]", "NOME -> aItens[3]:NOME",
                      "aItens[4] -> aItens[4]", "oCli -> oCli", "NOME -> oCli:NOME",
                      "oCli:oEnd -> oCli:oEnd", "CIDADE -> oCli:oEnd:CIDADE",
                      "oCliTipo -> oCli:oCliTipo", "nTotal -> nTotal", "pPriv -> pPriv",
                      "SA1 -> table:SA1", "A1_COD -> ", "SA1:A1_OBJ -> "}));

        // Each leaf, evaluated by its expression (the server answers those texts only), reads
        // as listed.
        const std::map<std::string, std::pair<std::string, std::string>> values = {
            {"aItens[1][1]", {"N", "7"}},
            {"aItens[2]", {"C", "\xe9"}},
            {"aItens[3]:NOME", {"C", "ANA"}},
            {"aItens[4]", {"N", "4"}},
            {"oCli:NOME", {"C", "ANA"}},
            {"oCli:oEnd:CIDADE", {"C", "Rio"}},
            {"oCli:oCliTipo", {"C", "PF"}},
            {"nTotal", {"N", "15"}},
            {"pPriv", {"C", "x"}}};
        // The server answers only these exact texts, so a leaf with a wrong evaluateName gets no
        // answer and its value and type fail to match.
        h.server.eval.insert(values.begin(), values.end());
        // Nine leaves are expected: four under aItens, three under oCli, then nTotal and pPriv.
        ASSERT_EQ(leaves.size(), values.size());
        for (const Variable& leaf : leaves) {
            SCOPED_TRACE(leaf.evaluateName.toStdString());
            const auto evaluated = h.Evaluate(leaf.evaluateName, 2);
            EXPECT_EQ(evaluated.result, leaf.value);
            EXPECT_EQ(evaluated.type, leaf.type);
        }

        // A table is read back by what the adapter answers itself: the same table, its fields
        // listed as the scope lists them.
        const auto table = h.Evaluate("table:SA1", 2);
        EXPECT_EQ(table.result, "SA1 (Table)");
        ASSERT_GT(table.variablesReference, 0);
        QStringList fields;
        for (const Variable& field : h.Variables(table.variablesReference, 2))
            fields << field.name + '=' + field.value;
        EXPECT_EQ(fields, (QStringList{"A1_COD=\"001\"", "SA1:A1_OBJ=..."}));

        // The members of an evaluated object are named from the expression it was given.
        h.server.eval["self:oCli"] = {"O", ""};
        h.server.env["O 2 self:oCli"] = EnvBytes(l4, {{"NOME", "C", "ANA"}});
        // "::" is sent as "self:", as the "::nTotal" evaluate case shows, and the members of the
        // result are named after the sent form self:oCli, not the typed "::oCli".
        const int evaluated = h.Evaluate("::oCli", 2).variablesReference;
        ASSERT_GT(evaluated, 0);
        EXPECT_EQ(h.Variables(evaluated, 2).value(0).evaluateName, "self:oCli:NOME");
    }
}

TEST(VariablesTest, ChildrenThatCannotBeRead) {
    struct Case {
        const char* what;
        const char* parent; // an object oCli or a table SA1
        std::string reply;  // "-": no answer
        bool success;
        std::vector<std::string> children;
    };
    // No answer fails for both kinds of parent; an empty reply gives an object one blank row and a
    // failure, but gives a table a success with a "Table not open" row; a count beyond the bytes
    // succeeds with no children.
    const Case cases[] = {
        {"no answer", "oCli", "-", false, {}},
        {"no answer for a table", "SA1", "-", false, {}},
        {"no count, an object", "oCli", "", false, {"|||0|0"}},
        {"no count, a table", "SA1", "", true, {"N/A|Table not open||0|0"}},
        {"a short reply", "oCli", EnvBytes(false, 3, {{"nA", "N", "1"}}), true, {"nA|1|N|0|0"}},
        {"a count far beyond the bytes", "oCli", EnvBytes(false, INT_MAX, {}), true, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Handler h;
        h.server.env["3 "] = EnvBytes(false, {{"oCli", "O", ""}});
        h.server.env["6 "] = EnvBytes(false, {{"SA1", "N", ""}});
        // oCli is registered as 61 and SA1 as 62, in the order they are loaded.
        h.Scopes(0, true);
        const bool table = std::string(k.parent) == "SA1";
        if (k.reply != "-")
            h.server.env[(table ? "7 0 " : "O 0 ") + std::string(k.parent)] = k.reply;
        // success starts as the opposite of what is expected, so the check below proves the
        // handler wrote it.
        bool success = !k.success;
        EXPECT_EQ(Describe(h.Variables(table ? 62 : 61, 0, &success)), k.children);
        EXPECT_EQ(success, k.success);
    }
}

TEST(VariablesTest, RequestsAnsweredWithoutTheServer) {
    Handler h;
    h.server.env["3 "] = EnvBytes(false, {{"oCli", "O", ""}});
    h.Scopes(0);
    h.server.requests.clear();
    bool success = true;
    // The "indexed" filter fails without any request and with no list.
    EXPECT_TRUE(h.Variables(61, 0, &success, "indexed").isEmpty());
    EXPECT_FALSE(success);
    // A reference never handed out names nothing.
    for (const int reference : {0, 52, 60, 62, 99999}) {
        EXPECT_TRUE(h.Variables(reference, 0, &success).isEmpty());
        EXPECT_TRUE(success);
    }
    // A scope never loaded is empty.
    EXPECT_TRUE(h.Variables(53, 0, &success).isEmpty());
    // None of the requests above reached the server; each was answered from what the handler
    // already holds.
    EXPECT_TRUE(h.server.requests.empty());
}

TEST(VariablesTest, EvaluateInBothFormsAndForStructuredResults) {
    struct Case {
        int type;
        const char* build;
        const char* expression;
        std::vector<std::string> asked;
        const char* expected; // result|type|reference|namedVariables
    };
    const char* const b2017 = "20170117104539";
    const char* const b2013 = "20131227104539";
    // Type 2 uses EVAL4GL only with the later build; with the 2013 build it falls back to EVAL.
    // Arrays cost a second LEN request, a table is answered with no request and with either case
    // of its prefix, a missing name reads as empty, and an empty type with NIL shows just NIL.
    const Case cases[] = {
        {1, b2017, "nTotal", {"EVAL nTotal"}, "10|N|0|0"},
        {2, b2017, "nTotal", {"EVAL4GL nTotal"}, "10|N|0|0"},
        {2, b2013, "nTotal", {"EVAL nTotal"}, "10|N|0|0"},
        {1, b2017, "cNome", {"EVAL cNome"}, "\"Ação €\"|C|0|0"},
        {1, b2017, "::nTotal", {"EVAL self:nTotal"}, "10|N|0|0"},
        {1, b2017, "aItens", {"EVAL aItens", "EVAL LEN(aItens)"}, "Array {size=3}|A|61|3"},
        {2, b2017, "aItens", {"EVAL4GL aItens", "EVAL4GL LEN(aItens)"}, "Array {size=3}|A|61|3"},
        {1, b2017, "oCli", {"EVAL oCli"}, "Object {...}|O|61|1"},
        {1, b2017, "table:SA1", {}, "SA1 (Table)||61|1"},
        {1, b2017, "TABLE:SA1", {}, "SA1 (Table)||61|1"},
        {1, b2017, "nMissing", {"EVAL nMissing"}, "||0|0"},
        {2, b2017, "uNada", {"EVAL4GL uNada"}, "NIL||0|0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + k.build + " " + k.expression);
        Handler h(k.type, k.build);
        h.server.eval["nTotal"] = {"N", "10"};
        h.server.eval["self:nTotal"] = {"N", "10"};
        h.server.eval["cNome"] = {"C", "A\xe7\xe3o \x80"};
        h.server.eval["aItens"] = {"A", ""};
        h.server.eval["LEN(aItens)"] = {"N", "3"};
        h.server.eval["oCli"] = {"O", ""};
        h.server.eval["uNada"] = {"", "NIL"};
        const auto body = h.Evaluate(k.expression, 4);
        EXPECT_EQ((body.result + "|" + body.type + "|" + QString::number(body.variablesReference) +
                   "|" + QString::number(body.namedVariables))
                      .toStdString(),
                  k.expected);
        // indexedVariables stays 0 in every case, arrays included; array sizes go only into
        // namedVariables.
        EXPECT_EQ(body.indexedVariables, 0);
        EXPECT_EQ(h.server.requests, k.asked);
    }
}

// An evaluated object, array or table is expanded through its reference: a table's fields with
// kind 7, the others' members with kind O, in the frame of the evaluation's last scopes or
// evaluate (as the controller passes it).
TEST(VariablesTest, EvaluatedResultsExpandThroughVariables) {
    Handler h;
    h.server.eval["oCli"] = {"O", ""};
    // The table gets 61 before the object gets 62, because references follow the order of
    // evaluation.
    EXPECT_EQ(h.Evaluate("table:SA1", 4).variablesReference, 61);
    EXPECT_EQ(h.Evaluate("oCli", 4).variablesReference, 62);
    h.server.env["7 4 SA1"] = EnvBytes(false, {{"A1_COD", "C", "1"}});
    h.server.env["O 4 oCli"] = EnvBytes(false, {{"nId", "N", "7"}});
    // Expansion uses the frame passed to variables (4 here), with kind 7 for the table and kind O
    // for the object.
    EXPECT_EQ(Describe(h.Variables(61, 4)), std::vector<std::string>{"A1_COD|\"1\"|C|0|0"});
    EXPECT_EQ(Describe(h.Variables(62, 4)), std::vector<std::string>{"nId|7|N|0|0"});
}

TEST(VariablesTest, ArrayLengthsComeFromLen) {
    struct Case {
        int type;
        std::vector<std::string> answer; // none: no answer
        const char* length;
    };
    const Case cases[] = {
        {1, {"N", "12"}, "12"},
        {2, {"N", "12"}, "12"},
        {1, {"U", "NIL"}, "0"},
        {1, {}, "0"},
    };
    for (const Case& k : cases) {
        Handler h(k.type);
        if (!k.answer.empty()) h.server.eval["LEN(aX)"] = {k.answer[0], k.answer[1]};
        // An unanswered LEN, like a NIL one, gives "0"; each call makes exactly one request, in
        // the form that matches the server type.
        EXPECT_EQ(std::string(h.sizer.ArrayLength(&h.server, "aX").c_str()), k.length);
        EXPECT_EQ(h.server.requests, std::vector<std::string>{(k.type == 2 ? "EVAL4GL" : "EVAL") +
                                                              std::string(" LEN(aX)")});
    }
}

TEST(VariablesTest, StringHash) {
    struct Case {
        QString text;
        int32_t hash;
    };
    // The hash is a sum of byte times 31 per step over the signed Latin-1 bytes: "ab" is 97 * 31 +
    // 98, and "é" is 0xE9 read as -23. A lone character above Latin-1 hashes to 0, and eight 'z'
    // add 122 times 31^k for k from 0 to 7, which is 122 * (31^8 - 1) / 30, wrapped to 32 bits.
    const Case cases[] = {
        {"", 0},
        {"ab", 97 * 31 + 98},
        {QString::fromUtf8("é"), -23}, // 0xE9 as a signed byte
        {QString::fromUtf8("aé"), 97 * 31 - 23},
        {QString(QChar(0x100)), 0},                      // above Latin-1
        {"zzzzzzzz", static_cast<int32_t>(0x8e275d00u)}, // 122 * (31^8 - 1) / 30, mod 2^32
    };
    for (const Case& k : cases)
        EXPECT_EQ(VariablesHandler::StringHash(k.text), k.hash) << k.text.toStdString();
}

TEST(VariablesTest, TenThousandChildrenInOrder) {
    Handler h(2);
    std::vector<EnvVar> vars;
    for (int i = 0; i < 10000; ++i) {
        // Odd indexes are numeric and even ones character, so the quoting check below alternates,
        // and every name carries a byte above ASCII for the code page.
        vars.push_back({"n\xe7" + std::to_string(i), i % 2 ? "N" : "C", std::to_string(i)});
    }
    h.server.env["3 "] = EnvBytes(true, {{"oBig", "O", ""}});
    h.server.env["O 0 oBig"] = EnvBytes(true, vars);
    h.Scopes(0);
    bool success = false;
    const DAP::VariableList children = h.Variables(61, 0, &success);
    EXPECT_TRUE(success);
    ASSERT_EQ(children.size(), 10000);
    // ASSERT stops at the first row out of order, so a failure reports one index rather than ten
    // thousand.
    for (int i = 0; i < 10000; ++i) {
        const QString value = QString::number(i);
        ASSERT_EQ(children[i].name, QString::fromUtf8("nç") + value);
        ASSERT_EQ(children[i].value, i % 2 ? value : '"' + value + '"');
    }
}

// What an assignment names: a scope's variable by itself, a member behind its parent, an
// element behind its array; never a table or its fields.
TEST(VariablesTest, AssignmentsNameTheirTarget) {
    Handler h;
    h.server.eval["LEN(aItens)"] = {"N", "2"};
    h.server.eval["LEN(aItens:[1])"] = {"N", "1"};
    h.server.env["3 "] = EnvBytes(false, {{"aItens", "A", ""}, {"oCli", "O", ""}, {"n", "N", "1"}});
    h.server.env["6 "] = EnvBytes(false, {{"SA1", "N", ""}});
    // References are registered as aItens 61, oCli 62 and SA1 63, with 54 for the Table scope;
    // expanding aItens then gives its array child [1] reference 64.
    h.Scopes(2, true);
    h.server.env["O 2 aItens"] = EnvBytes(false, {{"[1]", "A", ""}, {"[2]", "N", "5"}});
    h.Variables(61, 2);
    h.server.env["O 2 aItens:[1]"] = EnvBytes(false, {{"[1]", "N", "7"}});
    h.Variables(64, 2);
    const struct {
        int reference;
        const char* name;
        const char* target;
    } cases[] = {
        {51, "n", "n"},
        {61, "[2]", "aItens[2]"},
        {61, "aItens:[1]", "aItens[1]"},
        {64, "[1]", "aItens[1][1]"},
        {62, "cNome", "oCli:cNome"},
        {54, "SA1", ""},
        {63, "A1_COD", ""},
        {999, "x", ""},
        {-1, "x", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(h.handler.TargetOf(k.reference, k.name), k.target) << k.reference << k.name;
}

// setVariable and setExpression assign through the server's evaluation, answer the value as the
// server then holds it, and the scope's list shows it from then on.
} // namespace
} // namespace adaptertest
