// A name that the client chose (a request's command, a message's type) as the adapter's words
// quote it, in every refusal, answered or said: in quotes, plain (platform/plain_text.h: an
// editor may show the words in a terminal, and a log is read line by line) and at most
// kMostShown characters, with "..." behind the quotes where it was cut. What the protocol
// echoes (a response's command member) stays what the client sent.
#pragma once

#include <QString>

namespace DAP {

inline constexpr int kMostShown = 64;

QString QuotedName(const QString& name);

} // namespace DAP
