// The events the adapter sends: the protocol's initialized, terminated and stopped events, and
// the custom "ZEK/" events (the log event among them).
#pragma once

#include "adapter/dap/bodies.h"
#include "adapter/dap/protocol.h"
#include "adapter/dap/records.h"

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

// A text for the user, in the category the client shows it under ("console", "important"), at
// a place in a source when it has one (a log point's line).
class OutputEvent : public Event {
public:
    struct Body {
        QString category;
        QString output;
        Source source; // left out without a name or path
        int line = 0;  // left out with the source
    };
    OutputEvent();
    ~OutputEvent() override;
    void toJson(QJsonObject& json);
    // The value of "body", straight as JSON text; toJson reads it back.
    void writeBody(JsonOut& out) const;
    Body body;
};

// A breakpoint the adapter reported changed since its answer (reason "changed"), identified by
// the id that answer gave it.
class BreakpointEvent : public Event {
public:
    struct Body {
        QString reason;
        Breakpoint breakpoint;
    };
    BreakpointEvent();
    ~BreakpointEvent() override;
    void toJson(QJsonObject& json);
    Body body;
};

// A long piece of work the client shows as it goes (only to a client that said
// supportsProgressReporting): progressStart with its title, progressUpdate as it goes, progressEnd
// once, all under one progressId. A percentage below 0 is left out.
class ProgressEvent : public Event {
public:
    enum class Kind { Start, Update, End };
    struct Body {
        QString progressId;
        QString title; // progressStart only
        QString message;
        int percentage = -1;
    };
    explicit ProgressEvent(Kind kind);
    ~ProgressEvent() override;
    void toJson(QJsonObject& json);
    // The value of "body", straight as JSON text; toJson reads it back.
    void writeBody(JsonOut& out) const;
    Kind kind;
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
    // The value of "body", straight as JSON text; toJson reads it back.
    void writeBody(JsonOut& out) const;

    QString time; // hh:mm:ss, local time of construction
    int level = 'C';
    bool notify = false;
    QString message;
};

// The word of a level letter: 'E' "ERROR", 'I' "INFO", 'W' "WARN", anything else "CONSOLE".
QString LogLevelWord(int level);

} // namespace DAP::Events
