// Frames are logged both ways, and the launch arguments carry the connection token, a
// credential. The log never holds a frame's own bytes: a frame that parsed is shown as the parser
// read it, written back with every token's value replaced, and one that did not parse only by its
// length. However the key was spelled on the wire ("t\oken", "\u0074oken"), the parser has
// decoded it, so the mask and the server's use of the token see the same key.
#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace DAP {

// The placeholder that stands in the log for the value of every "token" member.
inline constexpr char kMaskedSecret[] = "********";

// The object's compact JSON text (as the writer of outgoing frames makes it), with the value of
// every member named "token", at any depth and of any type, replaced by kMaskedSecret.
QByteArray LoggedFrame(const QJsonObject& object);

// How many frames LoggedFrame has made so far: copying and masking a frame costs as much as
// writing it, so a test can see that none is made for a log no sink takes.
long LoggedFrameCount();

// What the log shows of a frame that does not parse: its length and why, none of its bytes.
QByteArray UnparsedFrame(int length, const QString& reason);

} // namespace DAP
