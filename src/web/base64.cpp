/*
 * Implements the table-driven Base64 coder over the standard alphabet. Encode packs each run of up
 * to three bytes into a 24-bit group and writes four alphabet characters, padding a short last
 * group with "=". Decode takes the text four characters at a time, turns each character into six
 * bits through Value, and writes up to three bytes per group. IsValid and DecodedLength check and
 * size canonical text before a strict decode.
 */
#include "web/base64.h"

#include <cstring>

namespace {

constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

tBase64::tBase64() : alphabet_(kAlphabet) {}

int tBase64::Value(char c) const {
    // strchr also finds the terminating NUL, which would give index 64, so NUL is turned away
    // first; any character outside the alphabet, "=" included, gives -1.
    const char* at = c != '\0' ? std::strchr(alphabet_, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - alphabet_) : -1;
}

tString tBase64::Encode(const unsigned char* bytes, int length) const {
    tString out;
    if (bytes == nullptr || length <= 0) return out;
    // Four characters for each started group of three, plus one: 4 bytes need 2 groups, so 9.
    out.Reserve(((length + 2) / 3) * 4 + 1);
    for (int i = 0; i < length; i += 3) {
        const int left = length - i;
        // Bytes past the end are never read. With one byte left, "M" (0x4D) makes the group
        // 0x4D0000, whose top six-bit values are 19 and 16, giving "TQ==".
        const unsigned group = (unsigned(bytes[i]) << 16) |
                               (left > 1 ? unsigned(bytes[i + 1]) << 8 : 0u) |
                               (left > 2 ? unsigned(bytes[i + 2]) : 0u);
        out.AppendChar(alphabet_[(group >> 18) & 63]);
        out.AppendChar(alphabet_[(group >> 12) & 63]);
        out.AppendChar(left > 1 ? alphabet_[(group >> 6) & 63] : '=');
        out.AppendChar(left > 2 ? alphabet_[group & 63] : '=');
    }
    return out;
}

tString tBase64::EncodeString(const tString& bytes) const {
    return Encode(reinterpret_cast<const unsigned char*>(bytes.c_str()), bytes.Length());
}

int tBase64::Decode(const char* text, unsigned char* out, int capacity) const {
    if (text == nullptr || out == nullptr) return -1;
    const std::size_t n = std::strlen(text);
    // Every group of up to four characters gives at most three bytes; the NUL needs one more.
    if (static_cast<long long>((n + 3) / 4) * 3 + 1 > capacity) return -1;
    int count = 0;
    for (std::size_t i = 0; i < n; i += 4) {
        unsigned group = 0;
        int bytes = 3;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = i + k < n ? text[i + k] : '=';
            // "=" in the third place keeps one byte, and "=" in the fourth place alone keeps two.
            // Text that ends mid-group is read as padded, so "TQ" gives the single byte "M".
            if (c == '=') {
                if (k == 2) bytes = 1;
                if (k == 3 && bytes == 3) bytes = 2;
            }
            const int v = Value(c);
            group = (group << 6) | unsigned(v < 0 ? 0 : v);
        }
        out[count++] = static_cast<unsigned char>(group >> 16);
        if (bytes > 1) out[count++] = static_cast<unsigned char>(group >> 8);
        if (bytes > 2) out[count++] = static_cast<unsigned char>(group);
    }
    out[count] = 0;
    return count;
}

tString tBase64::DecodeString(const tString& text, bool skipLineBreaks) const {
    tString source;
    if (skipLineBreaks) {
        for (int i = 0; i < text.Length(); ++i) {
            const char c = text.c_str()[i];
            if (c != '\r' && c != '\n') source.AppendChar(c);
        }
    } else {
        source = text;
    }
    // capacity is exactly the bound Decode checks, so that check passes here.
    const int capacity = (source.Length() + 3) / 4 * 3 + 1;
    tString out(capacity + 1);
    const int count =
        Decode(source.c_str(), reinterpret_cast<unsigned char*>(out.Ref()->Chars()), capacity);
    out.Resize(count < 0 ? 0 : count);
    return out;
}

bool tBase64::IsValid(const char* text) const {
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);
    if (n % 4 != 0) return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '=') {
            ++padding;
            continue;
        }
        // A character after padding, or one outside the alphabet.
        if (padding != 0 || Value(text[i]) < 0) return false;
    }
    // Every "=" is counted and any character after the first one is refused, so padding can only
    // trail. An empty text passes.
    return padding <= 2;
}

int tBase64::DecodedLength(const char* text) {
    if (text == nullptr) return 0;
    const std::size_t n = std::strlen(text);
    std::size_t padding = 0;
    // At most two trailing "=" are counted: "TQ==" gives 4 / 4 * 3 - 2 = 1.
    while (padding < 2 && padding < n && text[n - 1 - padding] == '=')
        ++padding;
    return static_cast<int>(n / 4 * 3 - padding);
}
