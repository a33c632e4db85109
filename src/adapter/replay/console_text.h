// The import's console texts. They are written in UTF-8, the terminal's encoding, each ending in a
// line feed. What they quote comes as bytes (paths, entry names, recorded values, SQL with its
// values): bytes that read as UTF-8 are shown as they are, others are taken as Windows-1252, the
// code page of the recordings, so that the console never gets a byte a UTF-8 terminal cannot show.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace replay {

// The bytes as UTF-8 text (see above).
std::string ConsoleText(std::string_view bytes);

// Writes the text to the console, with a line feed at its end when it has none.
void PrintConsole(const QString& text);
void PrintConsoleBytes(std::string_view bytes);

} // namespace replay
