// Text from outside as the program prints it: plain text, for a terminal and for a program that
// reads lines.
//
// A name the program quotes comes from someone else (an archive's entry, a folder named in an
// environment variable or a map, a path a library hands back): it may hold ESC sequences, which a
// terminal obeys (clearing the screen, setting the window's title), a carriage return or a line
// feed, which rewrite or forge the line a user or an editor reads last, and bytes that are no
// UTF-8, which a UTF-8 reader replaces or refuses. So every such text is shown through one
// function, whole message or name alike:
//
// - every control character becomes a visible escape: C0 as \t, \n, \r or \xNN (ESC is \x1b), DEL
//   as \x7f, C1 (U+0080 to U+009F, which terminals may take for the 8-bit forms of ESC sequences
//   and editors for a line's end, as NEL) as \u0085, and the line and paragraph separators
//   U+2028 and U+2029, which some editors end lines at, as \u2028 and \u2029;
// - the invisible marks that reorder what follows them (U+061C, U+200E, U+200F, U+202A to U+202E
//   and U+2066 to U+2069: "report<U+202E>txt.exe" displays as "reportexe.txt") as \u202e and
//   so on;
// - a byte that does not belong to a well-formed UTF-8 sequence becomes \xNN;
// - everything else stays as it is, a backslash too, so that a name reads as it is spelled: the
//   text "\x1b" and an ESC look alike once shown, which the words that quote a name may say.
//
// The result is valid UTF-8 without a control character, so a message stays one line, and
// showing it again changes nothing.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string PlainText(std::string_view bytes);

// The text of format with args (FormatV) as one plain line: a line feed that ends the format is
// the line's own and is left off; any other, a name's last character among them, is shown.
// nullopt when FormatV cannot write it. args is used up, as FormatV's.
std::optional<std::string> PlainLineV(const char* format, va_list args);

// The length of the well-formed UTF-8 sequence at text (RFC 3629: no overlong form, no
// surrogate, nothing past U+10FFFF), 0 when none starts there; left: the bytes there are.
int Utf8SequenceLength(const unsigned char* text, std::size_t left);

} // namespace platform
