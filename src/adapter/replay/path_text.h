// Paths between the file system and the map file. Qt names files through the locale codec, which
// the program sets to the server's code page (Windows-1252, which maps every byte to a character
// and back), so a path from Qt is its bytes, one character each. The map is UTF-8 JSON, read by
// people and by the replay's launch: a path goes there as text, its bytes read in the encoding of
// the user's locale (UTF-8 on any current system; UTF-8 too when that locale names no encoding
// beyond ASCII, as the C locale), and comes back the same way, in the import and the launch alike.
#pragma once

#include <QString>

namespace replay {

// The text of a path that Qt names (QFile::decodeName of its bytes).
QString PathText(const QString& qtPath);

// The path, as Qt names it, of a path's text.
QString QtPath(const QString& text);

} // namespace replay
