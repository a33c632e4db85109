// Text of a recorded log: code-page 1252 bytes, one byte per character, cut and searched with the
// rules of Qt's QString (positions out of range, negative lengths and "to the end" behave as
// QString::mid, left and indexOf do). The log's line layouts are defined by character positions
// that may fall outside a short or damaged line; these functions give Qt's answer there instead
// of undefined behaviour, and they run on the bytes without converting every line to UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace replay {

using Text = std::string_view;

// QString::mid(position, n): n < 0 means to the end; a negative position counts n from 0.
Text Mid(Text s, int position, int n = -1);
// QString::left(n): n < 0 or beyond the end gives the whole text.
Text Left(Text s, int n);
// QString::indexOf: the first position at or after from, or -1.
int IndexOf(Text s, Text needle, int from = 0);
int IndexOf(Text s, char c, int from = 0);
// QString::lastIndexOf from the end.
int LastIndexOf(Text s, Text needle);
int LastIndexOf(Text s, char c);
int Count(Text s, char c);
bool Contains(Text s, Text needle);
bool Contains(Text s, char c);
bool StartsWith(Text s, Text prefix);
// Compared without regard to case (the prefixes are ASCII markers).
bool StartsWithNoCase(Text s, Text prefix);
// QString::trimmed: the characters QChar::isSpace takes, which in code page 1252 include the
// no-break space 0xA0.
Text Trimmed(Text s);
// QString::toInt in base 10: blanks around, a sign, digits, within 32 bits; otherwise 0 and
// *ok false.
int ToInt(Text s, bool* ok = nullptr);
// The text of a number in decimal.
std::string Decimal(long long n);

// Character classes of the two regular-expression engines the log's patterns were written for.
// QRegExp (the variable and timeline patterns) takes Unicode classes: \s is QChar::isSpace, \w
// a letter, digit, mark or '_'. QRegularExpression (the line classifier) takes ASCII classes.
bool IsQtSpace(unsigned char c);
bool IsQtWord(unsigned char c);
bool IsAsciiSpace(unsigned char c);
bool IsAsciiWord(unsigned char c);
bool IsDigit(unsigned char c);

// Lines longer than this are cut there: every position of a layout is a 32-bit number.
constexpr std::size_t kMaxLineLength = 64u << 20;

} // namespace replay
