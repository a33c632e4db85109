// Received frames are logged, and the launch arguments carry the connection token, a
// credential. Every log line that shows received bytes shows them through this mask.
#pragma once

#include <QByteArray>

namespace DAP {

// The placeholder that stands in the log for the value of every "token" member.
inline constexpr char kMaskedSecret[] = "********";

// The text with the string value of every "token" key replaced by kMaskedSecret. Works on any
// bytes (also a truncated or malformed frame): an unterminated value is masked to the end.
QByteArray MaskSecrets(const QByteArray& text);

} // namespace DAP
