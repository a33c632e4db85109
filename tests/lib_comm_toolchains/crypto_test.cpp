/*
 * Tests the Base64 helpers and the symmetric cipher SymmEncrypt/SymmDecrypt. Base64 is checked for
 * exact padded output without line breaks, for round trips over every byte value, and for empty
 * results on malformed or null text. The cipher is checked for its output size, for a fresh IV on
 * each call, for reading data sealed by hand with OpenSSL in the same IV-first layout, and for
 * returning -1 and logging its texts on each kind of broken input.
 */
#include "key_store_fixture.h"
#include "lib_comm_toolchains/crypto.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(char(i));
    return bytes;
}

TEST(Base64Test, EncodesWithoutLineBreaks) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.bytes;

    // Output is padded to whole groups of four: 100 bytes are 33 full groups plus one byte, so 34
    // groups and 136 characters, long enough that any line break would show.
    const std::string long100 = Base64Encode(std::string(100, 'x'));
    EXPECT_EQ(long100.size(), 136u);
    EXPECT_EQ(long100.find('\n'), std::string::npos);
}

TEST(Base64Test, DecodesWhatItEncodesAndNothingFromBadText) {
    for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"),
                                     AllByteValues(), std::string(5000, '\0')}) {
        const std::string decoded = Base64Decode(Base64Encode(bytes).c_str());
        EXPECT_EQ(decoded, bytes);
        EXPECT_EQ(decoded.c_str()[decoded.size()], '\0');
    }
    // Each bad text fails a different way: characters outside the alphabet, a group missing a
    // character with or without padding, a bad character among good ones, and padding followed by
    // more data. All give "" rather than a partial result, and so does a null pointer.
    for (const char* bad : {"@@@@", "Zm9", "Zg=", "Zm9v!A==", "Zg==Zg=="})
        EXPECT_EQ(Base64Decode(bad), "") << bad;
    EXPECT_EQ(Base64Decode(nullptr), "");
}

TEST(SymmCipherTest, OutputIsIvPlusPaddedBlocksAndDecryptsBack) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const struct {
        std::size_t plain;
        int out;
    } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {100, 128}, {214, 240}};
    for (const auto& c : cases) {
        const std::string plain(c.plain, 'p');
        Bytes out(c.plain + 32);
        const int n = SymmEncrypt(reinterpret_cast<const unsigned char*>(plain.data()), c.plain, k,
                                  key.size(), out.data());
        ASSERT_EQ(n, c.out) << c.plain;
        Bytes back(static_cast<std::size_t>(n));
        const int m = SymmDecrypt(out.data(), std::size_t(n), k, key.size(), back.data());
        ASSERT_EQ(m, int(c.plain));
        EXPECT_EQ(std::string(back.begin(), back.begin() + m), plain);
    }
}

// A one-byte key is accepted. Two seals of the same 13 bytes differ in both IV and cipher block,
// yet each decrypts back.
TEST(SymmCipherTest, EachEncryptionHasItsOwnIv) {
    const std::string key = "k";
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const Bytes plain = ToBytes("the same text");
    Bytes a(plain.size() + 32), b(plain.size() + 32);
    const int na = SymmEncrypt(plain.data(), plain.size(), k, 1, a.data());
    const int nb = SymmEncrypt(plain.data(), plain.size(), k, 1, b.data());
    ASSERT_EQ(na, 32);
    ASSERT_EQ(nb, 32);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
    EXPECT_NE(Bytes(a.begin() + 16, a.begin() + 32), Bytes(b.begin() + 16, b.begin() + 32));
    for (Bytes* sealed : {&a, &b}) {
        Bytes back(32);
        ASSERT_EQ(SymmDecrypt(sealed->data(), 32, k, 1, back.data()), int(plain.size()));
        EXPECT_EQ(Bytes(back.begin(), back.begin() + long(plain.size())), plain);
    }
}

// The layout written by hand with OpenSSL: [IV][AES-256-CBC under SHA-256(key)].
Bytes SealByHand(const std::string& key, const std::string& plain) {
    // The IV is the fixed run 0, 7, 14 and so on, so the result is repeatable, and the key is
    // hashed with SHA-256 into the 32 bytes AES-256 needs. The buffer leaves room for a full
    // padding block and is cut to what the cipher wrote.
    unsigned char aesKey[32];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), aesKey);
    Bytes out(16 + plain.size() + 16);
    for (int i = 0; i < 16; ++i)
        out[std::size_t(i)] = static_cast<unsigned char>(i * 7);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, aesKey, out.data());
    EVP_EncryptUpdate(ctx, out.data() + 16, &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + 16 + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(std::size_t(16 + n + last));
    return out;
}

TEST(SymmCipherTest, ReadsTheLayoutOthersWrite) {
    const Bytes sealed = SealByHand("right", "a password");
    Bytes back(sealed.size());
    // Ten plain bytes seal to 16 + 16 = 32 bytes, and SymmDecrypt returns the 10 it recovered.
    const int n = SymmDecrypt(sealed.data(), sealed.size(),
                              reinterpret_cast<const unsigned char*>("right"), 5, back.data());
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::string(back.begin(), back.begin() + n), "a password");
}

TEST(SymmCipherTest, FailuresGiveMinusOneAndTheirText) {
    const Bytes sealed = SealByHand("right", "a password");
    // Input shorter than a whole IV, empty included, fails in the update step. Anything from 16
    // bytes up reaches the final step, where a wrong key or a missing, partial or cut last block
    // makes it fail.
    const struct {
        const char* what;
        Bytes input;
        std::string key;
        const char* text;
    } cases[] = {
        {"wrong key", sealed, "wrong", "Could not decrypt final."},
        {"no whole IV", Bytes(sealed.begin(), sealed.begin() + 15), "right",
         "Could not decrypt update."},
        {"IV only", Bytes(sealed.begin(), sealed.begin() + 16), "right",
         "Could not decrypt final."},
        {"IV and one byte", Bytes(sealed.begin(), sealed.begin() + 17), "right",
         "Could not decrypt final."},
        {"cut last block", Bytes(sealed.begin(), sealed.end() - 1), "right",
         "Could not decrypt final."},
        {"empty", Bytes(), "right", "Could not decrypt update."},
    };
    for (const auto& c : cases) {
        sectest::LogCapture log;
        // Exactly as large as the input, so that any read or write past it shows under ASan.
        std::vector<unsigned char> input(c.input);
        Bytes out(c.input.size());
        EXPECT_EQ(SymmDecrypt(input.data(), input.size(),
                              reinterpret_cast<const unsigned char*>(c.key.data()), c.key.size(),
                              out.data()),
                  -1)
            << c.what;
        EXPECT_TRUE(log.Has(c.text)) << c.what << "\n" << log.Text();
        // Besides its specific text, every failure also logs the general cipher error line.
        EXPECT_TRUE(log.Has("Unexpected cipher error (")) << c.what;
    }
}

} // namespace
