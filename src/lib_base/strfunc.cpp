/*
 * Implements the plain C string helpers: every token scan goes through FindToken, which counts
 * tokens from the start of the text on each call, and the trimming helpers edit the caller's
 * buffer in place. ExcodeUtf8 first counts the bytes of 0x80 and up to size its output, then
 * converts each byte through Cp1252ToUnicode, giving up on the first unassigned one.
 */
#include "lib_base/strfunc.h"

#include "lib_base/console.h"
#include "lib_base/errors.h"
#include "lib_base/stringz.h"
#include "lib_base/tr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Start and length of token number index, or false when there is none.
bool FindToken(const char* text, const char* separators, int index, const char** start,
               int* length) {
    if (index < 0) return false;
    int count = 0;
    const char* p = text;
    for (;;) {
        while (*p != '\0' && std::strchr(separators, *p) != nullptr)
            ++p;
        // Example: ",,a,,bc," with separator "," and index 1 skips ",,", passes "a" as token 0,
        // skips ",," again and returns "bc" with length 2.
        if (*p == '\0') return false;
        const char* begin = p;
        while (*p != '\0' && std::strchr(separators, *p) == nullptr)
            ++p;
        if (count == index) {
            *start = begin;
            *length = static_cast<int>(p - begin);
            return true;
        }
        ++count;
    }
}

// Code points of 0x80..0x9F; 0xA0..0xFF map to themselves.
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

void StrTrimCRLF(char* text) {
    if (text == nullptr) return;
    const std::size_t n = std::strlen(text);
    // Both tests use the original length, so "x\r\n" loses both of its last two characters, while
    // "x\n" loses only its last.
    if (n >= 1 && IsLineEnd(text[n - 1])) text[n - 1] = '\0';
    if (n >= 2 && IsLineEnd(text[n - 2])) text[n - 2] = '\0';
}

bool StrEndsWithCRLF(const char* text) {
    if (text == nullptr || text[0] == '\0') return false;
    return IsLineEnd(text[std::strlen(text) - 1]);
}

void StrTrimBlanks(char* text) {
    if (text == nullptr) return;
    std::size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    std::size_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    // Moves the rest down together with its terminator; an all-blank text is emptied by the first
    // loop, leaving lead at 0.
    if (lead > 0) std::memmove(text, text + lead, n - lead + 1);
}

int StrGetToken(const char* text, const char* separators, int index, char* out, int out_size) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    if (text == nullptr || separators == nullptr || out == nullptr) return 1;
    const char* start = nullptr;
    int length = 0;
    // A token longer than out_size - 1 is not truncated: it counts as a failure and out stays
    // empty.
    if (!FindToken(text, separators, index, &start, &length) || length > out_size - 1) return 1;
    std::memcpy(out, start, static_cast<std::size_t>(length));
    out[length] = '\0';
    return 0;
}

int StrGetTokenInt(const char* text, const char* separators, int index, int* value) {
    char token[60];
    if (StrGetToken(text, separators, index, token, sizeof token) != 0) return 1;
    if (value != nullptr) *value = std::atoi(token);
    return 0;
}

int StrJoinTokens(const char* text, const char* separators, int first, char* out, int out_size) {
    if (out == nullptr || out_size <= 0) return 1;
    out[0] = '\0';
    // Each token may be up to out_size - 1 characters, but so may the whole result: the total
    // is bounded, and the token that would overflow it is cut. The scan still runs to its end,
    // which decides the result.
    int used = 0;
    int index = first;
    char* token = new char[static_cast<std::size_t>(out_size)];
    // A token too long for out_size ends the scan just as a missing one does. Example: "cmd a b"
    // with " " and first 1 adds "a" with no blank (index 1), then " b", giving "a b", and stops at
    // index 3, returning 0.
    while (StrGetToken(text, separators, index, token, out_size) == 0) {
        const int room = out_size - 1 - used;
        const int blank = index > 1 ? 1 : 0;
        const int length = static_cast<int>(std::strlen(token));
        // When room runs out, take shrinks to room; if that leaves only the blank, just the blank
        // is written, and at 0 nothing is.
        const int take = blank + length <= room ? blank + length : room;
        if (blank == 1 && take > 0) out[used] = ' ';
        if (take > blank)
            std::memcpy(out + used + blank, token, static_cast<std::size_t>(take - blank));
        used += take;
        out[used] = '\0';
        ++index;
    }
    delete[] token;
    return index < 2 ? 1 : 0;
}

int StrCountTokens(const char* text, const char* separators) {
    if (text == nullptr || separators == nullptr) return 0;
    int count = 0;
    const char* start = nullptr;
    int length = 0;
    // Each FindToken call rescans from the start, so counting n tokens walks the text n + 1 times.
    while (FindToken(text, separators, count, &start, &length))
        ++count;
    return count;
}

int StrAddPathSeparator(char* path, int buffer_size) {
    if (path == nullptr) return 0;
    const int length = static_cast<int>(std::strlen(path));
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    if (slash == nullptr && backslash == nullptr) return length;
    const char* last =
        (backslash != nullptr && (slash == nullptr || backslash > slash)) ? backslash : slash;
    // Nothing is appended when the path already ends in its separator, when a dot follows it, or
    // unless length is below buffer_size - 2: "C:\dir" in a 16-byte buffer becomes "C:\dir\" and
    // returns 7, while "a/b.txt" comes back unchanged as 7.
    if (last == path + length - 1 || std::strchr(last, '.') != nullptr || length >= buffer_size - 2)
        return length;
    path[length] = *last;
    path[length + 1] = '\0';
    return length + 1;
}

int StrStripAccents(char* text) {
    if (text == nullptr) return 0;
    // Works byte by byte, replacing each listed byte in place; the return is always 0.
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) {
        switch (*p) {
        case 0xC3:
            *p = 'A';
            break;
        case 0xC7:
            *p = 'C';
            break;
        case 0xCD:
            *p = 'I';
            break;
        case 0xE3:
            *p = 'a';
            break;
        case 0xE7:
            *p = 'c';
            break;
        case 0xED:
            *p = 'i';
            break;
        default:
            break;
        }
    }
    return 0;
}

std::uint32_t Cp1252ToUnicode(unsigned char byte) {
    // Only bytes 0x80 to 0x9F go through the table; every other byte is its own code point.
    if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
    return byte;
}

char* ExcodeUtf8(const char* text, std::int16_t* status) {
    std::size_t n = 0;
    std::size_t high = 0;
    if (text != nullptr)
        for (const char* p = text; *p != '\0'; ++p, ++n)
            if (static_cast<unsigned char>(*p) >= 0x80) ++high;
    if (high == 0) {
        if (status != nullptr) *status = 0;
        return nullptr;
    }
    // Each byte of 0x80 and up grows to at most three UTF-8 bytes, since every code point produced
    // here is below 0x10000, hence two extra bytes per such byte.
    char* out = new char[n + 2 * high + 1];
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const std::uint32_t code = Cp1252ToUnicode(byte);
        // A 0 code can only come from the table, as the loop stops before the terminator; the
        // partial output is freed.
        if (code == 0) {
            char line[128];
            std::snprintf(line, sizeof line,
                          TrLocal("*** Warning - ASCII %d - Invalid conversion from cp1252 to "
                                  "utf-8")
                              .constData(),
                          byte);
            ConsolePrintf("%s\n", line);
            ConsolePrintf(
                "%s\n",
                TrLocal("*** Warning - Invalid conversion from cp1252 to utf-8").constData());
            if (status != nullptr) *status = -1;
            delete[] out;
            return nullptr;
        }
        if (code < 0x80) {
            out[o++] = static_cast<char>(code);
        } else if (code < 0x800) {
            // Two-byte form for codes below 0x800: the byte 0xE9 gives 0xC3 then 0xA9.
            out[o++] = static_cast<char>(0xC0 | (code >> 6));
            out[o++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out[o++] = static_cast<char>(0xE0 | (code >> 12));
            out[o++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    out[o] = '\0';
    if (status != nullptr) *status = 1;
    // The size limit is checked only after the whole conversion, and out is freed before the
    // throw.
    if (o + 1 > static_cast<std::size_t>(MAX_STRING_SIZE)) {
        delete[] out;
        AssertThrowTr("lib_base/strfunc", 573,
                      "String size overflow - ExcodeUtf8 - in conversion from cp1252 to utf-8!");
    }
    return out;
}
