// Type-2 NTLM messages for the tests, written byte by byte as the server side would.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace webtest {

inline void Put16(std::string& b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t Le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

inline std::uint16_t Le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// A field of a message: its bytes, from the length and offset of its header.
inline std::string Field(const std::string& message, std::size_t header) {
    const std::size_t offset = Le32(message, header + 4);
    if (offset > message.size()) return std::string();
    return message.substr(offset, Le16(message, header));
}

// The low bytes of a UTF-16 text.
inline std::string Narrow(const std::string& wide) {
    std::string text;
    for (std::size_t i = 0; i < wide.size(); i += 2)
        text += wide[i];
    return text;
}

const unsigned char kChallenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A type-2 message naming the domain "SRV" (in UTF-16) after its 48-byte header.
inline std::string ChallengeMessage() {
    std::string m(48, '\0');
    std::memcpy(&m[0], "NTLMSSP", 8);
    Put32(m, 8, 2);
    Put16(m, 12, 6);
    Put16(m, 14, 6);
    Put32(m, 16, 48);
    Put32(m, 20, 0x00008201);
    std::memcpy(&m[24], kChallenge, 8);
    return m + std::string("S\0R\0V\0", 6);
}

} // namespace webtest
