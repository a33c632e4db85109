/*
 * Each message class sets its type in its constructor. Each toJson fills the given object member
 * by member, and the derived ones call the base first for "seq" and "type".
 */
#include "adapter/dap/protocol.h"

#include "adapter/dap/json_key.h"

namespace DAP {

ProtocolMessage::~ProtocolMessage() = default;

void ProtocolMessage::toJson(QJsonObject& json) {
    json.insert("seq"_key, double(seq));
    json.insert("type"_key, type);
}

Request::Request() {
    type = QStringLiteral("request");
}
Request::~Request() = default;

Response::Response() {
    type = QStringLiteral("response");
}
Response::~Response() = default;

void Response::toJson(QJsonObject& json) {
    // headerGuard is false only while the members below are being written and is set back at the
    // end. A call that finds it false writes nothing.
    if (!headerGuard) return;
    headerGuard = false;
    ProtocolMessage::toJson(json);
    if (!message.isEmpty()) json.insert("message"_key, message);
    json.insert("request_seq"_key, double(request_seq));
    json.insert("success"_key, success);
    json.insert("command"_key, command);
    if (!success && shown) json.insert("body"_key, QJsonObject());
    // A failure kept from the user gets an error object instead of the empty body: id 1, the
    // message as format, and showUser false.
    if (!success && !shown) {
        QJsonObject error;
        error.insert("id"_key, 1);
        error.insert("format"_key, message);
        error.insert("showUser"_key, false);
        QJsonObject body;
        body.insert("error"_key, error);
        json.insert("body"_key, body);
    }
    headerGuard = true;
}

Event::Event() {
    type = QStringLiteral("event");
}
Event::~Event() = default;

void Event::toJson(QJsonObject& json) {
    ProtocolMessage::toJson(json);
    json.insert("event"_key, event);
    if (!body.isEmpty()) json.insert("body"_key, body);
}

} // namespace DAP
