/*
 * Escapes text for printing. PlainText steps through the input one UTF-8 sequence at a time. It
 * escapes each byte that starts no well-formed sequence, and each control, C1, separator or
 * reordering code point, and copies everything else as it stands. PlainLineV formats first, then
 * passes the result through PlainText.
 */
#include "platform/plain_text.h"

#include "platform/format.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void Hex(std::string* text, const char* form, unsigned value) {
    char escape[16];
    std::snprintf(escape, sizeof escape, form, value);
    *text += escape;
}

// The code point of a well-formed sequence of length bytes.
unsigned CodePoint(const unsigned char* p, int length) {
    if (length == 1) return p[0];
    // The lead byte keeps its payload bits by masking with 0x7F >> length: for length 3, 0x7F >> 3
    // = 0x0F keeps the four x bits of 1110xxxx.
    unsigned code = p[0] & (0x7F >> length);
    for (int i = 1; i < length; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    return code;
}

// Marks with no glyph of their own that change the order in which the text around them is
// displayed: the Arabic letter mark, the left-to-right and right-to-left marks, the embeddings
// and overrides, and the isolates.
bool ReordersText(unsigned code) {
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

int Utf8SequenceLength(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    if (c < 0xC2 || c > 0xF4) return 0;
    const int length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (left < static_cast<std::size_t>(length)) return 0;
    for (int i = 1; i < length; ++i)
        if (!Continuation(p[i])) return 0;
    // These second-byte bounds refuse overlong forms after E0 and F0, surrogates (ED A0 and up)
    // and code points past U+10FFFF (F4 90 and up).
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0) || (c == 0xF0 && p[1] < 0x90) ||
        (c == 0xF4 && p[1] >= 0x90))
        return 0;
    return length;
}

std::string PlainText(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string text;
    text.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const int length = Utf8SequenceLength(p + i, n - i);
        // An invalid lead byte is escaped alone and the scan resumes at the next byte, so the
        // continuation bytes of a cut-off sequence are each escaped as \xNN too.
        if (length == 0) {
            Hex(&text, "\\x%02x", p[i]);
            ++i;
            continue;
        }
        const unsigned code = CodePoint(p + i, length);
        if (code == '\t') {
            text += "\\t";
        } else if (code == '\n') {
            text += "\\n";
        } else if (code == '\r') {
            text += "\\r";
        } else if (code < 0x20 || code == 0x7F) {
            Hex(&text, "\\x%02x", code);
        } else if ((code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029 ||
                   ReordersText(code)) {
            Hex(&text, "\\u%04x", code);
        } else {
            text.append(bytes.data() + i, static_cast<std::size_t>(length));
        }
        i += static_cast<std::size_t>(length);
    }
    return text;
}

std::optional<std::string> PlainLineV(const char* format, va_list args) {
    std::optional<std::string> text = FormatV(format, args);
    if (!text) return text;
    const std::size_t length = std::strlen(format);
    // Only a line feed that ends the format is dropped: with "%s\n" and a name ending in a line
    // feed, the format's one goes and the name's is shown as \n.
    if (length > 0 && format[length - 1] == '\n' && !text->empty() && text->back() == '\n')
        text->pop_back();
    return PlainText(*text);
}

} // namespace platform
