#include "adapter/dap/events.h"

#include "adapter/dap/json_key.h"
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
    QJsonObject out;
    out.insert("category"_key, body.category);
    out.insert("output"_key, body.output);
    if (!body.source.name.isEmpty() || !body.source.path.isEmpty()) {
        QJsonObject source;
        body.source.toJson(source);
        out.insert("source"_key, source);
        out.insert("line"_key, body.line);
    }
    json.insert("body"_key, out);
}

BreakpointEvent::BreakpointEvent() {
    event = QStringLiteral("breakpoint");
}
BreakpointEvent::~BreakpointEvent() = default;

void BreakpointEvent::toJson(QJsonObject& json) {
    Event::toJson(json);
    QJsonObject breakpoint;
    body.breakpoint.toJson(breakpoint);
    json.insert("body"_key, QJsonObject{{"reason", body.reason}, {"breakpoint", breakpoint}});
}

CustomEvent::CustomEvent(const QString& name) {
    event = QStringLiteral("ZEK/") + name;
}
CustomEvent::~CustomEvent() = default;

LogCustomEvent::LogCustomEvent() : CustomEvent(QStringLiteral("log")) {
    const platform::LocalTime now = platform::NowLocal();
    time = QStringLiteral("%1:%2:%3")
               .arg(now.hour, 2, 10, QLatin1Char('0'))
               .arg(now.minute, 2, 10, QLatin1Char('0'))
               .arg(now.second, 2, 10, QLatin1Char('0'));
}
LogCustomEvent::~LogCustomEvent() = default;

QString LogLevelWord(int level) {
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
    QJsonObject out;
    out.insert("time"_key, time);
    out.insert("level"_key, LogLevelWord(level));
    out.insert("notify"_key, notify);
    out.insert("message"_key, message);
    Event::toJson(json);
    json.insert("body"_key, out);
}

} // namespace DAP::Events
