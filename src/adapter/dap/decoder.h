// Turns the JSON object of a received frame into a message of the model. Whatever cannot be
// decoded yields null; nothing here logs or throws. The caller owns what is returned.
#pragma once

#include "adapter/dap/protocol.h"
#include "adapter/dap/records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace DAP {

// A request, response or event; null unless "type" is a string and "seq" a number.
std::unique_ptr<ProtocolMessage> parseProtocolMessage(const QJsonObject& json);
std::unique_ptr<Request> parseRequest(const QJsonObject& json);
std::unique_ptr<Response> parseResponse(const QJsonObject& json);
std::unique_ptr<Event> parseEvent(const QJsonObject& json);

// "request" 0, "event" 1, "response" 2, anything else -1.
int messageTypeFromString(const QString& type);
// The number of the command table (0 "runInTerminal" ... 35 "$changeSettings"), or -1.
int commandFromString(const QString& command);
// The number of the event table (0 "initialized" ... 11 "capabilities"), or -1.
int eventFromString(const QString& event);

// Each member whose key is present; the rest keep their values.
void parseSource(const QJsonObject& json, Source& source);
// Appends one breakpoint per element.
void parseSourceBreakpoint(const QJsonArray& json, QList<SourceBreakpoint>& breakpoints);
void parseChecksum(const QJsonObject& json, Checksum& checksum);
void parseValueFormat(const QJsonObject& json, ValueFormat& format);
// Appends the texts of the array under key, when there is one (a non-string element gives "").
void parseStringList(const QJsonObject& json, const QString& key, QStringList& list);

} // namespace DAP
