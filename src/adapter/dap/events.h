// The events the adapter sends: the protocol's initialized, terminated and stopped events, and
// the custom "ZEK/" events (the log event among them).
#pragma once

#include "adapter/dap/protocol.h"

#include <QString>

namespace DAP::Events {

// Written by Event::toJson: the header alone.
class InitializedEvent : public Event {
public:
    InitializedEvent();
    ~InitializedEvent() override;
};

// Written by Event::toJson: the header alone.
class TerminatedEvent : public Event {
public:
    TerminatedEvent();
    ~TerminatedEvent() override;
};

class StoppedEvent : public Event {
public:
    struct Body {
        QString reason;
        QString description;
        int threadId = 0;
        bool preserveFocusHint = false;
        QString text;
        bool allThreadsStopped = false;
    };
    StoppedEvent();
    ~StoppedEvent() override;
    // The body object replaces any body text the header wrote (`Event::body`).
    void toJson(QJsonObject& json);
    Body body;
};

// "ZEK/" followed by the name; written by Event::toJson, the body text as a JSON string.
class CustomEvent : public Event {
public:
    explicit CustomEvent(const QString& name);
    ~CustomEvent() override;
};

// The event "ZEK/log".
class LogCustomEvent : public CustomEvent {
public:
    LogCustomEvent();
    ~LogCustomEvent() override;
    void toJson(QJsonObject& json);

    QString time; // hh:mm:ss, local time of construction
    int level = 'C';
    bool notify = false;
    QString message;
};

// The word of a level letter: 'E' "ERROR", 'I' "INFO", 'W' "WARN", anything else "CONSOLE".
QString LogLevelWord(int level);

} // namespace DAP::Events
