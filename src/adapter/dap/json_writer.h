// The compact JSON text of an outgoing message. It writes exactly the bytes of
// QJsonDocument::toJson(QJsonDocument::Compact) (keys in the object's order, UTF-8, the same
// escapes and number forms), at a fraction of the cost: Qt's writer builds a separate escaped
// copy of every string before appending it, where this one encodes each string once, straight
// into one growing buffer.
#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QJsonObject>

namespace DAP {

// Appends the object's compact JSON text to `out`.
void AppendCompactJson(QByteArray& out, const QJsonObject& object);
// The same for a map holding what a JSON object can, and integers tagged with kWholeNumberTag,
// which go out whole (a JSON object's number is a double beyond 2^53).
void AppendCompactJson(QByteArray& out, const QCborMap& map);
// A tag of the writer's own: nothing outside it reads these maps.
constexpr QCborTag kWholeNumberTag = QCborTag(0x4E58);

} // namespace DAP
