/*
 * Builds the JSON of each event the adapter sends. Each constructor sets the event name, and each
 * toJson first lets Event::toJson write the header. It then inserts a "body" object, built either
 * as a QJsonObject or through writeBody, which writes the members as JSON text that ObjectWritten
 * turns back into an object. Members with empty text are mostly left out.
 */
#include "adapter/dap/events.h"

#include "adapter/dap/json_key.h"
#include "adapter/dap/json_writer.h"
#include "platform/clock.h"

#include <QJsonObject>

namespace DAP::Events {

InitializedEvent::InitializedEvent() {
    event = QStringLiteral("initialized");
}
InitializedEvent::~InitializedEvent() = default;

TerminatedEvent::TerminatedEvent() {
    event = QStringLiteral("terminated");
}
TerminatedEvent::~TerminatedEvent() = default;

StoppedEvent::StoppedEvent() {
    event = QStringLiteral("stopped");
}
StoppedEvent::~StoppedEvent() = default;

void StoppedEvent::toJson(QJsonObject& json) {
    Event::toJson(json);
    // Empty description and text are left out, while threadId and both flags are always written.
    QJsonObject out;
    out.insert("reason"_key, body.reason);
    if (!body.description.isEmpty()) out.insert("description"_key, body.description);
    out.insert("threadId"_key, body.threadId);
    out.insert("preserveFocusHint"_key, body.preserveFocusHint);
    if (!body.text.isEmpty()) out.insert("text"_key, body.text);
    out.insert("allThreadsStopped"_key, body.allThreadsStopped);
    json.insert("body"_key, out);
}

OutputEvent::OutputEvent() {
    event = QStringLiteral("output");
}
OutputEvent::~OutputEvent() = default;

void OutputEvent::toJson(QJsonObject& json) {
    Event::toJson(json);
    // The body is written as JSON text and read back into an object under "body".
    json.insert("body"_key, ObjectWritten([this](JsonOut& out) { writeBody(out); }));
}

// The members in the order of their names, as the object form keeps them.
void OutputEvent::writeBody(JsonOut& out) const {
    out.BeginObject();
    out.Member("category"_key, body.category);
    const bool located = !body.source.name.isEmpty() || !body.source.path.isEmpty();
    if (located) out.Member("line"_key, body.line);
    out.Member("output"_key, body.output);
    if (located) {
        out.Key("source"_key);
        body.source.write(out);
    }
    out.EndObject();
}

BreakpointEvent::BreakpointEvent() {
    event = QStringLiteral("breakpoint");
}
BreakpointEvent::~BreakpointEvent() = default;

void BreakpointEvent::toJson(QJsonObject& json) {
    Event::toJson(json);
    QJsonObject breakpoint;
    body.breakpoint.toJson(breakpoint);
    // The breakpoint's own toJson fills its object, which nests under "breakpoint" beside the
    // reason.
    json.insert("body"_key, QJsonObject{{"reason", body.reason}, {"breakpoint", breakpoint}});
}

ProgressEvent::ProgressEvent(Kind kind) : kind(kind) {
    // Start gives "progressStart", Update gives "progressUpdate" and anything else gives
    // "progressEnd".
    event = kind == Kind::Start    ? QStringLiteral("progressStart")
            : kind == Kind::Update ? QStringLiteral("progressUpdate")
                                   : QStringLiteral("progressEnd");
}
ProgressEvent::~ProgressEvent() = default;

void ProgressEvent::toJson(QJsonObject& json) {
    Event::toJson(json);
    json.insert("body"_key, ObjectWritten([this](JsonOut& out) { writeBody(out); }));
}

// The members in the order of their names, as the object form keeps them.
void ProgressEvent::writeBody(JsonOut& out) const {
    out.BeginObject();
    if (!body.message.isEmpty()) out.Member("message"_key, body.message);
    // Percentage goes out only on start and update, and only when it is 0 or more, so the default
    // -1 omits it.
    if (kind != Kind::End && body.percentage >= 0) out.Member("percentage"_key, body.percentage);
    out.Member("progressId"_key, body.progressId);
    // Only progressStart carries the title.
    if (kind == Kind::Start) out.Member("title"_key, body.title);
    out.EndObject();
}

CustomEvent::CustomEvent(const QString& name) {
    // The name "log" gives the event "ZEK/log".
    event = QStringLiteral("ZEK/") + name;
}
CustomEvent::~CustomEvent() = default;

LogCustomEvent::LogCustomEvent() : CustomEvent(QStringLiteral("log")) {
    const platform::LocalTime now = platform::NowLocal();
    // Each part is padded to two digits with zeros, so 9:5:3 reads "09:05:03".
    time = QStringLiteral("%1:%2:%3")
               .arg(now.hour, 2, 10, QLatin1Char('0'))
               .arg(now.minute, 2, 10, QLatin1Char('0'))
               .arg(now.second, 2, 10, QLatin1Char('0'));
}
LogCustomEvent::~LogCustomEvent() = default;

QString LogLevelWord(int level) {
    // The level is compared with character codes, so the default 'C' gives "CONSOLE".
    switch (level) {
    case 'E':
        return QStringLiteral("ERROR");
    case 'I':
        return QStringLiteral("INFO");
    case 'W':
        return QStringLiteral("WARN");
    default:
        return QStringLiteral("CONSOLE");
    }
}

void LogCustomEvent::toJson(QJsonObject& json) {
    Event::toJson(json);
    json.insert("body"_key, ObjectWritten([this](JsonOut& out) { writeBody(out); }));
}

void LogCustomEvent::writeBody(JsonOut& out) const {
    out.BeginObject();
    out.Member("level"_key, LogLevelWord(level));
    out.Member("message"_key, message);
    // The members follow the order of their names, as in the other writeBody methods.
    out.Key("notify"_key);
    out.Bool(notify);
    out.Member("time"_key, time);
    out.EndObject();
}

} // namespace DAP::Events
