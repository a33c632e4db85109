#include "adapter/dap/events.h"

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
    out["reason"] = body.reason;
    out["description"] = body.description;
    out["threadId"] = body.threadId;
    out["preserveFocusHint"] = body.preserveFocusHint;
    out["text"] = body.text;
    out["allThreadsStopped"] = body.allThreadsStopped;
    json["body"] = out;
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
    out["time"] = time;
    out["level"] = LogLevelWord(level);
    out["notify"] = notify;
    out["message"] = message;
    Event::toJson(json);
    json["body"] = out;
}

} // namespace DAP::Events
