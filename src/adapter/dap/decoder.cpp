#include "adapter/dap/decoder.h"

#include "adapter/dap/commands.h"
#include "adapter/dap/requests.h"

#include <iterator>

namespace DAP {

namespace {

// Qt's conversions are the reading rules: a value of another JSON type reads as "", 0 (also a
// number that is not a whole 32-bit one), false, {} or [].
QString Text(const QJsonObject& json, const char* key) {
    return json.value(key).toString();
}
int Number(const QJsonObject& json, const char* key) {
    return json.value(key).toInt();
}
bool Flag(const QJsonObject& json, const char* key) {
    return json.value(key).toBool();
}
QJsonObject Object(const QJsonObject& json, const char* key) {
    return json.value(key).toObject();
}
QJsonArray Array(const QJsonObject& json, const char* key) {
    return json.value(key).toArray();
}

bool Has(const QJsonObject& json, const char* key) {
    return json.contains(key);
}

// Helpers for the keys read only when present.
void TextIf(const QJsonObject& json, const char* key, QString& out) {
    if (Has(json, key)) out = Text(json, key);
}
void NumberIf(const QJsonObject& json, const char* key, int& out) {
    if (Has(json, key)) out = Number(json, key);
}
void FlagIf(const QJsonObject& json, const char* key, bool& out) {
    if (Has(json, key)) out = Flag(json, key);
}

void FormatIf(const QJsonObject& json, ValueFormat& format) {
    if (Has(json, "format")) parseValueFormat(Object(json, "format"), format);
}

const char* const kMessageTypes[] = {"request", "event", "response"};

const char* const kEvents[] = {
    "initialized", "stopped",    "continued", "exited",       "terminated", "thread",
    "output",      "breakpoint", "module",    "loadedSource", "process",    "capabilities",
};

template <std::size_t N>
int IndexOf(const char* const (&table)[N], const QString& text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(table[i])) return int(i);
    }
    return -1;
}

void ReadInitialize(const QJsonObject& a, InitializeRequestArguments& out) {
    out.adapterID = Text(a, "adapterID");
    out.clientID = Text(a, "clientID");
    out.clientName = Text(a, "clientName");
    out.columnsStartAt1 = Flag(a, "columnsStartAt1");
    out.linesStartAt1 = Flag(a, "linesStartAt1");
    out.locale = Text(a, "locale");
    out.supportsRunInTerminalRequest = Flag(a, "supportsRunInTerminalRequest");
    out.supportsVariablePaging = Flag(a, "supportsVariablePaging");
    out.supportsVariableType = Flag(a, "supportsVariableType");
}

void ReadLaunch(const QJsonObject& a, LaunchRequestArguments& out) {
    out.noDebug = Flag(a, "noDebug");
    TextIf(a, "__restart", out.__restart);
    TextIf(a, "program", out.program);
    TextIf(a, "cwb", out.cwb);
    // Both keys fill one member; the web client's address wins when a message has both.
    TextIf(a, "ravlenBin", out.ravlenBin);
    TextIf(a, "ravlenUrl", out.ravlenBin);
    TextIf(a, "webNavigator", out.webNavigator);
    TextIf(a, "environment", out.environment);
    TextIf(a, "token", out.token);
    TextIf(a, "ORXReplayFile", out.ORXReplayFile);
    out.wsCacheFiles = Flag(a, "wsCacheFiles");
    parseStringList(a, QStringLiteral("workspaceFolders"), out.workspaceFolders);
    parseStringList(a, QStringLiteral("programArguments"), out.programArguments);
    FlagIf(a, "enableMultiThread", out.enableMultiThread);
    FlagIf(a, "enableProfile", out.enableProfile);
    FlagIf(a, "isMultiSession", out.isMultiSession);
    FlagIf(a, "isAccessibilityMode", out.isAccessibilityMode);
    FlagIf(a, "doNotShowSplash", out.doNotShowSplash);
    TextIf(a, "language", out.language);
    FlagIf(a, "trace", out.trace);
    TextIf(a, "logFile", out.logFile);
    // True when missing, false when present with anything but a boolean.
    FlagIf(a, "ignoreFiles", out.ignoreFiles);
    FlagIf(a, "enableTableSync", out.enableTableSync);
    FlagIf(a, "enableLaunchPauseToDebug", out.enableLaunchPauseToDebug);
}

void ReadSetBreakpoints(const QJsonObject& a, SetBreakpointsArguments& out) {
    parseSourceBreakpoint(Array(a, "breakpoints"), out.breakpoints);
    parseSource(Object(a, "source"), out.source);
    if (Has(a, "lines")) {
        for (const QJsonValue& line : Array(a, "lines"))
            out.lines.append(line.toInt());
    }
    FlagIf(a, "sourceModified", out.sourceModified);
}

void ReadSetFunctionBreakpoints(const QJsonObject& a, SetFunctionBreakpointsArguments& out) {
    for (const QJsonValue& item : Array(a, "breakpoints")) {
        const QJsonObject b = item.toObject();
        FunctionBreakpoint breakpoint;
        breakpoint.condition = Text(b, "condition");
        breakpoint.hitCondition = Text(b, "hitCondition");
        breakpoint.name = Text(b, "name");
        out.breakpoints.append(breakpoint);
    }
}

void ReadStackTrace(const QJsonObject& a, StackTraceArguments& out) {
    out.threadId = Number(a, "threadId");
    NumberIf(a, "startFrame", out.startFrame);
    NumberIf(a, "levels", out.levels);
    if (Has(a, "format")) {
        // "hex" is not read for a stack trace.
        const QJsonObject f = Object(a, "format");
        FlagIf(f, "parameters", out.format.parameters);
        FlagIf(f, "parameterTypes", out.format.parameterTypes);
        FlagIf(f, "parameterNames", out.format.parameterNames);
        FlagIf(f, "parameterValues", out.format.parameterValues);
        FlagIf(f, "line", out.format.line);
        FlagIf(f, "module", out.format.module);
        FlagIf(f, "includeAll", out.format.includeAll);
    }
}

void ReadThreads(const QJsonObject& a, ThreadsArguments& out) {
    for (const QJsonValue& item : Array(a, "threads")) {
        const QJsonObject t = item.toObject();
        Thread thread;
        thread.id = Number(t, "id");
        thread.name = Text(t, "name");
        out.threads.append(thread);
    }
}

void ReadChangeSettings(const QJsonObject& a, ChangeSettingsArguments& out) {
    for (const QJsonValue& item : Array(a, "settings")) {
        const QJsonObject setting = item.toObject();
        if (Text(setting, "key") == QLatin1String("enableTableSync"))
            out.enableTableSync = Flag(setting, "value");
    }
}

// The requests whose only argument is the thread or the frame.
template <typename R>
std::unique_ptr<Request> WithThreadId(const QJsonObject& a) {
    auto r = std::make_unique<R>();
    r->arguments.threadId = Number(a, "threadId");
    return r;
}

template <typename R>
std::unique_ptr<Request> WithFrameId(const QJsonObject& a) {
    auto r = std::make_unique<R>();
    r->arguments.frameId = Number(a, "frameId");
    return r;
}

// Builds the request of a command number and fills its arguments from a.
std::unique_ptr<Request> MakeRequest(Command command, const QJsonObject& message,
                                     const QJsonObject& a) {
    using namespace Requests;
    switch (command) {
    case Command::RunInTerminal:
        return std::make_unique<Request>();
    case Command::Initialize: {
        auto r = std::make_unique<InitializeRequest>();
        ReadInitialize(a, r->arguments);
        return r;
    }
    case Command::ConfigurationDone:
        return std::make_unique<ConfigurationDoneRequest>();
    case Command::Launch: {
        auto r = std::make_unique<LaunchRequest>();
        ReadLaunch(a, r->arguments);
        return r;
    }
    case Command::Attach: {
        auto r = std::make_unique<AttachRequest>();
        TextIf(a, "__restart", r->arguments.__restart);
        return r;
    }
    case Command::Restart:
        return std::make_unique<RestartRequest>();
    case Command::Disconnect: {
        auto r = std::make_unique<DisconnectRequest>();
        if (Has(message, "arguments")) {
            FlagIf(a, "restart", r->arguments.restart);
            FlagIf(a, "terminateDebuggee", r->arguments.terminateDebuggee);
        }
        return r;
    }
    case Command::Terminate: {
        auto r = std::make_unique<TerminateRequest>();
        if (Has(message, "arguments")) r->arguments.restart = Flag(a, "restart");
        return r;
    }
    case Command::SetBreakpoints: {
        auto r = std::make_unique<SetBreakpointsRequest>();
        ReadSetBreakpoints(a, r->arguments);
        return r;
    }
    case Command::SetFunctionBreakpoints: {
        auto r = std::make_unique<SetFunctionBreakpoints>();
        ReadSetFunctionBreakpoints(a, r->arguments);
        return r;
    }
    case Command::SetExceptionBreakpoints:
        // Nothing reads the filters, so they are not decoded.
        return std::make_unique<SetExceptionBreakpoints>();
    case Command::Continue:
        return WithThreadId<ContinueRequest>(a);
    case Command::Next:
        return WithThreadId<NextRequest>(a);
    case Command::StepOut:
        return WithThreadId<StepOutRequest>(a);
    case Command::StepBack:
        return WithThreadId<StepBackRequest>(a);
    case Command::ReverseContinue:
        return WithThreadId<ReverseContinueRequest>(a);
    case Command::Pause:
        return WithThreadId<PauseRequest>(a);
    case Command::ExceptionInfo:
        return WithThreadId<ExceptionInfoRequest>(a);
    case Command::StepIn: {
        auto r = std::make_unique<StepInRequest>();
        r->arguments.threadId = Number(a, "threadId");
        NumberIf(a, "targetId", r->arguments.targetId);
        return r;
    }
    case Command::Goto: {
        auto r = std::make_unique<GotoRequest>();
        r->arguments.threadId = Number(a, "threadId");
        r->arguments.targetId = Number(a, "targetId");
        return r;
    }
    case Command::RestartFrame:
        return WithFrameId<RestartFrameRequest>(a);
    case Command::Scopes:
        return WithFrameId<ScopesRequest>(a);
    case Command::StepInTargets:
        return WithFrameId<StepInTargetsRequest>(a);
    case Command::StackTrace: {
        auto r = std::make_unique<StackTraceRequest>();
        ReadStackTrace(a, r->arguments);
        return r;
    }
    case Command::Variables: {
        auto r = std::make_unique<VariablesRequest>();
        r->arguments.variablesReference = Number(a, "variablesReference");
        NumberIf(a, "start", r->arguments.start);
        TextIf(a, "filter", r->arguments.filter);
        NumberIf(a, "count", r->arguments.count);
        FormatIf(a, r->arguments.format);
        return r;
    }
    case Command::SetVariable: {
        auto r = std::make_unique<SetVariableRequest>();
        r->arguments.variablesReference = Number(a, "variablesReference");
        r->arguments.name = Text(a, "name");
        r->arguments.value = Text(a, "value");
        FormatIf(a, r->arguments.format);
        return r;
    }
    case Command::Source: {
        auto r = std::make_unique<SourceRequest>();
        parseSource(Object(a, "source"), r->arguments.source);
        r->arguments.sourceReference = Number(a, "sourceReference");
        return r;
    }
    case Command::Threads: {
        auto r = std::make_unique<ThreadsRequest>();
        ReadThreads(a, r->arguments);
        return r;
    }
    case Command::TerminateThreads: {
        auto r = std::make_unique<TerminateThreadsRequest>();
        if (Has(a, "threadIds")) {
            for (const QJsonValue& id : Array(a, "threadIds"))
                r->arguments.threadIds.append(id.toInt());
        }
        return r;
    }
    case Command::Modules: {
        auto r = std::make_unique<ModulesRequest>();
        NumberIf(a, "startModule", r->arguments.startModule);
        NumberIf(a, "moduleCount", r->arguments.moduleCount);
        return r;
    }
    case Command::LoadedSources:
        return std::make_unique<LoadedSourcesRequest>();
    case Command::Evaluate: {
        auto r = std::make_unique<EvaluateRequest>();
        r->arguments.expression = Text(a, "expression");
        NumberIf(a, "frameId", r->arguments.frameId);
        TextIf(a, "context", r->arguments.context);
        FormatIf(a, r->arguments.format);
        return r;
    }
    case Command::SetExpression: {
        auto r = std::make_unique<SetExpressionRequest>();
        r->arguments.expression = Text(a, "expression");
        r->arguments.value = Text(a, "value");
        NumberIf(a, "frameId", r->arguments.frameId);
        FormatIf(a, r->arguments.format);
        return r;
    }
    case Command::GotoTargets: {
        auto r = std::make_unique<GotoTargetsRequest>();
        parseSource(Object(a, "source"), r->arguments.source);
        r->arguments.line = Number(a, "line");
        NumberIf(a, "column", r->arguments.column);
        return r;
    }
    case Command::Completions: {
        auto r = std::make_unique<CompletionsRequest>();
        NumberIf(a, "frameId", r->arguments.frameId);
        r->arguments.text = Text(a, "text");
        r->arguments.column = Number(a, "column");
        NumberIf(a, "line", r->arguments.line);
        return r;
    }
    case Command::ChangeSettings: {
        auto r = std::make_unique<ChangeSettingsRequest>();
        ReadChangeSettings(a, r->arguments);
        return r;
    }
    case Command::Unknown:
        break;
    }
    return std::make_unique<UnknownRequest>();
}

} // namespace

int messageTypeFromString(const QString& type) {
    return IndexOf(kMessageTypes, type);
}
int commandFromString(const QString& command) {
    const Command c = CommandFromName(command);
    return c == Command::Unknown ? -1 : static_cast<int>(c);
}
int eventFromString(const QString& event) {
    return IndexOf(kEvents, event);
}

std::unique_ptr<ProtocolMessage> parseProtocolMessage(const QJsonObject& json) {
    if (!json.value("type").isString() || !json.value("seq").isDouble()) return nullptr;
    const QString type = Text(json, "type");
    const int seq = Number(json, "seq");
    std::unique_ptr<ProtocolMessage> message;
    switch (messageTypeFromString(type)) {
    case 0:
        message = parseRequest(json);
        break;
    case 1:
        message = parseEvent(json);
        break;
    case 2:
        message = parseResponse(json);
        break;
    default:
        return nullptr;
    }
    if (message) {
        message->seq = seq;
        message->type = type;
    }
    return message;
}

std::unique_ptr<Request> parseRequest(const QJsonObject& json) {
    if (!json.value("command").isString()) return nullptr;
    const QString command = Text(json, "command");
    const Command number = CommandFromName(command);
    std::unique_ptr<Request> request = MakeRequest(number, json, Object(json, "arguments"));
    // The table's other names are the constructors' own. runInTerminal has no class of its own
    // and a made-up command none at all: they keep the name that came, which the answer that
    // refuses them quotes.
    if (number == Command::Initialize || number == Command::ConfigurationDone ||
        number == Command::Launch || number == Command::RunInTerminal ||
        number == Command::Unknown)
        request->command = command;
    return request;
}

std::unique_ptr<Response> parseResponse(const QJsonObject& json) {
    if (!json.value("request_seq").isDouble() || !json.value("success").isBool()) return nullptr;
    auto response = std::make_unique<Response>();
    response->request_seq = Number(json, "request_seq");
    response->success = Flag(json, "success");
    return response;
}

std::unique_ptr<Event> parseEvent(const QJsonObject& json) {
    if (!json.value("event").isString()) return nullptr;
    const QString name = Text(json, "event");
    if (eventFromString(name) < 0) return nullptr;
    auto event = std::make_unique<Event>();
    event->event = name;
    return event;
}

void parseSource(const QJsonObject& json, Source& source) {
    TextIf(json, "name", source.name);
    TextIf(json, "path", source.path);
    NumberIf(json, "sourceReference", source.sourceReference);
    TextIf(json, "presentationHint", source.presentationHint);
    TextIf(json, "origin", source.origin);
    if (Has(json, "sources")) {
        for (const QJsonValue& item : Array(json, "sources")) {
            Source nested;
            parseSource(item.toObject(), nested);
            source.sources.append(nested);
        }
    }
    TextIf(json, "adapterData", source.adapterData);
    if (Has(json, "checksums")) {
        for (const QJsonValue& item : Array(json, "checksums")) {
            Checksum checksum;
            parseChecksum(item.toObject(), checksum);
            source.checksums.append(checksum);
        }
    }
}

void parseSourceBreakpoint(const QJsonArray& json, QList<SourceBreakpoint>& breakpoints) {
    for (const QJsonValue& item : json) {
        const QJsonObject b = item.toObject();
        SourceBreakpoint breakpoint;
        breakpoint.line = Number(b, "line");
        NumberIf(b, "column", breakpoint.column);
        TextIf(b, "condition", breakpoint.condition);
        if (Has(b, "hitCondition")) {
            breakpoint.hitCondition = Text(b, "hitCondition");
            bool decimal = false;
            const int target = breakpoint.hitCondition.toInt(&decimal, 10);
            breakpoint.hitTarget = decimal ? target : 0;
        }
        TextIf(b, "logMessage", breakpoint.logMessage);
        breakpoints.append(breakpoint);
    }
}

void parseChecksum(const QJsonObject& json, Checksum& checksum) {
    // The protocol sends the algorithm's name; a number is taken as it is.
    const QJsonValue algorithm = json.value("algorithm");
    checksum.algorithm =
        algorithm.isString() ? checksumAlgorithmFromName(algorithm.toString()) : algorithm.toInt();
    checksum.checksum = Text(json, "checksum");
}

void parseValueFormat(const QJsonObject& json, ValueFormat& format) {
    FlagIf(json, "hex", format.hex);
}

void parseStringList(const QJsonObject& json, const QString& key, QStringList& list) {
    const QJsonValue value = json.value(key);
    if (!value.isArray()) return;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
}

} // namespace DAP
