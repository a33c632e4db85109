#include "adapter/dap/decoder.h"

#include "adapter/dap/commands.h"
#include "adapter/dap/json_key.h"
#include "adapter/dap/requests.h"

#include <QJsonValue>
#include <QVariant>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>

namespace DAP {

namespace {

// A member's name as a problem names it: a key ("line"), or an element of the array under that
// key ("breakpoints[2]"). The text is made only when there is a problem to name: most requests
// have none, and making it for every member read costs more than reading them.
struct Name {
    const char* key;
    int index = -1; // the element's, or -1 for the member itself

    void AppendTo(QString& text) const {
        text += QLatin1String(key);
        if (index >= 0) text += QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
    }
};

class Within;

// Where the readers below report a member of the wrong type: set while one request is decoded
// (by one thread; each thread has its own).
struct ProblemSink {
    QStringList* list = nullptr;
    const Within* within = nullptr; // the innermost member being read, or null at the top
};
thread_local ProblemSink tProblems;

// Collects the problems of one request's decoding into list.
class Collecting {
public:
    explicit Collecting(QStringList* list) : saved_(tProblems) { tProblems = {list, nullptr}; }
    ~Collecting() { tProblems = saved_; }
    Collecting(const Collecting&) = delete;
    Collecting& operator=(const Collecting&) = delete;

private:
    ProblemSink saved_;
};

// Names the members read meanwhile as members of this one ("source.", "breakpoints[2]."). The
// scopes are linked on the stack, however deep sources nest.
class Within {
public:
    explicit Within(Name name) : name_(name), outer_(tProblems.within) { tProblems.within = this; }
    ~Within() { tProblems.within = outer_; }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

    // The names from the outermost scope down to this one, each followed by '.'.
    void AppendPath(QString& text) const {
        if (outer_ != nullptr) outer_->AppendPath(text);
        name_.AppendTo(text);
        text += QLatin1Char('.');
    }

private:
    Name name_;
    const Within* outer_;
};

void Wrong(Name name, const char* what) {
    if (tProblems.list == nullptr) return;
    QString text;
    if (tProblems.within != nullptr) tProblems.within->AppendPath(text);
    name.AppendTo(text);
    tProblems.list->append(text + QLatin1String(" must be ") + QLatin1String(what));
}

bool Absent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

// A whole JSON number as a 32-bit int, taking the nearest one beyond that range.
int WholeNumber(const QJsonValue& value, Name name) {
    if (Absent(value)) return 0;
    const double d = value.toDouble();
    if (!value.isDouble() || !std::isfinite(d) || std::trunc(d) != d) {
        Wrong(name, "a whole number");
        return 0;
    }
    if (d >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (d <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(d);
}

// The readers of one value. Absent or null it reads as "", false, {} or []; of another type
// too, and is a problem.
QString TextOf(const QJsonValue& value, Name name) {
    if (!value.isString() && !Absent(value)) Wrong(name, "a string");
    return value.toString();
}
bool FlagOf(const QJsonValue& value, Name name) {
    if (!value.isBool() && !Absent(value)) Wrong(name, "true or false");
    return value.toBool();
}
QJsonObject ObjectOf(const QJsonValue& value, Name name) {
    if (!value.isObject() && !Absent(value)) Wrong(name, "an object");
    return value.toObject();
}
QJsonArray ArrayOf(const QJsonValue& value, Name name) {
    if (!value.isArray() && !Absent(value)) Wrong(name, "an array");
    return value.toArray();
}

QJsonValue Member(const QJsonObject& json, const char* key) {
    return json.value(QLatin1String(key));
}

// The readers of the members, by key.
QString Text(const QJsonObject& json, const char* key) {
    return TextOf(Member(json, key), {key});
}
int Number(const QJsonObject& json, const char* key) {
    return WholeNumber(Member(json, key), {key});
}
bool Flag(const QJsonObject& json, const char* key) {
    return FlagOf(Member(json, key), {key});
}
QJsonObject Object(const QJsonObject& json, const char* key) {
    return ObjectOf(Member(json, key), {key});
}
QJsonArray Array(const QJsonObject& json, const char* key) {
    return ArrayOf(Member(json, key), {key});
}
// An element of an array, which must be an object.
QJsonObject Element(const QJsonValue& item, Name name) {
    if (!item.isObject()) Wrong(name, "an object");
    return item.toObject();
}

// Helpers for the keys read only when present, each looked up once.
void TextIf(const QJsonObject& json, const char* key, QString& out) {
    const QJsonValue value = Member(json, key);
    if (!Absent(value)) out = TextOf(value, {key});
}
void NumberIf(const QJsonObject& json, const char* key, int& out) {
    const QJsonValue value = Member(json, key);
    if (!Absent(value)) out = WholeNumber(value, {key});
}
void FlagIf(const QJsonObject& json, const char* key, bool& out) {
    const QJsonValue value = Member(json, key);
    if (!Absent(value)) out = FlagOf(value, {key});
}

void FormatIf(const QJsonObject& json, ValueFormat& format) {
    const QJsonValue value = Member(json, "format");
    if (Absent(value)) return;
    const QJsonObject object = ObjectOf(value, {"format"});
    const Within within({"format"});
    parseValueFormat(object, format);
}

// The "source" member of the arguments.
void ReadSourceOf(const QJsonObject& a, Source& source) {
    const QJsonObject object = Object(a, "source");
    const Within within({"source"});
    parseSource(object, source);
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

// The readers of the arguments records, one per record; each reads only what it names, in the
// order that names the problems. A request without an arguments member reads an empty object.
void Read(const QJsonObject& a, InitializeRequestArguments& out) {
    out.adapterID = Text(a, "adapterID");
    out.clientID = Text(a, "clientID");
    out.clientName = Text(a, "clientName");
    // The protocol's default, when the client does not say, is 1.
    FlagIf(a, "columnsStartAt1", out.columnsStartAt1);
    FlagIf(a, "linesStartAt1", out.linesStartAt1);
    out.locale = Text(a, "locale");
    out.supportsProgressReporting = Flag(a, "supportsProgressReporting");
    out.supportsRunInTerminalRequest = Flag(a, "supportsRunInTerminalRequest");
    out.supportsVariablePaging = Flag(a, "supportsVariablePaging");
    out.supportsVariableType = Flag(a, "supportsVariableType");
}

void Read(const QJsonObject& a, LaunchRequestArguments& out) {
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
    parseStringList(a, "workspaceFolders", out.workspaceFolders);
    parseStringList(a, "programArguments", out.programArguments);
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

void Read(const QJsonObject& a, AttachRequestArguments& out) {
    TextIf(a, "__restart", out.__restart);
}

void Read(const QJsonObject& a, DisconnectArguments& out) {
    FlagIf(a, "restart", out.restart);
    FlagIf(a, "terminateDebuggee", out.terminateDebuggee);
}

void Read(const QJsonObject& a, TerminateArguments& out) {
    out.restart = Flag(a, "restart");
}

void Read(const QJsonObject& a, SetBreakpointsArguments& out) {
    parseSourceBreakpoint(Array(a, "breakpoints"), out.breakpoints);
    ReadSourceOf(a, out.source);
    const QJsonArray lines = Array(a, "lines");
    out.lines.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i)
        out.lines.append(WholeNumber(lines[i], Name{"lines", i}));
    FlagIf(a, "sourceModified", out.sourceModified);
}

void Read(const QJsonObject& a, SetFunctionBreakpointsArguments& out) {
    const QJsonArray items = Array(a, "breakpoints");
    for (int i = 0; i < items.size(); ++i) {
        const Name name{"breakpoints", i};
        const QJsonObject b = Element(items[i], name);
        const Within within(name);
        FunctionBreakpoint breakpoint;
        breakpoint.condition = Text(b, "condition");
        breakpoint.hitCondition = Text(b, "hitCondition");
        breakpoint.name = Text(b, "name");
        out.breakpoints.append(breakpoint);
    }
}

// Nothing reads the filters, so they are not decoded.
void Read(const QJsonObject& /*a*/, SetExceptionBreakpointsArguments& /*out*/) {}

void Read(const QJsonObject& a, ThreadIdArguments& out) {
    out.threadId = Number(a, "threadId");
}

void Read(const QJsonObject& a, ThreadTargetArguments& out) {
    out.threadId = Number(a, "threadId");
    out.targetId = Number(a, "targetId");
}

void Read(const QJsonObject& a, FrameIdArguments& out) {
    out.frameId = Number(a, "frameId");
}

void Read(const QJsonObject& a, StackTraceArguments& out) {
    out.threadId = Number(a, "threadId");
    NumberIf(a, "startFrame", out.startFrame);
    NumberIf(a, "levels", out.levels);
    // "hex" is not read for a stack trace. An absent format reads as an empty object.
    const QJsonObject f = Object(a, "format");
    const Within within({"format"});
    FlagIf(f, "parameters", out.format.parameters);
    FlagIf(f, "parameterTypes", out.format.parameterTypes);
    FlagIf(f, "parameterNames", out.format.parameterNames);
    FlagIf(f, "parameterValues", out.format.parameterValues);
    FlagIf(f, "line", out.format.line);
    FlagIf(f, "module", out.format.module);
    FlagIf(f, "includeAll", out.format.includeAll);
}

void Read(const QJsonObject& a, VariablesArguments& out) {
    out.variablesReference = Number(a, "variablesReference");
    NumberIf(a, "start", out.start);
    TextIf(a, "filter", out.filter);
    NumberIf(a, "count", out.count);
    FormatIf(a, out.format);
}

void Read(const QJsonObject& a, SetVariableArguments& out) {
    out.variablesReference = Number(a, "variablesReference");
    out.name = Text(a, "name");
    out.value = Text(a, "value");
    FormatIf(a, out.format);
}

void Read(const QJsonObject& a, SourceArguments& out) {
    ReadSourceOf(a, out.source);
    out.sourceReference = Number(a, "sourceReference");
}

void Read(const QJsonObject& a, ThreadsArguments& out) {
    const QJsonArray items = Array(a, "threads");
    for (int i = 0; i < items.size(); ++i) {
        const Name name{"threads", i};
        const QJsonObject t = Element(items[i], name);
        const Within within(name);
        Thread thread;
        thread.id = Number(t, "id");
        thread.name = Text(t, "name");
        out.threads.append(thread);
    }
}

void Read(const QJsonObject& a, TerminateThreadsArguments& out) {
    const QJsonArray ids = Array(a, "threadIds");
    for (int i = 0; i < ids.size(); ++i)
        out.threadIds.append(WholeNumber(ids[i], Name{"threadIds", i}));
}

void Read(const QJsonObject& a, ModulesArguments& out) {
    NumberIf(a, "startModule", out.startModule);
    NumberIf(a, "moduleCount", out.moduleCount);
}

void Read(const QJsonObject& a, EvaluateArguments& out) {
    out.expression = Text(a, "expression");
    NumberIf(a, "frameId", out.frameId);
    TextIf(a, "context", out.context);
    FormatIf(a, out.format);
}

void Read(const QJsonObject& a, SetExpressionArguments& out) {
    out.expression = Text(a, "expression");
    out.value = Text(a, "value");
    NumberIf(a, "frameId", out.frameId);
    FormatIf(a, out.format);
}

void Read(const QJsonObject& a, GotoTargetsArguments& out) {
    ReadSourceOf(a, out.source);
    out.line = Number(a, "line");
    NumberIf(a, "column", out.column);
}

void Read(const QJsonObject& a, CompletionsArguments& out) {
    NumberIf(a, "frameId", out.frameId);
    out.text = Text(a, "text");
    out.column = Number(a, "column");
    NumberIf(a, "line", out.line);
}

void Read(const QJsonObject& a, ChangeSettingsArguments& out) {
    const QJsonArray items = Array(a, "settings");
    for (int i = 0; i < items.size(); ++i) {
        const Name name{"settings", i};
        const QJsonObject setting = Element(items[i], name);
        const Within within(name);
        if (Text(setting, "key") == QLatin1String("enableTableSync"))
            out.enableTableSync = Flag(setting, "value");
    }
}

// Builds a request of the class and fills its arguments record from a.
template <typename R>
std::unique_ptr<Request> Make(const QJsonObject& a) {
    auto request = std::make_unique<R>();
    if constexpr (!std::is_same_v<ArgumentsOf<R>, NoArguments>) Read(a, request->arguments);
    return request;
}

using Maker = std::unique_ptr<Request> (*)(const QJsonObject& arguments);

// The maker of each command's request, in the order of the command table, then the one of any
// command outside it.
constexpr Maker kMakers[] = {
#define DAP_COMMAND(id, name, request, response) &Make<Requests::request>,
#include "adapter/dap/commands.def"
#undef DAP_COMMAND
    &Make<Requests::UnknownRequest>,
};
static_assert(std::size(kMakers) == kCommandCount + 1, "one maker per command, and the unknown's");

// The request of the command named, its arguments read from json.
std::unique_ptr<Request> MakeRequest(const QJsonObject& json, const QString& command,
                                     QStringList* problems) {
    const Collecting collecting(problems);
    const Command number = CommandFromName(command);
    std::unique_ptr<Request> request =
        kMakers[static_cast<std::size_t>(number)](Object(json, "arguments"));
    // The name that came: a command outside the table keeps it too, and the answer that refuses
    // it quotes it. A command of the table gets the table's own text, which equals it: shared, so
    // that no copy is made for each request, nor freed by the thread that takes it.
    request->command = number == Command::Unknown ? command : CommandName(number);
    return request;
}

} // namespace

bool ReadSeq(const QJsonValue& value, qint64* seq) {
    if (!value.isDouble()) return false;
    // Qt keeps a whole number it parsed as a 64-bit integer; a double only when it is not one.
    const QVariant exact = value.toVariant();
    if (exact.type() == QVariant::LongLong) {
        *seq = exact.toLongLong();
        return true;
    }
    const double d = value.toDouble();
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) return false;
    *seq = static_cast<qint64>(d);
    return true;
}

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

DecodedMessage decodeMessage(const QJsonObject& json) {
    DecodedMessage out;
    const QJsonValue command = json.value("command"_key);
    if (command.isString()) out.command = command.toString();
    out.seqRead = ReadSeq(json.value("seq"_key), &out.seq);
    const QJsonValue typeValue = json.value("type"_key);
    const int type = typeValue.isString() ? messageTypeFromString(typeValue.toString()) : -1;
    out.request = type == 0 || (type < 0 && command.isString());
    if (!out.seqRead) out.problems.append(QStringLiteral("seq must be a whole number"));
    if (type < 0) out.problems.append(QStringLiteral("type must be \"request\""));
    if (out.request && !command.isString())
        out.problems.append(QStringLiteral("command must be a string"));
    if (!out.problems.isEmpty()) return out;
    switch (type) {
    case 0:
        out.message = MakeRequest(json, out.command, &out.problems);
        break;
    case 1:
        out.message = parseEvent(json);
        if (!out.message) out.problems.append(QStringLiteral("not an event the adapter takes"));
        break;
    default:
        out.message = parseResponse(json);
        if (!out.message) out.problems.append(QStringLiteral("not a response the adapter takes"));
        break;
    }
    // Its type is the text its class was made with, which the member read equals.
    if (out.message) out.message->seq = out.seq;
    return out;
}

std::unique_ptr<ProtocolMessage> parseProtocolMessage(const QJsonObject& json) {
    // The members' types are not checked here: they read as Qt converts them.
    return decodeMessage(json).message;
}

std::unique_ptr<Response> parseResponse(const QJsonObject& json) {
    if (!json.value("request_seq"_key).isDouble() || !json.value("success"_key).isBool())
        return nullptr;
    auto response = std::make_unique<Response>();
    ReadSeq(json.value("request_seq"_key), &response->request_seq);
    response->success = Flag(json, "success");
    return response;
}

std::unique_ptr<Event> parseEvent(const QJsonObject& json) {
    if (!json.value("event"_key).isString()) return nullptr;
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
    // An absent array reads as an empty one.
    const QJsonArray sources = Array(json, "sources");
    for (int i = 0; i < sources.size(); ++i) {
        const Name name{"sources", i};
        const QJsonObject item = Element(sources[i], name);
        const Within within(name);
        Source nested;
        parseSource(item, nested);
        source.sources.append(nested);
    }
    TextIf(json, "adapterData", source.adapterData);
    const QJsonArray checksums = Array(json, "checksums");
    for (int i = 0; i < checksums.size(); ++i) {
        const Name name{"checksums", i};
        const QJsonObject item = Element(checksums[i], name);
        const Within within(name);
        Checksum checksum;
        parseChecksum(item, checksum);
        source.checksums.append(checksum);
    }
}

void parseSourceBreakpoint(const QJsonArray& json, QList<SourceBreakpoint>& breakpoints) {
    breakpoints.reserve(breakpoints.size() + json.size());
    for (int i = 0; i < json.size(); ++i) {
        const Name name{"breakpoints", i};
        const QJsonObject b = Element(json[i], name);
        const Within within(name);
        SourceBreakpoint breakpoint;
        breakpoint.line = Number(b, "line");
        NumberIf(b, "column", breakpoint.column);
        TextIf(b, "condition", breakpoint.condition);
        TextIf(b, "hitCondition", breakpoint.hitCondition);
        if (!breakpoint.hitCondition.isEmpty()) {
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
    const QJsonValue algorithm = json.value("algorithm"_key);
    checksum.algorithm = algorithm.isString() ? checksumAlgorithmFromName(algorithm.toString())
                                              : WholeNumber(algorithm, {"algorithm"});
    checksum.checksum = Text(json, "checksum");
}

void parseValueFormat(const QJsonObject& json, ValueFormat& format) {
    FlagIf(json, "hex", format.hex);
}

void parseStringList(const QJsonObject& json, const char* key, QStringList& list) {
    const QJsonValue value = Member(json, key);
    if (!value.isArray()) {
        if (!Absent(value)) Wrong({key}, "an array");
        return;
    }
    const QJsonArray items = value.toArray();
    for (int i = 0; i < items.size(); ++i) {
        if (!items[i].isString()) Wrong({key, i}, "a string");
        list.append(items[i].toString());
    }
}

} // namespace DAP
