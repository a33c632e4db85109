#include "adapter/dap/log_mask.h"

#include <algorithm>
#include <cstring>

namespace DAP {

namespace {

constexpr char kKey[] = "token";
constexpr int kKeyLength = sizeof(kKey) - 1;

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The string literal whose opening quote is at `quote`, if it decodes to the key: the index of
// its closing quote, else -1. Gives up at the first character that differs.
int KeyLiteralEnd(const char* text, int size, int quote) {
    int p = quote + 1;
    for (int matched = 0;; ++matched) {
        if (p >= size) return -1;
        unsigned code = static_cast<unsigned char>(text[p]);
        if (code == '"') return matched == kKeyLength ? p : -1;
        if (code == '\\') {
            if (p + 1 >= size) return -1;
            const char escape = text[p + 1];
            if (escape == 'u') {
                if (p + 6 > size) return -1;
                code = 0;
                for (int i = 2; i < 6; ++i) {
                    const int digit = HexDigit(text[p + i]);
                    if (digit < 0) return -1;
                    code = code * 16 + unsigned(digit);
                }
                p += 6;
            } else {
                // \b \f \n \r \t stand for control characters; Qt's parser reads any other
                // escaped character as itself ("t\oken" is the key "token").
                const bool control = std::strchr("bfnrt", escape) != nullptr && escape != '\0';
                code = control ? 0 : static_cast<unsigned char>(escape);
                p += 2;
            }
        } else {
            ++p;
        }
        if (matched >= kKeyLength || code != static_cast<unsigned char>(kKey[matched])) return -1;
    }
}

// The index of the closing quote of the string whose content begins at `at`, or `size`.
int StringEnd(const char* text, int size, int at) {
    while (at < size && text[at] != '"')
        at += text[at] == '\\' ? 2 : 1;
    return at < size ? at : size;
}

} // namespace

QByteArray MaskSecrets(const QByteArray& text) {
    // Any spelling of the key either holds it literally or holds a \u escape.
    if (!text.contains(kKey) && !text.contains("\\u")) return text;
    const char* data = text.constData();
    const int size = text.size();
    QByteArray out;
    int copied = 0;
    for (int quote = text.indexOf('"'); quote >= 0; quote = text.indexOf('"', quote + 1)) {
        const int keyEnd = KeyLiteralEnd(data, size, quote);
        if (keyEnd < 0) continue;
        int p = keyEnd + 1;
        while (p < size && IsJsonSpace(data[p]))
            ++p;
        if (p >= size || data[p] != ':') continue;
        ++p;
        while (p < size && IsJsonSpace(data[p]))
            ++p;
        if (p >= size || data[p] != '"') continue;
        const int valueStart = p + 1;
        const int valueEnd = StringEnd(data, size, valueStart);
        // A key found inside an earlier value masks only what that value left.
        if (valueEnd <= copied) continue;
        const int from = std::max(valueStart, copied);
        out.append(data + copied, from - copied);
        out.append(kMaskedSecret);
        copied = valueEnd;
    }
    if (copied == 0) return text;
    out.append(data + copied, size - copied);
    return out;
}

} // namespace DAP
