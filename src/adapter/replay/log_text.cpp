/*
 * Implements log_text.h's QString-style cutting, searching and number parsing on byte views,
 * without converting to UTF-16. Out-of-range positions are clamped or rejected as QString does.
 * The Qt character classes come from a 256-entry table, built on first use from the Windows-1252
 * codec, which Trimmed reads through IsQtSpace. ToInt works in 64 bits and catches overflow before
 * narrowing to int.
 */
#include "adapter/replay/log_text.h"

#include <QChar>
#include <QTextCodec>

#include <array>
#include <climits>
#include <cstring>

namespace replay {

namespace {

// The int cast is sound because lines are cut at kMaxLineLength, so every size fits 32 bits.
int Size(Text s) { return static_cast<int>(s.size()); }

// QChar's classes of the 256 code-page 1252 characters, read from Qt once.
struct QtClasses {
    std::array<bool, 256> space{};
    std::array<bool, 256> word{};

    QtClasses() {
        QTextCodec* codec = QTextCodec::codecForName("Windows-1252");
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            // Without the codec, each byte is taken as the Unicode code point of the same number.
            const QString text = codec != nullptr ? codec->toUnicode(&byte, 1)
                                                  : QString(QChar(static_cast<ushort>(b)));
            // A byte the codec turns into no text falls back to QChar(), which is neither space
            // nor word.
            const QChar c = text.isEmpty() ? QChar() : text.at(0);
            space[b] = c.isSpace();
            word[b] = c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
        }
    }
};

const QtClasses& Classes() {
    // A function-local static is built once, on first use, and C++11 makes its initialisation
    // thread-safe.
    static const QtClasses classes;
    return classes;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

Text Mid(Text s, int position, int n) {
    const int size = Size(s);
    if (position > size) return {};
    // A negative position shortens n by the same amount: Mid("abcdef", -2, 4) gives n = 2 from
    // position 0, so "ab".
    if (position < 0) {
        if (n < 0 || n + position >= size) return s;
        if (n + position <= 0) return {};
        n += position;
        position = 0;
    } else if (static_cast<unsigned>(n) > static_cast<unsigned>(size - position)) {
        n = size - position;
    }
    return n > 0 ? s.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(n))
                 : Text();
}

Text Left(Text s, int n) {
    // The unsigned cast makes a negative n cover the whole text, as QString::left does.
    if (static_cast<unsigned>(n) >= static_cast<unsigned>(Size(s))) return s;
    return s.substr(0, static_cast<std::size_t>(n));
}

int IndexOf(Text s, Text needle, int from) {
    const int size = Size(s);
    // A negative from counts back from the end: -2 on a size of 6 becomes 4.
    if (from < 0) from = from + size < 0 ? 0 : from + size;
    // from == size is still searched here, so an empty needle is found at the end.
    if (from > size) return -1;
    const std::size_t at = s.find(needle, static_cast<std::size_t>(from));
    return at == Text::npos ? -1 : static_cast<int>(at);
}

int IndexOf(Text s, char c, int from) {
    const int size = Size(s);
    if (from < 0) from = from + size < 0 ? 0 : from + size;
    // For a single character, from == size has nothing left to search.
    if (from >= size) return -1;
    const void* at = std::memchr(s.data() + from, c, static_cast<std::size_t>(size - from));
    return at == nullptr ? -1 : static_cast<int>(static_cast<const char*>(at) - s.data());
}

int LastIndexOf(Text s, Text needle) {
    const std::size_t at = s.rfind(needle);
    return at == Text::npos ? -1 : static_cast<int>(at);
}

int LastIndexOf(Text s, char c) {
    const std::size_t at = s.rfind(c);
    return at == Text::npos ? -1 : static_cast<int>(at);
}

int Count(Text s, char c) {
    int n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

bool Contains(Text s, Text needle) { return s.find(needle) != Text::npos; }

bool Contains(Text s, char c) { return s.find(c) != Text::npos; }

bool StartsWith(Text s, Text prefix) { return s.substr(0, prefix.size()) == prefix; }

bool StartsWithNoCase(Text s, Text prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != Lower(prefix[i])) return false;
    return true;
}

Text Trimmed(Text s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && IsQtSpace(static_cast<unsigned char>(s[begin])))
        ++begin;
    while (end > begin && IsQtSpace(static_cast<unsigned char>(s[end - 1])))
        --end;
    return s.substr(begin, end - begin);
}

int ToInt(Text s, bool* ok) {
    if (ok != nullptr) *ok = false;
    s = Trimmed(s);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // An empty text or a lone sign is not a number.
    if (i == s.size()) return 0;
    long long value = 0;
    for (; i < s.size(); ++i) {
        if (!IsDigit(static_cast<unsigned char>(s[i]))) return 0;
        value = value * 10 + (s[i] - '0');
        // The loop stops once the value passes INT_MAX + 1, so the long long never overflows. The
        // bound lets "-2147483648" through.
        if (value > static_cast<long long>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    // After the sign is applied, positive 2147483648 is rejected here.
    if (value > INT_MAX || value < INT_MIN) return 0;
    if (ok != nullptr) *ok = true;
    return static_cast<int>(value);
}

std::string Decimal(long long n) { return std::to_string(n); }

bool IsQtSpace(unsigned char c) { return Classes().space[c]; }

bool IsQtWord(unsigned char c) { return Classes().word[c]; }

bool IsAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiWord(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace replay
