/*
 * Checks the MD5 class and MD5Hex against the RFC 1321 test strings, with OpenSSL's EVP digest as
 * a reference. Inputs are also fed in two update calls split near block boundaries. The state
 * rules are pinned too: no digest is produced before finalize, and input after finalize changes
 * nothing.
 */
#include "lib_base/md5.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

// The buffer is filled with 'x' first, so the string comes out as 32 hex characters only if
// hexdigest writes the terminating zero itself. The call must also return 32.
std::string Hex(MD5& md5) {
    char out[33];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(32, md5.hexdigest(out));
    return std::string(out);
}

// Formats OpenSSL's raw digest as lowercase hex, two characters per byte; for MD5 n is 16, giving
// 32 characters.
std::string OpenSslMd5Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr));
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

TEST(MD5Test, Rfc1321Suite) {
    const struct {
        const char* input;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.digest, OpenSslMd5Hex(c.input)); // the oracle agrees with the RFC
        char out[33];
        EXPECT_TRUE(MD5Hex(c.input, static_cast<int>(std::strlen(c.input)), out));
        EXPECT_STREQ(c.digest, out);
    }
}

TEST(MD5Test, SplitUpdatesMatchOpenSslAcrossBlockBoundaries) {
    std::mt19937 rng(99);
    // MD5 padding needs 9 bytes after the data within a 64-byte block, so lengths of 55, 56, 63,
    // 64 and 119/120 cover the points where an extra block is needed. The splits include an empty
    // first update and a one-byte second one.
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
        std::string data(length, '\0');
        for (auto& ch : data)
            ch = static_cast<char>(rng());
        for (std::size_t split : {std::size_t{0}, std::size_t{1}, length / 3, length - 1}) {
            SCOPED_TRACE(std::to_string(length) + "/" + std::to_string(split));
            MD5 md5;
            md5.update(data.data(), static_cast<std::uint32_t>(split));
            md5.update(data.data() + split, static_cast<std::uint32_t>(length - split));
            md5.finalize();
            EXPECT_EQ(OpenSslMd5Hex(data), Hex(md5));
        }
    }
}

// Before finalize, hexdigest returns 0 and writes nothing, and digest leaves the raw bytes
// untouched. A second finalize, with "more" supplied in between, still yields the digest of "abc".
TEST(MD5Test, NothingBeforeFinalizeAndFinalDigestIgnoresFurtherInput) {
    MD5 md5;
    md5.update("abc", 3);
    char out[33] = "untouched";
    EXPECT_EQ(0, md5.hexdigest(out));
    EXPECT_STREQ("untouched", out);
    unsigned char raw[16];
    std::memset(raw, 0xAA, sizeof raw);
    md5.digest(raw);
    EXPECT_EQ(std::vector<unsigned char>(16, 0xAA), std::vector<unsigned char>(raw, raw + 16));

    md5.finalize();
    md5.update("more", 4);
    md5.finalize();
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(md5));
    // The raw bytes match the hex form: the first is 0x90 and the last 0x72.
    md5.digest(raw);
    EXPECT_EQ(0x90, raw[0]);
    EXPECT_EQ(0x72, raw[15]);
}

} // namespace
