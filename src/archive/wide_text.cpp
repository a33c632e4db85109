/*
 * Converts text both ways between code page 1252 bytes and wide strings, and renders a wide path
 * either for writing (with '/' between folders) or for quoting (in UTF-8). WideFromText maps each
 * byte through Cp1252ToUnicode and keeps the byte's own value when that returns 0. TextFromWide
 * inverts that mapping, so a byte string goes to wide and back unchanged. WrittenPath builds on
 * TextFromWide, while ListedName encodes the wide characters to UTF-8 on its own.
 */
#include "archive/wide_text.h"
#include "lib_base/strfunc.h"

std::wstring WideFromText(const char* text) {
    std::wstring wide;
    // A null text gives an empty string, and reading stops at the first NUL.
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        const std::uint32_t code = Cp1252ToUnicode(byte);
        wide += static_cast<wchar_t>(code != 0 ? code : byte);
    }
    return wide;
}

std::string TextFromWide(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        char byte = '?';
        // Codes below 0x80 and from 0xA0 to 0xFF are the same byte in code page 1252, so only the
        // other codes need the search below.
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            byte = static_cast<char>(code);
        } else {
            for (unsigned b = 0x80; b < 0xA0; ++b) {
                const std::uint32_t mapped = Cp1252ToUnicode(static_cast<unsigned char>(b));
                // The second test matches a byte Cp1252ToUnicode leaves unassigned (returns 0),
                // which WideFromText kept as its own value, so that byte comes back as itself.
                if (mapped == code || (mapped == 0 && code == b)) {
                    byte = static_cast<char>(b);
                    break;
                }
            }
        }
        narrow += byte;
    }
    return narrow;
}

std::string WrittenPath(const std::wstring& path) {
    std::string text = TextFromWide(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::string ListedName(const std::wstring& listed) {
    std::string text;
    for (const wchar_t c : listed) {
        auto code = static_cast<std::uint32_t>(c);
        // Values above the Unicode range, possible where wchar_t is 32 bits, become U+FFFD.
        if (code > 0x10FFFF) code = 0xFFFD;
        // A lone surrogate keeps its own (ill-formed) bytes, which words show as escapes.
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // The four-byte form, for code points from 0x10000 to 0x10FFFF: U+1F600 gives F0 9F 98
            // 80.
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}
