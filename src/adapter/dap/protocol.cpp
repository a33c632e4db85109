#include "adapter/dap/protocol.h"

namespace DAP {

ProtocolMessage::~ProtocolMessage() = default;

void ProtocolMessage::toJson(QJsonObject& json) {
    json["seq"] = seq;
    json["type"] = type;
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
    if (!headerGuard) return;
    headerGuard = false;
    ProtocolMessage::toJson(json);
    json["message"] = message;
    json["request_seq"] = request_seq;
    json["success"] = success;
    json["command"] = command;
    if (!success) json["body"] = QJsonObject();
    headerGuard = true;
}

Event::Event() {
    type = QStringLiteral("event");
}
Event::~Event() = default;

void Event::toJson(QJsonObject& json) {
    ProtocolMessage::toJson(json);
    json["event"] = event;
    if (!body.isEmpty()) json["body"] = body;
}

} // namespace DAP
