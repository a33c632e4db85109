// Frames are logged both ways, and the launch arguments carry the connection token, a
// credential. Every log line that shows frame bytes shows them through this mask.
#pragma once

#include <QByteArray>

namespace DAP {

// The placeholder that stands in the log for the value of every "token" member.
inline constexpr char kMaskedSecret[] = "********";

// The text with the string value of every "token" key replaced by kMaskedSecret. A key is
// compared as Qt's JSON parser reads it, escapes decoded ("\u0074oken" and "t\oken" are the
// same key), and every quote is tried as the start of one, so that bytes which are not valid
// JSON (a truncated frame, a frame that begins inside a string) are masked as well. An
// unterminated value is masked to the end.
QByteArray MaskSecrets(const QByteArray& text);

} // namespace DAP
