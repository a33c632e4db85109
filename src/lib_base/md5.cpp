/*
 * Computes MD5 digests incrementally: update feeds bytes, buffering a partial 64-byte block and
 * passing each full block to Transform, and finalize pads the message and appends its bit length.
 * Once finalize has run, update and finalize do nothing, and digest and hexdigest produce output
 * only after it.
 */
#include "lib_base/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// n is always between 4 and 23 here, so neither shift is by 32.
inline std::uint32_t Rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & z) | (y & ~z);
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

// Per-step shift amounts and additive constants of RFC 1321 (T[i] = floor(2^32 * |sin(i+1)|)).
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Writes each word least significant byte first, the order MD5 uses for its length and digest.
void EncodeLE(unsigned char* out, const std::uint32_t* in, int words) {
    for (int i = 0; i < words; ++i) {
        out[4 * i] = static_cast<unsigned char>(in[i]);
        out[4 * i + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[4 * i + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[4 * i + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

} // namespace

MD5::MD5()
    : state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}, count_{0, 0}, buffer_{}, digest_{},
      finalized_(false) {}

void MD5::Transform(const unsigned char block[64]) {
    std::uint32_t x[16];
    // The block is read as sixteen little-endian words whatever the host's byte order.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<std::uint32_t>(block[4 * i]) |
               (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int k;
        // Each sixteen-step round has its own function and word order; step 17, in round two, uses
        // word (5*17+1)%16 = 6.
        switch (i / 16) {
        case 0:
            f = F(b, c, d);
            k = i;
            break;
        case 1:
            f = G(b, c, d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = H(b, c, d);
            k = (3 * i + 5) % 16;
            break;
        default:
            f = I(b, c, d);
            k = (7 * i) % 16;
            break;
        }
        const std::uint32_t next = b + Rotl(a + f + x[k] + kT[i], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void MD5::update(const char* data, std::uint32_t length) {
    if (finalized_ || length == 0) return;
    const auto* input = reinterpret_cast<const unsigned char*>(data);
    // count_ holds the total bit length as a 64-bit number split into low and high words; bits 3
    // to 8 of the low word give the bytes already buffered, e.g. 100 bytes so far is 800 bits,
    // index 36.
    std::uint32_t index = (count_[0] >> 3) & 0x3F;
    const std::uint32_t bits = length << 3;
    count_[0] += bits;
    // A wrap of the low word carries into the high one, and length >> 29 adds the bits that length
    // << 3 shifted out.
    if (count_[0] < bits) ++count_[1];
    count_[1] += length >> 29;

    const std::uint32_t room = 64 - index;
    std::uint32_t i = 0;
    // Example: with 36 bytes buffered and 100 new, 28 fill the buffer, the loop hashes bytes 28 to
    // 91 straight from the input, and the last 8 are buffered at index 0.
    if (length >= room) {
        std::memcpy(buffer_ + index, input, room);
        Transform(buffer_);
        for (i = room; i + 63 < length; i += 64)
            Transform(input + i);
        index = 0;
    }
    std::memcpy(buffer_ + index, input + i, length - i);
}

void MD5::finalize() {
    if (finalized_) return;
    unsigned char bits[8];
    // The length is taken before padding, since the two update calls below advance count_.
    EncodeLE(bits, count_, 2);
    const std::uint32_t index = (count_[0] >> 3) & 0x3F;
    // Padding stops 8 bytes short of a block boundary: index 36 pads 20 bytes and index 60 pads
    // 60, so the length fills the last 8.
    const std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    static const unsigned char kPadding[64] = {0x80};
    update(reinterpret_cast<const char*>(kPadding), padLength);
    update(reinterpret_cast<const char*>(bits), 8);
    EncodeLE(digest_, state_, 4);
    std::memset(buffer_, 0, sizeof buffer_);
    finalized_ = true;
}

void MD5::digest(unsigned char out[16]) const {
    if (finalized_) std::memcpy(out, digest_, sizeof digest_);
}

int MD5::hexdigest(char* out) const {
    if (!finalized_) return 0;
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", digest_[i]);
    out[32] = '\0';
    return 32;
}

bool MD5Hex(const char* data, int length, char* out) {
    MD5 md5;
    md5.update(data, static_cast<std::uint32_t>(length));
    md5.finalize();
    md5.hexdigest(out);
    return true;
}
