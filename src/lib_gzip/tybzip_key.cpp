/*
 * Turns the key setting into seven bytes, one per pair of hexadecimal digits, and falls back to
 * the built-in key when the setting is absent or is not exactly 14 hexadecimal digits.
 */
#include "lib_gzip/tybzip_key.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <string>

namespace ybzip {

namespace {

constexpr ScrambleKeyBytes kDefaultKey = {0x59, 0x42, 0x5A, 0x9C, 0x3E, 0xD1, 0x27};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

ScrambleKeyBytes ScrambleKey() {
    const auto setting = platform::Setting(kKeySetting);
    if (!setting) return kDefaultKey;
    const std::string& text = *setting;
    ScrambleKeyBytes key{};
    bool valid = text.size() == 2 * key.size();
    for (std::size_t i = 0; valid && i < key.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        // The high digit comes first, so "0A" gives 0*16+10 = 10; a bad pair ends the loop, and
        // the partly filled key is dropped.
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (valid) return key;
    LOG_F(WARNING, "%s must hold 14 hexadecimal digits; the default key is used", kKeySetting);
    return kDefaultKey;
}

} // namespace ybzip
