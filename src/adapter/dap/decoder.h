// Turns the JSON object of a received frame into a message of the model. Nothing here logs or
// throws. The caller owns what is returned.
//
// A member of the wrong JSON type is a problem, named with its path ("startFrame must be a
// whole number", "breakpoints[2].line must be a whole number"); a null member counts as absent.
// A whole number beyond the 32-bit range is taken as the nearest 32-bit one, so no argument can
// overflow what later works with it.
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

// A received message as decoded.
struct DecodedMessage {
    // Null when it is not a message that can be taken (no known type, no whole-number seq, a
    // request without a command, an event the adapter does not know).
    std::unique_ptr<ProtocolMessage> message;
    // What keeps it from being taken, one text each; a message with problems is never handled.
    QStringList problems;
    // It reads as a request (its type says so, or it has a command): with problems it is
    // answered with an error response.
    bool request = false;
    // Its seq when that is a whole number (seqRead; else 0), and its command when that is a
    // text.
    bool seqRead = false;
    qint64 seq = 0;
    QString command;
};
DecodedMessage decodeMessage(const QJsonObject& json);

// A seq as the client wrote it, when it is a whole number that a 64-bit integer holds.
bool ReadSeq(const QJsonValue& value, qint64* seq);

// A request, response or event; null unless "type" is a string and "seq" a whole number (the
// members of a wrong type read as Qt converts them).
std::unique_ptr<ProtocolMessage> parseProtocolMessage(const QJsonObject& json);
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
void parseStringList(const QJsonObject& json, const char* key, QStringList& list);

} // namespace DAP
