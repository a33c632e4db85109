// What the import prints: its console texts on standard output, and its diagnostics ("replay
// import: ...") on standard error. Both are plain text in UTF-8, one line a message (a console
// text keeps the lines of its own format), whatever they quote (platform/plain_text.h): every line
// passes through PlainText on its way out, so a name from outside (an entry, a folder, TMPDIR)
// can neither move the cursor nor begin a line of its own, and is shown with its bytes that are
// not UTF-8 as \xNN escapes.
//
// A recorded text (a version, an SQL statement with its values) is no name but the recording's
// own words, in the code page the recordings are made in: bytes that are not UTF-8 are read as
// Windows-1252 there (ConsoleText), and only then made plain.
#pragma once

#include <QString>

#include <cstdio>
#include <string>
#include <string_view>

namespace replay {

// A recorded text as the console shows it (see above).
std::string ConsoleText(std::string_view recorded);

// Writes the text to the console as one plain line: a text of the import's own, a name (a path,
// its bytes as they are).
void PrintConsole(const QString& text);
void PrintConsoleName(std::string_view name);
// Writes a console text of the recording's code page (ConsoleText) that keeps the lines of its
// format ("\nSQL Error: \n<message>"), each of them plain: the names it quotes are plain already.
void PrintConsoleBytes(std::string_view recorded);

// Writes the formatted diagnostic ("replay import: ...") to out as one plain line.
void SayDiagnostic(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace replay
