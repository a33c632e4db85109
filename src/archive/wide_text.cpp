#include "archive/wide_text.h"
#include "lib_base/strfunc.h"

std::wstring WideFromText(const char* text) {
    std::wstring wide;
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
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            byte = static_cast<char>(code);
        } else {
            for (unsigned b = 0x80; b < 0xA0; ++b) {
                const std::uint32_t mapped = Cp1252ToUnicode(static_cast<unsigned char>(b));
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

std::string ListedPath(const std::wstring& path) {
    std::string text = TextFromWide(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}
