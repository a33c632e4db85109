// Paths between the file system and the map file. Qt names files through the locale codec, which
// the program sets to the server's code page (Windows-1252, which maps every byte to a character
// and back), so a path from Qt is its bytes, one character each. The map is UTF-8 JSON, read by
// people and by the replay's launch: a path goes there as text, its bytes read in the encoding of
// the user's locale (UTF-8 on any current system; UTF-8 too when that locale names no encoding
// beyond ASCII, as the C locale), and comes back the same way, in the import and the launch alike.
//
// A file name need not be valid in that encoding (bytes written under another locale, or by a
// program that knows none). Such a name is kept without loss: each byte that does not read as
// part of a character becomes the lone surrogate U+DC80 + (byte - 0x80), as Python's
// "surrogateescape" does, and JSON keeps lone surrogates as "\udcXX" escapes. No valid name reads
// as a lone surrogate, so two names never share a text, and the launch finds each by its own.
#pragma once

#include <QByteArray>
#include <QString>

namespace replay {

// The text of a path that Qt names (QFile::decodeName of its bytes).
QString PathText(const QString& qtPath);

// The path, as Qt names it, of a path's text.
QString QtPath(const QString& text);

// The same for bytes, with the codec given by its name (a codeset as the C library names it;
// empty or ASCII: UTF-8): the file name's bytes and their text.
QString TextOfBytes(const QByteArray& bytes, const char* codeset);
QByteArray BytesOfText(const QString& text, const char* codeset);

} // namespace replay
