/*
 * Tests the DAP decoder by building request envelopes as JSON text, decoding them with
 * parseProtocolMessage or decodeMessage, and checking the class and arguments that come out. A
 * table with one row per command drives the main test. The other tests cover the command and event
 * numbering, defaults for missing keys, the problems reported for mistyped members and unreadable
 * envelopes, nested sources, checksum algorithms, objects that are refused, and responses and
 * events. Json, DecodeRequest and As are the helpers every test goes through: parse the text, wrap
 * the arguments in an envelope with seq 9, then cast to the expected class.
 */
#include "adapter/dap/commands.h"
#include "adapter/dap/decoder.h"
#include "adapter/dap/requests.h"
#include "qt_print.h"

#include <QJsonDocument>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace DAP;
using namespace DAP::Requests;

// Every caller passes a whole message, so the document is always expected to be an object.
QJsonObject Json(const char* text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // On a parse error the failure prints the text, and Qt returns an empty document. Its object()
    // is empty, so the decoder then sees no keys at all rather than partial input.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// The arguments text is spliced in raw, so it may be any JSON value, not only an object. For
// example, ("{\"threadId\":3}", "next") builds
// {"type":"request","seq":9,"command":"next","arguments":{"threadId":3}}, and "null" or "5" give
// an envelope whose arguments are not an object.
std::unique_ptr<Request> DecodeRequest(const char* arguments, const char* command) {
    const QByteArray text = QByteArray(R"({"type":"request","seq":9,"command":")") + command +
                            R"(","arguments":)" + arguments + "}";
    std::unique_ptr<ProtocolMessage> message = parseProtocolMessage(Json(text.constData()));
    // A refused message comes back as null, so the caller's ASSERT_NE can report it instead of
    // dereferencing it.
    if (!message) return nullptr;
    EXPECT_EQ(message->seq, 9);
    EXPECT_EQ(message->type, "request");
    // The envelope always says "request", so the message is taken as a Request. release() hands
    // ownership from the ProtocolMessage pointer to the returned one, so the object is freed
    // exactly once.
    return std::unique_ptr<Request>(static_cast<Request*>(message.release()));
}

// gtest's ASSERT macros only work in functions returning void, so a wrong class is reported by
// throwing. gtest records an uncaught exception as a test failure, and the message names the
// command that was decoded.
template <typename T>
T& As(Request& request) {
    // The pointer form of dynamic_cast yields null instead of throwing std::bad_cast. That lets
    // the error message carry the request's command.
    T* typed = dynamic_cast<T*>(&request);
    if (typed == nullptr)
        throw std::runtime_error("decoded into the wrong class: " + request.command.toStdString());
    return *typed;
}

// One row per command, every key of its arguments present with a value that differs from the
// member's initial one, so that a misspelt key or a swapped member shows.
struct CommandCase {
    // The command string written into the envelope.
    const char* command;
    // Raw JSON spliced in as the "arguments" value.
    const char* arguments;
    // What the decoded request's command member must read afterwards.
    const char* expectedCommand;
    // Runs the row's class and member checks. It may throw from As when the class is wrong.
    std::function<void(Request&)> check;
};

// The rows follow the command numbering checked below: runInTerminal is row 0, setBreakpoints row
// 8 and $changeSettings row 35. The readMemory row after them stands for a command outside the
// table.
const CommandCase kCommands[] = {
    {"runInTerminal", R"({"kind":"integrated"})", "runInTerminal",
     [](Request& r) { EXPECT_EQ(typeid(r), typeid(Request)); }},
    {"initialize",
     R"({"adapterID":"nexal","clientID":"vscode","clientName":"Visual","columnsStartAt1":true,
        "linesStartAt1":true,"locale":"pt-BR","supportsRunInTerminalRequest":true,
        "supportsVariablePaging":true,"supportsVariableType":true,
        "supportsProgressReporting":true})",
     "initialize",
     [](Request& r) {
         // As both checks the class and reaches the arguments. A failed cast throws before any
         // member is compared.
         const auto& a = As<InitializeRequest>(r).arguments;
         EXPECT_EQ(a.adapterID, "nexal");
         EXPECT_EQ(a.clientID, "vscode");
         EXPECT_EQ(a.clientName, "Visual");
         EXPECT_TRUE(a.columnsStartAt1);
         EXPECT_TRUE(a.linesStartAt1);
         EXPECT_EQ(a.locale, "pt-BR");
         EXPECT_TRUE(a.supportsRunInTerminalRequest);
         EXPECT_TRUE(a.supportsVariablePaging);
         EXPECT_TRUE(a.supportsVariableType);
         EXPECT_TRUE(a.supportsProgressReporting);
     }},
    {"configurationDone", "{}", "configurationDone",
     [](Request& r) { As<ConfigurationDoneRequest>(r); }},
    {"launch",
     R"({"noDebug":true,"__restart":"again","program":"JOSÉ.prg","cwb":"C:/w","ravlenBin":"r.exe",
        "webNavigator":"nav","environment":"PROD","token":"t0k","ORXReplayFile":"a.orxreplay",
        "wsCacheFiles":true,"workspaceFolders":["/a","/b"],"programArguments":["-x",7],
        "enableMultiThread":true,"enableProfile":true,"isMultiSession":true,
        "isAccessibilityMode":true,"doNotShowSplash":true,"language":"es","trace":true,
        "logFile":"l.log","ignoreFiles":false,"enableTableSync":false,
        "enableLaunchPauseToDebug":true})",
     "launch",
     [](Request& r) {
         // "programArguments" holds the number 7. The check below expects it to read as an empty
         // string, so a non-string element keeps its place in the list but loses its value.
         const auto& a = As<LaunchRequest>(r).arguments;
         EXPECT_TRUE(a.noDebug);
         EXPECT_EQ(a.__restart, "again");
         EXPECT_EQ(a.program, QString::fromUtf8("JOSÉ.prg"));
         EXPECT_EQ(a.cwb, "C:/w");
         EXPECT_EQ(a.ravlenBin, "r.exe");
         EXPECT_EQ(a.webNavigator, "nav");
         EXPECT_EQ(a.environment, "PROD");
         EXPECT_EQ(a.token, "t0k");
         EXPECT_EQ(a.ORXReplayFile, "a.orxreplay");
         EXPECT_TRUE(a.wsCacheFiles);
         EXPECT_EQ(a.workspaceFolders, QStringList({"/a", "/b"}));
         EXPECT_EQ(a.programArguments, QStringList({"-x", ""}));
         EXPECT_TRUE(a.enableMultiThread);
         EXPECT_TRUE(a.enableProfile);
         EXPECT_TRUE(a.isMultiSession);
         EXPECT_TRUE(a.isAccessibilityMode);
         EXPECT_TRUE(a.doNotShowSplash);
         EXPECT_EQ(a.language, "es");
         EXPECT_TRUE(a.trace);
         EXPECT_EQ(a.logFile, "l.log");
         // ignoreFiles and enableTableSync start out true when absent, as the next test shows.
         // Sending false here is what makes them differ from their initial value.
         EXPECT_FALSE(a.ignoreFiles);
         EXPECT_FALSE(a.enableTableSync);
         EXPECT_TRUE(a.enableLaunchPauseToDebug);
     }},
    {"attach", R"({"__restart":"r"})", "attach",
     [](Request& r) { EXPECT_EQ(As<AttachRequest>(r).arguments.__restart, "r"); }},
    {"restart", "{}", "restart", [](Request& r) { As<RestartRequest>(r); }},
    {"disconnect", R"({"restart":true,"terminateDebuggee":true})", "disconnect",
     [](Request& r) {
         const auto& a = As<DisconnectRequest>(r).arguments;
         EXPECT_TRUE(a.restart);
         EXPECT_TRUE(a.terminateDebuggee);
     }},
    {"terminate", R"({"restart":true})", "terminate",
     [](Request& r) { EXPECT_TRUE(As<TerminateRequest>(r).arguments.restart); }},
    {"setBreakpoints",
     R"({"source":{"name":"a.prg","path":"/w/a.prg","sourceReference":4,
                   "presentationHint":"emphasize","origin":"o","adapterData":"d",
                   "checksums":[{"algorithm":"SHA256","checksum":"ab"},{"algorithm":1,"checksum":"c"}],
                   "sources":[{"name":"inner"}]},
        "breakpoints":[{"line":10,"column":2,"condition":"x>1","hitCondition":"5","logMessage":"m"},
                       {"line":11}],
        "lines":[10,11],"sourceModified":true})",
     "setBreakpoints",
     [](Request& r) {
         // The source here carries every key, including checksums given both by name and by
         // number, and one nested source.
         const auto& a = As<SetBreakpointsRequest>(r).arguments;
         EXPECT_EQ(a.source.name, "a.prg");
         EXPECT_EQ(a.source.path, "/w/a.prg");
         EXPECT_EQ(a.source.sourceReference, 4);
         EXPECT_EQ(a.source.presentationHint, "emphasize");
         EXPECT_EQ(a.source.origin, "o");
         EXPECT_EQ(a.source.adapterData, "d");
         ASSERT_EQ(a.source.checksums.size(), 2);
         // "SHA256" is given by name and reads as 2. The second checksum's number 1 is kept as is;
         // ChecksumAlgorithmsByNameOrNumber covers the other names.
         EXPECT_EQ(a.source.checksums[0].algorithm, 2);
         EXPECT_EQ(a.source.checksums[0].checksum, "ab");
         EXPECT_EQ(a.source.checksums[1].algorithm, 1);
         ASSERT_EQ(a.source.sources.size(), 1);
         EXPECT_EQ(a.source.sources[0].name, "inner");
         ASSERT_EQ(a.breakpoints.size(), 2);
         EXPECT_EQ(a.breakpoints[0].line, 10);
         EXPECT_EQ(a.breakpoints[0].column, 2);
         EXPECT_EQ(a.breakpoints[0].condition, "x>1");
         EXPECT_EQ(a.breakpoints[0].hitCondition, "5");
         // hitCondition "5" is plain number text, so it also sets hitTarget to 5. hitOperator and
         // hitCount are not sent and stay 0.
         EXPECT_EQ(a.breakpoints[0].hitTarget, 5);
         EXPECT_EQ(a.breakpoints[0].logMessage, "m");
         EXPECT_EQ(a.breakpoints[0].hitOperator, 0);
         EXPECT_EQ(a.breakpoints[0].hitCount, 0);
         EXPECT_EQ(a.breakpoints[1].line, 11);
         // A breakpoint without hitCondition keeps hitTarget 0.
         EXPECT_EQ(a.breakpoints[1].hitTarget, 0);
         EXPECT_EQ(a.lines, QList<int>({10, 11}));
         EXPECT_TRUE(a.sourceModified);
     }},
    {"setFunctionBreakpoints",
     R"({"breakpoints":[{"name":"F","condition":"c","hitCondition":"h"},{"name":"G"}]})",
     "setFunctionBreakpoints",
     [](Request& r) {
         // The second breakpoint has only a name, so this row also checks that a sparse element
         // still decodes.
         const auto& a = As<SetFunctionBreakpoints>(r).arguments;
         ASSERT_EQ(a.breakpoints.size(), 2);
         EXPECT_EQ(a.breakpoints[0].name, "F");
         EXPECT_EQ(a.breakpoints[0].condition, "c");
         EXPECT_EQ(a.breakpoints[0].hitCondition, "h");
         EXPECT_EQ(a.breakpoints[1].name, "G");
     }},
    {"setExceptionBreakpoints", R"({"filters":["all"]})", "setExceptionBreakpoints",
     [](Request& r) {
         // Nothing reads them, so they are not decoded.
         EXPECT_TRUE(As<SetExceptionBreakpoints>(r).arguments.filters.isEmpty());
     }},
    {"continue", R"({"threadId":3})", "continue",
     [](Request& r) { EXPECT_EQ(As<ContinueRequest>(r).arguments.threadId, 3); }},
    {"next", R"({"threadId":3})", "next",
     [](Request& r) { EXPECT_EQ(As<NextRequest>(r).arguments.threadId, 3); }},
    {"stepIn", R"({"threadId":3,"targetId":4})", "stepIn",
     [](Request& r) {
         // Each As call casts again. Either one throws if the request is not a StepInRequest.
         EXPECT_EQ(As<StepInRequest>(r).arguments.threadId, 3);
         EXPECT_EQ(As<StepInRequest>(r).arguments.targetId, 4);
     }},
    {"stepOut", R"({"threadId":3})", "stepOut",
     [](Request& r) { EXPECT_EQ(As<StepOutRequest>(r).arguments.threadId, 3); }},
    {"stepBack", R"({"threadId":3})", "stepBack",
     [](Request& r) { EXPECT_EQ(As<StepBackRequest>(r).arguments.threadId, 3); }},
    {"reverseContinue", R"({"threadId":3})", "reverseContinue",
     [](Request& r) { EXPECT_EQ(As<ReverseContinueRequest>(r).arguments.threadId, 3); }},
    {"restartFrame", R"({"frameId":6})", "restartFrame",
     [](Request& r) { EXPECT_EQ(As<RestartFrameRequest>(r).arguments.frameId, 6); }},
    {"goto", R"({"threadId":3,"targetId":4})", "goto",
     [](Request& r) {
         EXPECT_EQ(As<GotoRequest>(r).arguments.threadId, 3);
         EXPECT_EQ(As<GotoRequest>(r).arguments.targetId, 4);
     }},
    {"pause", R"({"threadId":3})", "pause",
     [](Request& r) { EXPECT_EQ(As<PauseRequest>(r).arguments.threadId, 3); }},
    {"stackTrace",
     R"({"threadId":1,"startFrame":2,"levels":20,"format":{"hex":true,"parameters":true,
        "parameterTypes":true,"parameterNames":true,"parameterValues":true,"line":true,
        "module":true,"includeAll":true}})",
     "stackTrace",
     [](Request& r) {
         // Every format flag is sent as true, so any flag that comes back false points to a key
         // the decoder skips.
         const auto& a = As<StackTraceRequest>(r).arguments;
         EXPECT_EQ(a.threadId, 1);
         EXPECT_EQ(a.startFrame, 2);
         EXPECT_EQ(a.levels, 20);
         EXPECT_FALSE(a.format.hex); // never read for a stack trace
         EXPECT_TRUE(a.format.parameters);
         EXPECT_TRUE(a.format.parameterTypes);
         EXPECT_TRUE(a.format.parameterNames);
         EXPECT_TRUE(a.format.parameterValues);
         EXPECT_TRUE(a.format.line);
         EXPECT_TRUE(a.format.module);
         EXPECT_TRUE(a.format.includeAll);
     }},
    {"scopes", R"({"frameId":6})", "scopes",
     [](Request& r) { EXPECT_EQ(As<ScopesRequest>(r).arguments.frameId, 6); }},
    {"variables",
     R"({"variablesReference":61,"filter":"named","start":1,"count":5,"format":{"hex":true}})",
     "variables",
     [](Request& r) {
         // The format object is nested inside the variables arguments, and its hex flag must come
         // through.
         const auto& a = As<VariablesRequest>(r).arguments;
         EXPECT_EQ(a.variablesReference, 61);
         EXPECT_EQ(a.filter, "named");
         EXPECT_EQ(a.start, 1);
         EXPECT_EQ(a.count, 5);
         EXPECT_TRUE(a.format.hex);
     }},
    {"setVariable", R"({"variablesReference":61,"name":"n","value":"v","format":{"hex":true}})",
     "setVariable",
     [](Request& r) {
         const auto& a = As<SetVariableRequest>(r).arguments;
         EXPECT_EQ(a.variablesReference, 61);
         EXPECT_EQ(a.name, "n");
         EXPECT_EQ(a.value, "v");
         EXPECT_TRUE(a.format.hex);
     }},
    {"source", R"({"source":{"path":"/p"},"sourceReference":8})", "source",
     [](Request& r) {
         // Both the nested source.path and the top-level sourceReference must be read.
         const auto& a = As<SourceRequest>(r).arguments;
         EXPECT_EQ(a.source.path, "/p");
         EXPECT_EQ(a.sourceReference, 8);
     }},
    {"threads", R"({"threads":[{"id":1,"name":"main"}]})", "threads",
     [](Request& r) {
         // The threads request carries its own threads array as arguments, each element holding an
         // id and a name.
         const auto& a = As<ThreadsRequest>(r).arguments;
         ASSERT_EQ(a.threads.size(), 1);
         EXPECT_EQ(a.threads[0].id, 1);
         EXPECT_EQ(a.threads[0].name, "main");
     }},
    {"terminateThreads", R"({"threadIds":[1,2]})", "terminateThreads",
     [](Request& r) {
         EXPECT_EQ(As<TerminateThreadsRequest>(r).arguments.threadIds, QList<int>({1, 2}));
     }},
    {"modules", R"({"startModule":2,"moduleCount":3})", "modules",
     [](Request& r) {
         EXPECT_EQ(As<ModulesRequest>(r).arguments.startModule, 2);
         EXPECT_EQ(As<ModulesRequest>(r).arguments.moduleCount, 3);
     }},
    {"loadedSources", "{}", "loadedSources", [](Request& r) { As<LoadedSourcesRequest>(r); }},
    {"evaluate", R"({"expression":"€ + 日本","frameId":2,"context":"hover","format":{"hex":true}})",
     "evaluate",
     [](Request& r) {
         // Multi-byte UTF-8 in the expression must survive decoding unchanged.
         const auto& a = As<EvaluateRequest>(r).arguments;
         EXPECT_EQ(a.expression, QString::fromUtf8("€ + 日本"));
         EXPECT_EQ(a.frameId, 2);
         EXPECT_EQ(a.context, "hover");
         EXPECT_TRUE(a.format.hex);
     }},
    {"setExpression", R"({"expression":"e","value":"v","frameId":2,"format":{"hex":true}})",
     "setExpression",
     [](Request& r) {
         const auto& a = As<SetExpressionRequest>(r).arguments;
         EXPECT_EQ(a.expression, "e");
         EXPECT_EQ(a.value, "v");
         EXPECT_EQ(a.frameId, 2);
         EXPECT_TRUE(a.format.hex);
     }},
    {"stepInTargets", R"({"frameId":3})", "stepInTargets",
     [](Request& r) { EXPECT_EQ(As<StepInTargetsRequest>(r).arguments.frameId, 3); }},
    {"gotoTargets", R"({"source":{"name":"s"},"line":4,"column":5})", "gotoTargets",
     [](Request& r) {
         const auto& a = As<GotoTargetsRequest>(r).arguments;
         EXPECT_EQ(a.source.name, "s");
         EXPECT_EQ(a.line, 4);
         EXPECT_EQ(a.column, 5);
     }},
    {"completions", R"({"frameId":1,"text":"ab","column":3,"line":4})", "completions",
     [](Request& r) {
         // The line and column here come from completions arguments, which hold no source.
         const auto& a = As<CompletionsRequest>(r).arguments;
         EXPECT_EQ(a.frameId, 1);
         EXPECT_EQ(a.text, "ab");
         EXPECT_EQ(a.column, 3);
         EXPECT_EQ(a.line, 4);
     }},
    {"exceptionInfo", R"({"threadId":3})", "exceptionInfo",
     [](Request& r) { EXPECT_EQ(As<ExceptionInfoRequest>(r).arguments.threadId, 3); }},
    {"$changeSettings",
     R"({"settings":[{"key":"other","value":true},{"key":"enableTableSync","value":true}]})",
     "$changeSettings",
     [](Request& r) { EXPECT_TRUE(As<ChangeSettingsRequest>(r).arguments.enableTableSync); }},
    {"readMemory", R"({"memoryReference":"0x1"})", "readMemory",
     [](Request& r) { As<UnknownRequest>(r); }},
};

// Each row builds an envelope, decodes it and runs the row's check. SCOPED_TRACE puts the command
// name into every failure message.
TEST(DapDecoderTest, EveryCommandDecodesIntoItsClassWithEveryArgument) {
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.command);
        std::unique_ptr<Request> request = DecodeRequest(c.arguments, c.command);
        // An ASSERT failure returns from the whole test, so the rows after a refused one are not
        // tried.
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->command, c.expectedCommand);
        // An exception thrown by As inside check also ends the test, and it names the decoded
        // command.
        c.check(*request);
    }
}

// Commands, events and message types each map to a fixed number, with -1 for a name not in the
// table. The comparison is case-sensitive, so "Launch" and "Request" are not found.
TEST(DapDecoderTest, CommandTableNumbersEveryCommandOnce) {
    EXPECT_EQ(commandFromString("runInTerminal"), 0);
    EXPECT_EQ(commandFromString("setBreakpoints"), 8);
    EXPECT_EQ(commandFromString("$changeSettings"), 35);
    EXPECT_EQ(commandFromString("Launch"), -1); // exact case
    EXPECT_EQ(eventFromString("initialized"), 0);
    EXPECT_EQ(eventFromString("capabilities"), 11);
    EXPECT_EQ(eventFromString("memory"), -1);
    EXPECT_EQ(messageTypeFromString("response"), 2);
    EXPECT_EQ(messageTypeFromString("Request"), -1);
    // kCommands holds one row per table entry plus the unknown command.
    EXPECT_EQ(std::size(kCommands), 37u);
    // With 36 commands numbered 0 to 35, $changeSettings at 35 is the last one.
    EXPECT_EQ(kCommandCount, 36);
    // Round-trips each number through its name, both via the Command enum and via
    // commandFromString. This catches two entries that share a name or a number.
    for (int n = 0; n < kCommandCount; ++n) {
        const Command command = static_cast<Command>(n);
        EXPECT_EQ(CommandFromName(CommandName(command)), command) << n;
        EXPECT_EQ(commandFromString(CommandName(command)), n);
    }
    EXPECT_EQ(CommandName(Command::Continue), "continue");
    // Unknown is not among the 36 numbers checked above, but it still has a name. That name maps
    // back to Unknown.
    EXPECT_EQ(CommandName(Command::Unknown), "unknown");
    EXPECT_EQ(CommandFromName("unknown"), Command::Unknown);
}

// Defaults when keys are missing; what a member of the wrong type still reads as (the request
// itself is refused: see the next test).
TEST(DapDecoderTest, MissingAndMistypedArguments) {
    {
        // Arguments of null are treated as absent, so every member shows its default. ignoreFiles
        // and enableTableSync default to true; the flags and lists checked here default to false
        // or empty.
        auto r = DecodeRequest("null", "launch");
        const auto& a = As<LaunchRequest>(*r).arguments;
        EXPECT_TRUE(a.ignoreFiles);
        EXPECT_TRUE(a.enableTableSync);
        EXPECT_FALSE(a.noDebug);
        EXPECT_FALSE(a.wsCacheFiles);
        EXPECT_TRUE(a.program.isEmpty());
        EXPECT_TRUE(a.workspaceFolders.isEmpty());
    }
    {
        // A string where a boolean is expected reads as false, not as the default true. When both
        // ravlenBin and ravlenUrl are sent, ravlenBin ends up holding the ravlenUrl value.
        auto r = DecodeRequest(
            R"({"ignoreFiles":"yes","ravlenBin":"a.exe","ravlenUrl":"http://w"})", "launch");
        const auto& a = As<LaunchRequest>(*r).arguments;
        EXPECT_FALSE(a.ignoreFiles);
        EXPECT_EQ(a.ravlenBin, "http://w");
    }
    {
        // A string where an array is expected leaves the list empty. It is not wrapped into a
        // one-element list.
        auto r = DecodeRequest(R"({"workspaceFolders":"/a"})", "launch");
        EXPECT_TRUE(As<LaunchRequest>(*r).arguments.workspaceFolders.isEmpty());
    }
    {
        // Number text in a string is not converted, so "3" reads as threadId 0.
        auto r = DecodeRequest(R"({"threadId":"3"})", "continue");
        EXPECT_EQ(As<ContinueRequest>(*r).arguments.threadId, 0);
    }
    {
        // Only a settings entry whose key is enableTableSync sets that flag. Here only "other" is
        // present, so the flag reads false.
        auto r = DecodeRequest(R"({"settings":[{"key":"other","value":true}]})", "$changeSettings");
        EXPECT_FALSE(As<ChangeSettingsRequest>(*r).arguments.enableTableSync);
    }
    {
        // Only plain number text sets hitTarget. ">5" leaves it at 0.
        auto r =
            DecodeRequest(R"({"breakpoints":[{"line":1,"hitCondition":">5"}]})", "setBreakpoints");
        EXPECT_EQ(As<SetBreakpointsRequest>(*r).arguments.breakpoints[0].hitTarget, 0);
    }
    {
        // A client that says nothing counts from 1, as the protocol has it.
        auto r = DecodeRequest(R"({"adapterID":"nexal"})", "initialize");
        // Both flags are true even though only adapterID was sent.
        EXPECT_TRUE(As<InitializeRequest>(*r).arguments.linesStartAt1);
        EXPECT_TRUE(As<InitializeRequest>(*r).arguments.columnsStartAt1);
    }
}

// A member of the wrong type is a problem named with its path; null counts as absent; a whole
// number beyond 32 bits is taken as the nearest 32-bit one.
TEST(DapDecoderTest, WrongTypesAreProblemsNamedWithTheirPath) {
    // Problems are compared as a whole list, so their order is the order in which the decoder
    // checks members, not the order of the JSON text. In the third setBreakpoints case, the source
    // problem comes before the lines one although lines is written first.
    const struct {
        const char* command;
        const char* arguments;
        QStringList problems;
    } cases[] = {
        {"continue", R"({"threadId":"3"})", {"threadId must be a whole number"}},
        {"stackTrace",
         R"({"threadId":1,"startFrame":1.5,"levels":true})",
         {"startFrame must be a whole number", "levels must be a whole number"}},
        {"launch",
         R"({"workspaceFolders":"/a","noDebug":1,"program":["p"]})",
         {"noDebug must be true or false", "program must be a string",
          "workspaceFolders must be an array"}},
        {"launch", R"({"programArguments":["a",2]})", {"programArguments[1] must be a string"}},
        {"setBreakpoints",
         R"({"source":{"name":7,"path":"/p"},"breakpoints":[{"line":1},{"line":"2"},3]})",
         {"breakpoints[1].line must be a whole number", "breakpoints[2] must be an object",
          "source.name must be a string"}},
        {"setBreakpoints",
         R"({"source":{"sources":[{"path":false}]}})",
         {"source.sources[0].path must be a string"}},
        {"setBreakpoints",
         R"({"lines":[1,"2"],"source":{"sources":[{"checksums":[{"algorithm":1.5}]}]}})",
         {"source.sources[0].checksums[0].algorithm must be a whole number",
          "lines[1] must be a whole number"}},
        {"stackTrace",
         R"({"threadId":1,"format":{"line":"yes"}})",
         {"format.line must be true or false"}},
        {"evaluate",
         R"({"expression":"x","format":{"hex":"yes"}})",
         {"format.hex must be true or false"}},
        {"variables", R"(5)", {"arguments must be an object"}},
        {"scopes", R"({"frameId":null})", {}},
        {"next", R"({"threadId":2147483648})", {}},
        {"stackTrace", R"({"threadId":1,"startFrame":1e300,"levels":-1e300})", {}},
    };
    // Each case goes through decodeMessage, which returns the problems alongside the decoded
    // result.
    for (const auto& c : cases) {
        const QByteArray text = QByteArray(R"({"type":"request","seq":9,"command":")") + c.command +
                                R"(","arguments":)" + c.arguments + "}";
        const DecodedMessage decoded = decodeMessage(Json(text.constData()));
        // A request with mistyped arguments is still reported as a request, so it can be answered
        // with its problems.
        EXPECT_TRUE(decoded.request) << text.constData();
        EXPECT_EQ(decoded.seq, 9);
        // An empty expected list means the case decodes cleanly: a null member, and numbers
        // outside 32 bits, raise no problem.
        EXPECT_EQ(decoded.problems, c.problems) << text.constData();
    }
    // 2147483648 is one past the largest 32-bit int, so it is clamped to INT_MAX.
    auto next = DecodeRequest(R"({"threadId":2147483648})", "next");
    EXPECT_EQ(As<NextRequest>(*next).arguments.threadId, std::numeric_limits<int>::max());
    auto far = DecodeRequest(R"({"threadId":1,"startFrame":1e300,"levels":-1e300})", "stackTrace");
    // 1e300 and -1e300 are whole numbers far beyond 32 bits, so they clamp to INT_MAX and INT_MIN
    // rather than wrapping.
    EXPECT_EQ(As<StackTraceRequest>(*far).arguments.startFrame, std::numeric_limits<int>::max());
    EXPECT_EQ(As<StackTraceRequest>(*far).arguments.levels, std::numeric_limits<int>::min());
}

// What a message that cannot be taken still shows of itself: whether it is a request to answer,
// its seq (0 when that is not a whole 64-bit number) and its command.
TEST(DapDecoderTest, MessagesThatCannotBeTakenSayWhatTheyAre) {
    // Each case is an envelope that is refused (message stays null) but still reports whether it
    // should be answered, its seq, its command and its problems.
    const struct {
        const char* json;
        bool request;
        qint64 seq;
        const char* command;
        QStringList problems;
    } cases[] = {
        {R"({"type":"request","seq":"7","command":"threads"})",
         true,
         0,
         "threads",
         {"seq must be a whole number"}},
        {R"({"type":"request","seq":1.5,"command":"threads"})",
         true,
         0,
         "threads",
         {"seq must be a whole number"}},
        {R"({"type":"request","seq":1e30,"command":"threads"})",
         true,
         0,
         "threads",
         {"seq must be a whole number"}},
        {R"({"seq":4,"command":"threads"})", true, 4, "threads", {R"(type must be "request")"}},
        {R"({"type":"request","seq":5})", true, 5, "", {"command must be a string"}},
        {R"({"type":"request","seq":5,"command":3})", true, 5, "", {"command must be a string"}},
        {R"({"type":"notification","seq":1})", false, 1, "", {R"(type must be "request")"}},
        {R"({"type":"event","seq":1,"event":"memory"})",
         false,
         1,
         "",
         {"not an event the adapter takes"}},
    };
    // A string seq, a fractional one, or one beyond 64 bits such as 1e30 leaves seq at 0. A
    // missing type still counts as a request to answer, while "notification" and an unknown event
    // do not.
    for (const auto& c : cases) {
        const DecodedMessage decoded = decodeMessage(Json(c.json));
        EXPECT_EQ(decoded.message, nullptr) << c.json;
        EXPECT_EQ(decoded.request, c.request) << c.json;
        EXPECT_EQ(decoded.seq, c.seq) << c.json;
        // seqRead is false exactly when the seq problem is listed, so a seq of 0 that was really
        // sent can be told apart from one that could not be read.
        EXPECT_EQ(decoded.seqRead, !c.problems.contains("seq must be a whole number")) << c.json;
        EXPECT_EQ(decoded.command, c.command) << c.json;
        EXPECT_EQ(decoded.problems, c.problems) << c.json;
    }
    // Every 64-bit seq, exactly.
    for (const char* seq : {"9223372036854775807", "-9223372036854775808", "9007199254740993"}) {
        const QByteArray json =
            QByteArray(R"({"type":"request","command":"threads","seq":)") + seq + "}";
        const DecodedMessage decoded = decodeMessage(Json(json.constData()));
        ASSERT_NE(decoded.message, nullptr) << seq;
        EXPECT_EQ(decoded.message->seq, QByteArray(seq).toLongLong()) << seq;
    }
}

// With no "arguments" key at all, the disconnect and terminate flags default to false.
TEST(DapDecoderTest, DisconnectAndTerminateWithoutArguments) {
    auto disconnect =
        parseProtocolMessage(Json(R"({"type":"request","seq":1,"command":"disconnect"})"));
    // A reference dynamic_cast throws std::bad_cast if the class is wrong, which also fails the
    // test.
    const auto& d = dynamic_cast<DisconnectRequest&>(*disconnect).arguments;
    EXPECT_FALSE(d.restart);
    EXPECT_FALSE(d.terminateDebuggee);
    auto terminate =
        parseProtocolMessage(Json(R"({"type":"request","seq":1,"command":"terminate"})"));
    EXPECT_FALSE(dynamic_cast<TerminateRequest&>(*terminate).arguments.restart);
}

// Four levels of nested sources are parsed. The deepest path must reach the innermost Source.
TEST(DapDecoderTest, SourcesNestAtEveryDepth) {
    Source source;
    parseSource(Json(R"({"name":"1","sources":[{"name":"2","sources":[{"name":"3",
                        "sources":[{"name":"4","path":"/deep"}]}]}]})"),
                source);
    ASSERT_EQ(source.sources.size(), 1);
    ASSERT_EQ(source.sources[0].sources.size(), 1);
    ASSERT_EQ(source.sources[0].sources[0].sources.size(), 1);
    EXPECT_EQ(source.sources[0].sources[0].sources[0].path, "/deep");

    // Changing the innermost path of the copy leaves the original unchanged, so copying a Source
    // copies every nested level.
    Source copy = source;
    copy.sources[0].sources[0].sources[0].path = "/changed";
    EXPECT_EQ(source.sources[0].sources[0].sources[0].path, "/deep");
}

// A known name maps to its number: "MD5" is 0 and "timestamp" is 3. An unknown name such as
// "CRC32" gives -1, and a number is kept as sent.
TEST(DapDecoderTest, ChecksumAlgorithmsByNameOrNumber) {
    const struct {
        const char* json;
        int algorithm;
    } cases[] = {
        {R"({"algorithm":"MD5","checksum":"x"})", 0},
        {R"({"algorithm":"timestamp","checksum":"x"})", 3},
        {R"({"algorithm":"CRC32","checksum":"x"})", -1},
        {R"({"algorithm":2,"checksum":"x"})", 2},
    };
    for (const auto& c : cases) {
        Checksum checksum;
        parseChecksum(Json(c.json), checksum);
        EXPECT_EQ(checksum.algorithm, c.algorithm) << c.json;
        EXPECT_EQ(checksum.checksum, "x");
    }
}

// Each object lacks or mistypes something required: a missing type or seq, a string seq, a numeric
// type, a missing or numeric command, an unknown type, an unknown or numeric event, or a response
// with no success or with a string request_seq or success.
TEST(DapDecoderTest, ObjectsThatCannotBeDecodedYieldNothing) {
    const char* rejected[] = {
        R"({"seq":1,"command":"launch"})",
        R"({"type":"request","command":"launch"})",
        R"({"type":"request","seq":"1","command":"launch"})",
        R"({"type":7,"seq":1,"command":"launch"})",
        R"({"type":"request","seq":1})",
        R"({"type":"request","seq":1,"command":3})",
        R"({"type":"notification","seq":1,"command":"launch"})",
        R"({"type":"event","seq":1,"event":"memory"})",
        R"({"type":"event","seq":1,"event":4})",
        R"({"type":"response","seq":1,"request_seq":4})",
        R"({"type":"response","seq":1,"request_seq":"4","success":true})",
        R"({"type":"response","seq":1,"request_seq":4,"success":"true"})",
    };
    for (const char* json : rejected)
        EXPECT_EQ(parseProtocolMessage(Json(json)), nullptr) << json;
}

// A response keeps request_seq, success and seq but not the command, which reads empty although
// "launch" was sent.
TEST(DapDecoderTest, ResponsesEventsAndOddSequenceNumbers) {
    auto response =
        parseProtocolMessage(Json(R"({"type":"response","seq":2,"request_seq":4,"success":true,
                                      "command":"launch","message":"m"})"));
    auto& r = dynamic_cast<Response&>(*response);
    EXPECT_EQ(r.request_seq, 4);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.command.isEmpty());
    EXPECT_EQ(r.seq, 2);

    auto event = parseProtocolMessage(Json(R"({"type":"event","seq":3,"event":"stopped"})"));
    ASSERT_NE(event, nullptr);
    // An event with a known name decodes into a plain Event, not a subclass.
    EXPECT_EQ(typeid(*event), typeid(Event));
    EXPECT_EQ(event->type, "event");

    // A seq of 4.0 is whole and reads as 4. A seq of 1.5 below causes the whole message to be
    // refused.
    auto whole = parseProtocolMessage(Json(R"({"type":"request","seq":4.0,"command":"stepInTargets",
                                      "arguments":{"frameId":3}})"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->seq, 4);
    EXPECT_EQ(parseProtocolMessage(Json(R"({"type":"request","seq":1.5,"command":"next"})")),
              nullptr);
}

} // namespace
