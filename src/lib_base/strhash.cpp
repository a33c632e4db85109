/*
 * Implements the ELF and MurmurHash3 string hashes, each in a plain and a case-insensitive form,
 * over either a terminated text or a pointer with a byte count. The ELF text overloads stop at the
 * terminator, while the Murmur ones take the strlen and call the counted form; a null text hashes
 * as 0 for ELF and as an empty input for Murmur. The case-insensitive forms fold differently: ELF
 * shifts every byte below 'a' by 32, Murmur uppercases only a..z.
 */
#include "lib_base/strhash.h"

#include <cstring>

namespace {

// One step of the ELF hash; c is the byte already widened as a signed value.
inline std::uint32_t ElfStep(std::uint32_t h, std::int32_t c) {
    // After a byte is shifted in, any bits in the top nibble are xored into bits 4..7 and then
    // cleared, so h always stays below 0x10000000.
    h = (h << 4) + static_cast<std::uint32_t>(c);
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    return h & ~g;
}

// The byte 0xE9 becomes -23, which enters ElfStep as 0xFFFFFFE9 and wraps the addition.
inline std::int32_t Signed(char c) {
    return static_cast<signed char>(c);
}

// Letters A..Z hash like a..z; everything else below 'a' (bytes 0x80.. included, being
// negative) is shifted by the same 32.
inline std::int32_t FoldNoCase(char c) {
    std::int32_t v = Signed(c);
    // 'A' (0x41) becomes 0x61 like 'a', but so does every other byte below 'a': '@' becomes '`'
    // and '0' becomes 'P'.
    return v < 0x61 ? v + 32 : v;
}

inline std::uint32_t Rotl(std::uint32_t x, int r) {
    // Only called with 13 and 15, so neither shift is ever by 32.
    return (x << r) | (x >> (32 - r));
}

constexpr std::uint32_t kC1 = 0xCC9E2D51u;
constexpr std::uint32_t kC2 = 0x1B873593u;

inline std::uint32_t MixBlock(std::uint32_t h, std::uint32_t k) {
    k *= kC1;
    k = Rotl(k, 15);
    k *= kC2;
    h ^= k;
    h = Rotl(h, 13);
    return h * 5 + 0xE6546B64u;
}

inline std::uint32_t MixTail(std::uint32_t h, std::uint32_t k) {
    k *= kC1;
    k = Rotl(k, 15);
    k *= kC2;
    return h ^ k;
}

inline unsigned char Upper(unsigned char b) {
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b & ~0x20) : b;
}

} // namespace

std::uint32_t ElfHash(const char* text) {
    std::uint32_t h = 0;
    if (text == nullptr) return h;
    for (; *text != '\0'; ++text)
        h = ElfStep(h, Signed(*text));
    return h;
}

std::uint32_t ElfHash(const char* data, std::int64_t length) {
    std::uint32_t h = 0;
    if (data == nullptr) return h;
    for (std::int64_t i = 0; i < length; ++i)
        h = ElfStep(h, Signed(data[i]));
    return h;
}

std::uint32_t ElfHashNoCase(const char* text) {
    std::uint32_t h = 0;
    if (text == nullptr) return h;
    for (; *text != '\0'; ++text)
        h = ElfStep(h, FoldNoCase(*text));
    return h;
}

std::uint32_t ElfHashNoCase(const char* data, std::int64_t length) {
    std::uint32_t h = 0;
    if (data == nullptr) return h;
    for (std::int64_t i = 0; i < length; ++i)
        h = ElfStep(h, FoldNoCase(data[i]));
    return h;
}

namespace strhash_detail {

std::uint32_t Murmur3Fmix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

std::uint32_t Murmur3(const void* data, std::int64_t length, std::uint32_t seed) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::int32_t len = static_cast<std::int32_t>(length);
    const std::int32_t blocks = len / 4;
    std::uint32_t h = seed;
    for (std::int32_t i = 0; i < blocks; ++i) {
        const unsigned char* b = bytes + 4 * i;
        // Blocks are assembled little-endian byte by byte, so the hash is the same on any host
        // byte order and for unaligned data.
        const std::uint32_t k =
            static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        h = MixBlock(h, k);
    }
    // The 0 to 3 leftover bytes form one last word, mixed without the rotate and add step that
    // blocks get.
    const unsigned char* tail = bytes + 4 * (blocks > 0 ? blocks : 0);
    std::uint32_t k = 0;
    switch (len & 3) {
    case 3:
        k ^= static_cast<std::uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<std::uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        h = MixTail(h, k);
    }
    // The length, taken as 32 bits, is mixed in before the final avalanche.
    h ^= static_cast<std::uint32_t>(len);
    return Murmur3Fmix(h);
}

} // namespace strhash_detail

std::uint32_t MurmurHash3(const void* data, std::int64_t length) {
    return strhash_detail::Murmur3(data, length, strhash_detail::kMurmurSeed);
}

std::uint32_t MurmurHash3(const char* text) {
    return MurmurHash3(text, text == nullptr ? 0 : static_cast<std::int64_t>(std::strlen(text)));
}

std::uint32_t MurmurHash3NoCase(const void* data, std::int64_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::int32_t len = static_cast<std::int32_t>(length);
    const std::int32_t blocks = len / 4;
    std::uint32_t h = strhash_detail::kMurmurSeed;
    for (std::int32_t i = 0; i < blocks; ++i) {
        const unsigned char* b = bytes + 4 * i;
        // Only a..z are changed, to A..Z, before mixing; every other byte passes unchanged.
        const std::uint32_t k = static_cast<std::uint32_t>(Upper(b[0])) |
                                (static_cast<std::uint32_t>(Upper(b[1])) << 8) |
                                (static_cast<std::uint32_t>(Upper(b[2])) << 16) |
                                (static_cast<std::uint32_t>(Upper(b[3])) << 24);
        h = MixBlock(h, k);
    }
    const unsigned char* tail = bytes + 4 * (blocks > 0 ? blocks : 0);
    // Unlike the plain form, the tail enters sign-extended: a byte of 0x80 or above sets the
    // high bits of the word.
    auto sext = [](unsigned char b) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(b)));
    };
    std::uint32_t k = 0;
    switch (len & 3) {
    case 3:
        // Example: a single tail byte 0xE9 gives k = 0xFFFFFFE9 here but 0x000000E9 in
        // MurmurHash3.
        k ^= sext(Upper(tail[2])) << 16;
        [[fallthrough]];
    case 2:
        k ^= sext(Upper(tail[1])) << 8;
        [[fallthrough]];
    case 1:
        k ^= sext(Upper(tail[0]));
        h = MixTail(h, k);
    }
    h ^= static_cast<std::uint32_t>(len);
    return strhash_detail::Murmur3Fmix(h);
}

std::uint32_t MurmurHash3NoCase(const char* text) {
    return MurmurHash3NoCase(text,
                             text == nullptr ? 0 : static_cast<std::int64_t>(std::strlen(text)));
}
