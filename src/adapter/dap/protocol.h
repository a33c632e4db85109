// The three kinds of Debug Adapter Protocol message and their common base.
//
// Every message is a heap object with one owner. Messages are never copied: a response's `body`
// points into the response itself, so a copy would point into the original.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace DAP {

class ProtocolMessage {
public:
    ProtocolMessage() = default;
    ProtocolMessage(const ProtocolMessage&) = delete;
    ProtocolMessage& operator=(const ProtocolMessage&) = delete;
    virtual ~ProtocolMessage();

    // Writes "seq" and "type". The writer (tDAPMsg) numbers every outgoing message itself: the
    // seq of an outgoing message is replaced there.
    void toJson(QJsonObject& json);

    // A request's number as the client gave it: any 64-bit integer.
    qint64 seq = 0;
    QString type;
};

class Request : public ProtocolMessage {
public:
    Request();
    ~Request() override;

    QString command;
};

class Response : public ProtocolMessage {
public:
    Response();
    ~Response() override;

    // Writes the response header; "message" only when there is one. A failed response also gets
    // an empty "body" object, which the protocol requires of every error response; a class that
    // writes its own body replaces it. request_seq goes out as the writer's exact integer
    // (tDAPMsg::SendResponse); the value written here is only the nearest double.
    void toJson(QJsonObject& json);

    qint64 request_seq = 0;
    bool success = false;
    QString command;
    QString message;
    // A failure the client keeps from the user: its body carries the message as an error with
    // showUser false (written by toJson; the responses that write their own body never fail so).
    bool shown = true;
    // Points at the body record the response class holds (null when it has none). The classes
    // name that record `body` too; from a derived class this pointer is `Response::body`.
    void* body = nullptr;
    bool headerGuard = true;
};

class Event : public ProtocolMessage {
public:
    Event();
    ~Event() override;

    // Writes "seq", "type", "event" and, when the body text is not empty, "body" as a string.
    void toJson(QJsonObject& json);

    QString event;
    QString body;
};

} // namespace DAP
