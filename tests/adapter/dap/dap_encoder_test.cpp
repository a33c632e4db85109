// Golden compact JSON for every response, event and body record. QJsonObject keeps its keys in
// ascending order, so each text below is exactly what goes on the wire.
#include "adapter/dap/bodies.h"
#include "adapter/dap/events.h"
#include "adapter/dap/responses.h"
#include "qt_print.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using namespace DAP;
using namespace DAP::Responses;

// Compact output has no whitespace at all, so every golden text below can be compared byte for
// byte with what this returns.
QByteArray Compact(const QJsonObject& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// Records encode through a const object, messages through a mutable one.
template <typename T>
QByteArray Encode(T&& record) {
    // Starting from an empty object means every key in the result came from the record itself; the
    // forwarding reference accepts both named objects and temporaries such as Encode(Variable()).
    QJsonObject json;
    record.toJson(json);
    return Compact(json);
}

// A response as the controller fills it: seq 5 answering request 4.
template <typename T>
QByteArray EncodeResponse(T& response, bool success = true) {
    // These two numbers are the ones Header hard-codes, so a change here must be matched in
    // Header's text.
    response.seq = 5;
    response.request_seq = 4;
    response.success = success;
    QJsonObject json;
    response.toJson(json);
    return Compact(json);
}

// A success has no message to carry: the key is left out.
QByteArray Header(const char* command) {
    // Returns the tail of a response object, from "command" to the closing brace; callers put "{"
    // or an opening body member in front, so the whole text follows ascending key order: body,
    // command, request_seq, seq, success, type.
    return QByteArray(R"("command":")") + command +
           R"(","request_seq":4,"seq":5,"success":true,"type":"response"})";
}

// Every response type here is built through a factory returning the base type, so the encoding is
// checked through the Response interface alone, with no body member in the output.
TEST(DapEncoderTest, HeaderOnlyResponses) {
    const std::pair<std::function<std::unique_ptr<Response>()>, const char*> cases[] = {
        {[] { return std::make_unique<AttachResponse>(); }, "attach"},
        {[] { return std::make_unique<ConfigurationDoneResponse>(); }, "configurationDone"},
        {[] { return std::make_unique<DisconnectResponse>(); }, "disconnect"},
        {[] { return std::make_unique<GotoResponse>(); }, "goto"},
        {[] { return std::make_unique<LaunchResponse>(); }, "launch"},
        {[] { return std::make_unique<NextResponse>(); }, "next"},
        {[] { return std::make_unique<PauseResponse>(); }, "pause"},
        {[] { return std::make_unique<RestartFrameResponse>(); }, "restartFrame"},
        {[] { return std::make_unique<RestartResponse>(); }, "restart"},
        {[] { return std::make_unique<ReverseContinueResponse>(); }, "reverseContinue"},
        {[] { return std::make_unique<SetExceptionBreakpointsResponse>(); },
         "setExceptionBreakpoints"},
        {[] { return std::make_unique<StepBackResponse>(); }, "stepBack"},
        {[] { return std::make_unique<StepInResponse>(); }, "stepIn"},
        {[] { return std::make_unique<StepOutResponse>(); }, "stepOut"},
        {[] { return std::make_unique<TerminateResponse>(); }, "terminate"},
        {[] { return std::make_unique<TerminateThreadsResponse>(); }, "terminateThreads"},
    };
    // Each case carries its own command name, streamed into every failure message so a failing row
    // names itself.
    for (const auto& [make, command] : cases) {
        std::unique_ptr<Response> response = make();
        // A null body pointer goes together with the body key being absent from the success output
        // on the next line.
        EXPECT_EQ(response->body, nullptr) << command;
        EXPECT_EQ(EncodeResponse(*response), "{" + Header(command)) << command;
    }
}

// A freshly built Response starts with the guard set, success false, request_seq 0 and no body;
// encoding depends on all four starting this way.
TEST(DapEncoderTest, ResponseHeader) {
    Response fresh;
    EXPECT_TRUE(fresh.headerGuard);
    EXPECT_FALSE(fresh.success);
    EXPECT_EQ(fresh.request_seq, 0);
    EXPECT_EQ(fresh.body, nullptr);

    LaunchResponse failed;
    failed.message = QString::fromUtf8("Falha ao iniciar: JOSÉ");
    // An error response carries a body: the protocol requires one.
    EXPECT_EQ(EncodeResponse(failed, false),
              QByteArray(R"({"body":{},"command":"launch","message":"Falha ao iniciar: JOSÉ",)"
                         R"("request_seq":4,"seq":5,"success":false,"type":"response"})"));

    // A header write while another is in progress on the same object writes nothing.
    AttachResponse guarded;
    // Clearing the flag by hand puts the object in the in-progress state without needing a second
    // writer; starting from an empty object makes any stray key visible.
    guarded.headerGuard = false;
    QJsonObject json;
    guarded.toJson(json);
    EXPECT_TRUE(json.isEmpty());
}

// Each of these responses writes a body even when nothing was filled in, and empty lists are
// written as [] rather than left out.
TEST(DapEncoderTest, ResponsesWithAlwaysABody) {
    ChangeSettingsResponse settings;
    // The command text is written exactly as the type defines it, leading dollar sign included.
    EXPECT_EQ(EncodeResponse(settings), R"({"body":{},)" + Header("$changeSettings"));
    UknownRequestResponse unknown;
    EXPECT_EQ(EncodeResponse(unknown), R"({"body":{},)" + Header("unknown"));

    ContinueResponse cont;
    // A body with a single boolean: only that member appears in it.
    cont.body.allThreadsContinued = true;
    EXPECT_EQ(EncodeResponse(cont),
              R"({"body":{"allThreadsContinued":true},)" + Header("continue"));

    CompletionsResponse completions;
    EXPECT_EQ(EncodeResponse(completions), R"({"body":{"targets":[]},)" + Header("completions"));
    GotoTargetsResponse gotoTargets;
    EXPECT_EQ(EncodeResponse(gotoTargets), R"({"body":{"targets":[]},)" + Header("gotoTargets"));
    StepInTargetsResponse stepInTargets;
    // The raw string needs the j delimiter because the expected text contains the characters )"
    // inside "f()", which would end an ordinary R"( literal early.
    stepInTargets.body.targets.append(StepInTarget{7, "f()"});
    EXPECT_EQ(EncodeResponse(stepInTargets),
              R"j({"body":{"targets":[{"id":7,"label":"f()"}]},)j" + Header("stepInTargets"));
    LoadedSourcesResponse loaded;
    EXPECT_EQ(EncodeResponse(loaded), R"({"body":{"sources":[]},)" + Header("loadedSources"));
    ModulesResponse modules;
    // totalModules is written even at its default of 0, next to the empty modules list.
    EXPECT_EQ(EncodeResponse(modules),
              R"({"body":{"modules":[],"totalModules":0},)" + Header("modules"));
    ScopesResponse scopes;
    EXPECT_EQ(EncodeResponse(scopes), R"({"body":{"scopes":[]},)" + Header("scopes"));
    StackTraceResponse stack;
    // totalFrames is written as set, 2 here, while the frame list stays empty.
    stack.body.totalFrames = 2;
    EXPECT_EQ(EncodeResponse(stack),
              R"({"body":{"stackFrames":[],"totalFrames":2},)" + Header("stackTrace"));
    ThreadsResponse threads;
    threads.body.threads.append(Thread{1, QString::fromUtf8("Sessão 日本")});
    EXPECT_EQ(EncodeResponse(threads),
              QByteArray(R"({"body":{"threads":[{"id":1,"name":"Sessão 日本"}]},)") +
                  Header("threads"));
    setBreakpointsResponse setBreakpoints;
    EXPECT_EQ(EncodeResponse(setBreakpoints),
              R"({"body":{"breakpoints":[]},)" + Header("setBreakpoints"));
    SetFunctionBreakpointsResponse functionBreakpoints;
    EXPECT_EQ(EncodeResponse(functionBreakpoints),
              R"({"body":{"breakpoints":[]},)" + Header("setFunctionBreakpoints"));
}

// Unlike the other responses, this one starts with an empty command, and the base class's body
// pointer is aimed at the derived body, which is how the base encoder reaches the capabilities.
TEST(DapEncoderTest, InitializeResponseCarriesTheCapabilities) {
    InitializeResponse response;
    EXPECT_TRUE(response.command.isEmpty());
    EXPECT_EQ(response.Response::body, &response.body);
    // The command has to be set by the caller before encoding, since the type does not fill it in.
    response.command = "initialize";
    // All capability flags are written, false ones included; only the three set here read true in
    // the expected text.
    response.body.supportsConfigurationDoneRequest = true;
    response.body.supportTerminateDebuggee = true;
    response.body.supportsTerminateRequest = true;
    EXPECT_EQ(
        EncodeResponse(response),
        R"({"body":{"supportTerminateDebuggee":true,"supportsCompletionsRequest":false,)"
        R"("supportsConditionalBreakpoints":false,"supportsConfigurationDoneRequest":true,)"
        R"("supportsDelayedStackTraceLoading":false,"supportsEvaluateForHovers":false,)"
        R"("supportsExceptionInfoRequest":false,"supportsExceptionOptions":false,)"
        R"("supportsFunctionBreakpoints":false,"supportsGotoTargetsRequest":false,)"
        R"("supportsHitConditionalBreakpoints":false,"supportsLoadedSourcesRequest":false,)"
        R"("supportsLogPoints":false,"supportsModulesRequest":false,"supportsRestartFrame":false,)"
        R"("supportsRestartRequest":false,"supportsSetExpression":false,)"
        R"("supportsSetVariable":false,"supportsStepBack":false,)"
        R"("supportsStepInTargetsRequest":false,"supportsTerminateRequest":true,)"
        R"("supportsTerminateThreadsRequest":false,"supportsValueFormattingOptions":false},)" +
            Header("initialize"));
}

// An empty Capabilities writes 23 members, and every one of them is a boolean.
TEST(DapEncoderTest, CapabilityListsOnlyWhenFilled) {
    Capabilities empty;
    QJsonObject json;
    empty.toJson(json);
    EXPECT_EQ(json.size(), 23);
    for (const QString& key : json.keys())
        EXPECT_TRUE(json.value(key).isBool()) << key.toStdString();

    Capabilities lists;
    // The third member, 1, comes out as "default":true.
    lists.exceptionBreakpointFilters.append(ExceptionBreakpointsFilter{"all", "All", 1});
    // The enumerator number is written as its name, "number", and the width stays a plain integer.
    lists.additionalModuleColumns.append(
        ColumnDescriptor{"size", "Size", "%d", ColumnDescriptorType::number, 6});
    lists.supportedChecksumAlgorithms << "MD5";
    json = QJsonObject();
    lists.toJson(json);
    // 26 is the 23 booleans plus the three lists, each of which is written only once it holds
    // something.
    EXPECT_EQ(json.size(), 26);
    EXPECT_EQ(Compact(json.value("exceptionBreakpointFilters").toArray()[0].toObject()),
              R"({"default":true,"filter":"all","label":"All"})");
    EXPECT_EQ(Compact(json.value("additionalModuleColumns").toArray()[0].toObject()),
              R"({"attributeName":"size","format":"%d","label":"Size","type":"number","width":6})");
    EXPECT_EQ(json.value("supportedChecksumAlgorithms").toArray(), QJsonArray({"MD5"}));
}

// Evaluate-like bodies always write indexedVariables, namedVariables and variablesReference, even
// at 0, and always write the result text, even when it is empty.
TEST(DapEncoderTest, EvaluateLikeResponsesBodyRules) {
    EvaluateResponse evaluate;
    evaluate.body.result = QString::fromUtf8("é € 日本");
    EXPECT_EQ(EncodeResponse(evaluate),
              QByteArray(R"({"body":{"indexedVariables":0,"namedVariables":0,)"
                         R"("result":"é € 日本",)"
                         R"("variablesReference":0},)") +
                  Header("evaluate"));
    EvaluateResponse typed;
    typed.body.result = "1";
    // type is written only when it is not empty, so it appears here and not in the first case.
    typed.body.type = "N";
    typed.body.variablesReference = 3;
    EXPECT_EQ(EncodeResponse(typed), R"({"body":{"indexedVariables":0,"namedVariables":0,)"
                                     R"("result":"1","type":"N",)"
                                     R"("variablesReference":3},)" +
                                         Header("evaluate"));
    // A successful answer without a result still has the body the protocol requires.
    EvaluateResponse empty;
    EXPECT_EQ(EncodeResponse(empty), R"({"body":{"indexedVariables":0,"namedVariables":0,)"
                                     R"("result":"",)"
                                     R"("variablesReference":0},)" +
                                         Header("evaluate"));
    // On failure the result body is replaced by an empty object, and the failure message is
    // written.
    EvaluateResponse failed;
    failed.message = "no";
    EXPECT_EQ(EncodeResponse(failed, false),
              R"({"body":{},"command":"evaluate","message":"no","request_seq":4,"seq":5,)"
              R"("success":false,"type":"response"})");

    // SetExpression carries value where Evaluate carries result; the counters are written in the
    // same way.
    SetExpressionResponse expression;
    expression.body.value = "v";
    EXPECT_EQ(EncodeResponse(expression), R"({"body":{"indexedVariables":0,"namedVariables":0,)"
                                          R"("value":"v",)"
                                          R"("variablesReference":0},)" +
                                              Header("setExpression"));

    SetVariableResponse variable;
    EXPECT_EQ(EncodeResponse(variable),
              R"({"body":{"indexedVariables":0,"namedVariables":0,"value":"",)"
              R"("variablesReference":0},)" +
                  Header("setVariable"));
    SetVariableResponse variableTyped;
    variableTyped.body.value = "2";
    variableTyped.body.type = "N";
    EXPECT_EQ(EncodeResponse(variableTyped),
              R"({"body":{"indexedVariables":0,"namedVariables":0,"type":"N","value":"2",)"
              R"("variablesReference":0},)" +
                  Header("setVariable"));
    // With no message set, even a failure leaves the message key out; only the empty body and
    // success false mark it.
    SetVariableResponse variableFailed;
    EXPECT_EQ(EncodeResponse(variableFailed, false),
              R"({"body":{},"command":"setVariable","request_seq":4,"seq":5,)"
              R"("success":false,"type":"response"})");

    // content is always written, and type only once it is set.
    SourceResponse source;
    source.body.content = "? 1";
    EXPECT_EQ(EncodeResponse(source), R"({"body":{"content":"? 1"},)" + Header("source"));
    // The same object is encoded a second time after a change, so encoding leaves it reusable.
    source.body.type = "text/x-nexal";
    EXPECT_EQ(EncodeResponse(source),
              R"({"body":{"content":"? 1","type":"text/x-nexal"},)" + Header("source"));
    SourceResponse noContent;
    EXPECT_EQ(EncodeResponse(noContent), R"({"body":{"content":""},)" + Header("source"));
}

// Every text member of the details is written even when empty, and inner exceptions nest with the
// same shape, each with its own innerException list.
TEST(DapEncoderTest, ExceptionInfoResponse) {
    ExceptionInfoResponse info;
    info.body.breakMode = ExceptionBreakMode::always;
    info.body.details.message = "outer";
    ExceptionDetails inner;
    inner.message = "inner";
    info.body.details.innerException.append(inner);
    EXPECT_EQ(EncodeResponse(info),
              R"({"body":{"breakMode":"always","details":{"evaluateName":"","fullTypeName":"",)"
              R"("innerException":[{"evaluateName":"","fullTypeName":"","innerException":[],)"
              R"("message":"inner","stackTrace":"","typeName":""}],"message":"outer",)"
              R"("stackTrace":"","typeName":""},"exceptionId":""},)" +
                  Header("exceptionInfo"));

    // exceptionId is written in every case, as "" above; description appears only once it is set.
    info.body.exceptionId = "E1";
    info.body.description = "d";
    // A break mode outside the named values is written as an empty string.
    info.body.breakMode = static_cast<ExceptionBreakMode>(4);
    // Assigning a fresh ExceptionDetails also empties the inner list that was set before.
    info.body.details = ExceptionDetails();
    EXPECT_EQ(EncodeResponse(info),
              R"({"body":{"breakMode":"","description":"d","details":{"evaluateName":"",)"
              R"("fullTypeName":"","innerException":[],"message":"","stackTrace":"",)"
              R"("typeName":""},"exceptionId":"E1"},)" +
                  Header("exceptionInfo"));
}

// The variables written are the ones the base class's body pointer designates, which by default is
// the response's own list.
TEST(DapEncoderTest, VariablesResponseWritesTheListItsBodyDesignates) {
    VariablesResponse own;
    Variable a;
    a.name = "a";
    own.body.variables.append(a);
    EXPECT_EQ(EncodeResponse(own), R"({"body":{"variables":[{"indexedVariables":0,"name":"a",)"
                                   R"("namedVariables":0,"type":"",)"
                                   R"("value":"","variablesReference":0}]},)" +
                                       Header("variables"));

    VariablesResponse other;
    other.body.variables.append(a);
    VariableList elsewhere;
    Variable b;
    b.name = "b";
    b.value = "2";
    b.scope = "LOCAL"; // bookkeeping, never written
    elsewhere.append(b);
    // Pointing the base body at another list makes it the one written: a, still in the response's
    // own list, disappears from the output.
    other.Response::body = &elsewhere;
    EXPECT_EQ(EncodeResponse(other), R"({"body":{"variables":[{"indexedVariables":0,"name":"b",)"
                                     R"("namedVariables":0,"type":"",)"
                                     R"("value":"2","variablesReference":0}]},)" +
                                         Header("variables"));
}

// Each variable of a list carries its own hint, written as the hint's own encoder writes it.
TEST(DapEncoderTest, VariablesKeepTheirOwnPresentationHints) {
    // Builds a hint with the kind, attribute list and visibility given.
    const auto hint = [](const char* kind, QStringList attributes, const char* visibility) {
        VariablePresentationHint h;
        h.kind = kind;
        h.attributes = attributes;
        h.visibility = visibility;
        return h;
    };
    // Equal hints sit next to each other and differing ones alternate, so an encoder that reused
    // or skipped the previous element's hint would show a mismatch at the index where they differ.
    const VariablePresentationHint hints[] = {
        hint("property", {}, "public"),        hint("property", {}, "public"),
        hint("property", {}, "private"),       hint("data", {}, "private"),
        hint("data", {"readOnly"}, "private"), hint("data", {"readOnly"}, "private"),
        hint("data", {}, "private"),           hint("property", {}, "public"),
    };
    VariableList list;
    for (const VariablePresentationHint& h : hints) {
        Variable v;
        // Each variable is named after its position, "0" to "7", which tells the elements apart.
        v.name = QString::number(list.size());
        v.presentationHint = h;
        list.append(v);
    }
    VariablesResponse response;
    response.body.variables = list;
    // Parsed back into objects so the comparison is between values, not texts.
    const QJsonArray array = QJsonDocument::fromJson(EncodeResponse(response))
                                 .object()["body"]
                                 .toObject()["variables"]
                                 .toArray();
    ASSERT_EQ(array.size(), list.size());
    for (int i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        // Each array element must equal that variable encoded on its own.
        EXPECT_EQ(array[i].toObject(), QJsonDocument::fromJson(Encode(list[i])).object());
        EXPECT_EQ(array[i].toObject()["presentationHint"].toObject(),
                  QJsonDocument::fromJson(Encode(hints[i])).object());
    }
}

// A negative column such as -3 is left out and a default id is not written, while verified is
// written whether true or false.
TEST(DapEncoderTest, Breakpoints) {
    Breakpoint plain;
    plain.verified = true;
    plain.line = 7;
    plain.column = -3;
    plain.source.name = "a.prg";
    plain.source.path = "/w/a.prg";
    EXPECT_EQ(Encode(plain), R"({"line":7,)"
                             R"("source":{"name":"a.prg","path":"/w/a.prg"},"verified":true})");

    Breakpoint full;
    full.id = 3;
    full.message = "moved";
    full.line = 7;
    full.column = 2;
    full.endLine = 8;
    full.endColumn = 1;
    // With no source name there is no source member at all, and id, the end positions and the
    // message appear once they are set.
    EXPECT_EQ(Encode(full), R"({"column":2,"endColumn":1,"endLine":8,"id":3,"line":7,)"
                            R"("message":"moved","verified":false})");
}

TEST(DapEncoderTest, Sources) {
    Source minimal;
    minimal.name = "n";
    minimal.path = "p";
    minimal.sourceReference = 9;              // not written
    minimal.presentationHint = "deemphasize"; // not written
    EXPECT_EQ(Encode(minimal), R"({"name":"n","path":"p"})");

    Source full = minimal;
    full.origin = "o";
    full.adapterData = "d";
    Source inner;
    inner.name = "inner";
    full.sources.append(inner);
    // Algorithm 2 is written as "SHA256"; the checksum with algorithm -1 is dropped from the list.
    full.checksums.append(Checksum{2, "ab"});
    full.checksums.append(Checksum{-1, "unknown algorithm, left out"});
    EXPECT_EQ(Encode(full), R"({"adapterData":"d","checksums":[{"algorithm":"SHA256",)"
                            R"("checksum":"ab"}],"name":"n","origin":"o","path":"p",)"
                            R"("sources":[{"name":"inner"}]})");

    Source unnamedChecksum = minimal;
    unnamedChecksum.checksums.append(Checksum{7, "x"});
    // Algorithm 7 has no name either, and once every checksum is dropped the checksums key is left
    // out entirely.
    EXPECT_EQ(Encode(unnamedChecksum), R"({"name":"n","path":"p"})");
    // Algorithm 3 is written as "timestamp"; the checksum text is copied unchanged.
    EXPECT_EQ(Encode(Checksum{3, "1700000000"}),
              R"({"algorithm":"timestamp","checksum":"1700000000"})");
}

TEST(DapEncoderTest, StackFramesScopesAndVariables) {
    StackFrame frame;
    frame.id = 4;
    frame.name = "MAIN";
    frame.source.path = "/p"; // no name: no source
    frame.line = 3;
    frame.column = 1;
    frame.endLine = 9; // never written
    // Only id, name, line and column are written here; moduleId and presentationHint appear once
    // set, and source once it has a name.
    EXPECT_EQ(Encode(frame), R"({"column":1,"id":4,"line":3,"name":"MAIN"})");
    frame.source.name = "a.prg";
    frame.moduleId = "m";
    frame.presentationHint = "subtle";
    EXPECT_EQ(Encode(frame),
              R"({"column":1,"id":4,"line":3,"moduleId":"m","name":"MAIN",)"
              R"("presentationHint":"subtle","source":{"name":"a.prg","path":"/p"}})");

    Scope scope;
    scope.name = "Locals";
    scope.variablesReference = 61;
    scope.namedVariables = 51;
    scope.indexedVariables = 2; // never written
    scope.expensive = true;
    // expensive is written whether true or false, and source appears once the scope's source has a
    // name.
    EXPECT_EQ(Encode(scope),
              R"({"expensive":true,"name":"Locals","namedVariables":51,"variablesReference":61})");
    scope.source.name = "s";
    EXPECT_EQ(Encode(scope), R"({"expensive":true,"name":"Locals","namedVariables":51,)"
                             R"("source":{"name":"s"},"variablesReference":61})");
    // Without a name a scope is still written whole: the protocol requires its members.
    EXPECT_EQ(Encode(Scope()),
              R"({"expensive":false,"name":"","namedVariables":0,"variablesReference":0})");

    Variable variable;
    variable.name = "nTotal";
    variable.value = "10";
    variable.type = "N";
    variable.presentationHint.kind = "property";
    variable.presentationHint.attributes << "readOnly";
    variable.presentationHint.visibility = "public";
    variable.evaluateName = "nTotal";
    variable.variablesReference = 1;
    variable.namedVariables = 2;
    variable.indexedVariables = 3;
    // evaluateName and presentationHint are written only when set; the six members in the next
    // case are written even at their defaults.
    EXPECT_EQ(Encode(variable),
              R"({"evaluateName":"nTotal","indexedVariables":3,"name":"nTotal",)"
              R"("namedVariables":2,"presentationHint":{"attributes":["readOnly"],)"
              R"("kind":"property","visibility":"public"},"type":"N","value":"10",)"
              R"("variablesReference":1})");
    EXPECT_EQ(Encode(Variable()), R"({"indexedVariables":0,"name":"","namedVariables":0,)"
                                  R"("type":"","value":"",)"
                                  R"("variablesReference":0})");

    // scope and the hint's attribute list survive two copies in a row.
    Variable copy = variable;
    copy.scope = "PRIVATE";
    Variable again = copy;
    EXPECT_EQ(again.presentationHint.attributes, QStringList({"readOnly"}));
    EXPECT_EQ(again.scope, "PRIVATE");
}

TEST(DapEncoderTest, OtherRecords) {
    Module module;
    module.id = 1;
    module.name = "m";
    module.path = "p";
    module.isUserCode = true;
    module.version = "1";
    // Module writes every text member, empty ones included, and isOptimized even when false.
    EXPECT_EQ(Encode(module), R"({"addressRange":"","dateTimeStamp":"","id":1,)"
                              R"("isOptimized":false,"isUserCode":true,"name":"m","path":"p",)"
                              R"("symbolFilePath":"","symbolStatus":"","version":"1"})");

    // Aggregate order is label, text, type, start, length; type 19 lies past the last named value
    // and is written as "".
    CompletionItem item{"l", "t", CompletionItemType::keyword, 1, 2};
    EXPECT_EQ(Encode(item), R"({"label":"l","length":2,"start":1,"text":"t","type":"keyword"})");
    item.type = static_cast<CompletionItemType>(19);
    EXPECT_EQ(Encode(item), R"({"label":"l","length":2,"start":1,"text":"t","type":""})");

    // Aggregate order is id, label, line, column, endLine, endColumn.
    EXPECT_EQ(Encode(GotoTarget{1, "l", 1, 2, 3, 4}),
              R"({"column":2,"endColumn":4,"endLine":3,"id":1,"label":"l","line":1})");
    EXPECT_EQ(Encode(ExceptionBreakpointsFilter{"f", "F", 0}),
              R"({"default":false,"filter":"f","label":"F"})");

    ColumnDescriptor column{"a", "l", "f", ColumnDescriptorType::string, 5};
    EXPECT_EQ(Encode(column),
              R"({"attributeName":"a","format":"f","label":"l","type":"string","width":5})");
    // Unlike the other enumerations, an unknown column type falls back to "string" rather than an
    // empty text.
    column.type = static_cast<ColumnDescriptorType>(7);
    EXPECT_EQ(Encode(column),
              R"({"attributeName":"a","format":"f","label":"l","type":"string","width":5})");

    ExceptionDetails outer;
    outer.innerException.append(ExceptionDetails());
    outer.innerException[0].innerException.append(ExceptionDetails());
    outer.innerException[0].innerException[0].message = "deepest";
    // Changing the copy's innermost message leaves the original's unchanged, so nested inner
    // exceptions are copied by value down to the deepest level.
    ExceptionDetails copied = outer;
    copied.innerException[0].innerException[0].message = "changed";
    EXPECT_EQ(outer.innerException[0].innerException[0].message, "deepest");
}

TEST(DapEncoderTest, EnumerationTexts) {
    const char* completion[] = {"method", "function",  "constructor", "field",      "variable",
                                "class",  "interface", "module",      "property",   "unit",
                                "value",  "enum",      "keyword",     "snippet",    "text",
                                "color",  "file",      "reference",   "customcolor"};
    // Indices 0 to 18 map to the 19 names in order; 19 and -1 both give "".
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(completionItemTypeName(CompletionItemType(i)), completion[i]);
    EXPECT_EQ(completionItemTypeName(CompletionItemType(19)), "");
    EXPECT_EQ(completionItemTypeName(CompletionItemType(-1)), "");

    EXPECT_EQ(exceptionBreakModeName(ExceptionBreakMode(0)), "never");
    EXPECT_EQ(exceptionBreakModeName(ExceptionBreakMode(2)), "unhandled");
    EXPECT_EQ(exceptionBreakModeName(ExceptionBreakMode(3)), "userUnhandled");
    EXPECT_EQ(exceptionBreakModeName(ExceptionBreakMode(4)), "");

    // Value 7 gives "string", the same fallback that ColumnDescriptor encoding showed above.
    EXPECT_EQ(columnDescriptorTypeName(ColumnDescriptorType(0)), "string");
    EXPECT_EQ(columnDescriptorTypeName(ColumnDescriptorType(2)), "boolean");
    EXPECT_EQ(columnDescriptorTypeName(ColumnDescriptorType(3)), "unixTimestampUTC");
    EXPECT_EQ(columnDescriptorTypeName(ColumnDescriptorType(7)), "string");
}

TEST(DapEncoderTest, Events) {
    Events::InitializedEvent initialized;
    initialized.seq = 3;
    // Encoded through a reference to the base Event: these events have no body, and none is
    // written.
    EXPECT_EQ(Encode(static_cast<Event&>(initialized)),
              R"({"event":"initialized","seq":3,"type":"event"})");
    Events::TerminatedEvent terminated;
    terminated.seq = 4;
    EXPECT_EQ(Encode(static_cast<Event&>(terminated)),
              R"({"event":"terminated","seq":4,"type":"event"})");

    Events::StoppedEvent stopped;
    stopped.seq = 5;
    // A body text set on the base Event is not what gets written; the derived stopped body
    // replaces it, preserveFocusHint included at false.
    stopped.Event::body = "replaced";
    stopped.body.reason = "breakpoint";
    stopped.body.description = QString::fromUtf8("Pausa em SALDO €");
    stopped.body.threadId = 1;
    stopped.body.allThreadsStopped = true;
    EXPECT_EQ(Encode(stopped),
              QByteArray(R"({"body":{"allThreadsStopped":true,"description":"Pausa em SALDO €",)"
                         R"("preserveFocusHint":false,"reason":"breakpoint",)"
                         R"("threadId":1},"event":"stopped","seq":5,"type":"event"})"));

    // Only the capabilities that changed.
    Events::CapabilitiesEvent capabilities;
    capabilities.seq = 6;
    // The map of capabilities is written as given, in ascending key order.
    capabilities.body.capabilities = {{"supportsStepBack", false}, {"supportsGotoTargetsRequest", false}};
    EXPECT_EQ(Encode(capabilities),
              QByteArray(R"({"body":{"capabilities":{"supportsGotoTargetsRequest":false,)"
                         R"("supportsStepBack":false}},"event":"capabilities","seq":6,"type":"event"})"));

    // The name given is prefixed with "ZEK/", and the body key appears only once a body text is
    // set.
    Events::CustomEvent custom("status");
    custom.seq = 8;
    EXPECT_EQ(Encode(static_cast<Event&>(custom)),
              R"({"event":"ZEK/status","seq":8,"type":"event"})");
    custom.body = "ready";
    EXPECT_EQ(Encode(static_cast<Event&>(custom)),
              R"({"body":"ready","event":"ZEK/status","seq":8,"type":"event"})");

    Events::LogCustomEvent log;
    // A new log event already holds a time of the form HH:MM:SS and the level letter 'C'.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(log.time).hasMatch())
        << log.time.toStdString();
    EXPECT_EQ(log.level, 'C');
    log.seq = 8;
    log.time = "09:05:01";
    log.level = 'W';
    log.notify = true;
    log.message = "m";
    // The level letter is written as a word: 'W' gives "WARN".
    EXPECT_EQ(Encode(log), R"({"body":{"level":"WARN","message":"m","notify":true,)"
                           R"("time":"09:05:01"},"event":"ZEK/log","seq":8,"type":"event"})");
    EXPECT_EQ(Events::LogLevelWord('E'), "ERROR");
    EXPECT_EQ(Events::LogLevelWord('I'), "INFO");
    // Any letter without its own word, such as 'X', falls back to "CONSOLE", the same word 'C'
    // gives.
    EXPECT_EQ(Events::LogLevelWord('X'), "CONSOLE");
    EXPECT_EQ(Events::LogLevelWord('C'), "CONSOLE");
}

} // namespace
