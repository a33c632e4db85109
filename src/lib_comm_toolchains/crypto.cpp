/*
 * Wraps OpenSSL's EVP layer for Base64 and AES-256-CBC. Both Base64 functions pass their input to
 * OpenSSL in bounded chunks, so each call's length fits its int parameter, and append each chunk's
 * output. The cipher pair derive the AES key as the SHA-256 of the caller's key bytes and wipe it
 * right after context setup. Both use one layout, with the random IV in front of the cipher text.
 * Every cipher failure goes through Fail, which logs, drains the OpenSSL error queue and yields
 * -1.
 */
#include "lib_comm_toolchains/crypto.h"

#include "lib_comm_toolchains/openssl_ptr.h"
#include "platform/log.h"

#include <algorithm>
#include <climits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace {

using secmgr::EvpCipherCtxPtr;

// One AES block: the IV size CBC needs, and also the most padding PKCS#7 adds, which is why
// encryption output needs plainLength + 2 * kIvBytes of room.
constexpr std::size_t kIvBytes = 16;
constexpr std::size_t kAesKeyBytes = 32;

// EVP_EncodeBlock takes an int; whole groups of three bytes keep the chunks' texts joinable.
constexpr std::size_t kEncodeChunk = 3 * 1024 * 1024;
// EVP_DecodeUpdate keeps any partial group of four characters in its context across calls, so
// chunks need no alignment beyond fitting an int.
constexpr std::size_t kDecodeChunk = 4 * 1024 * 1024;

// Hashes key bytes of any length into the 32-byte AES-256 key; false if the digest fails or yields
// another length.
bool DeriveAesKey(const unsigned char* key, std::size_t keyLength,
                  unsigned char (&aesKey)[kAesKeyBytes]) {
    unsigned int length = 0;
    return EVP_Digest(key, keyLength, aesKey, &length, EVP_sha256(), nullptr) == 1 &&
           length == kAesKeyBytes;
}

int Fail(const char* text) {
    LOG_F(ERROR, "%s", text);
    LogCipherError();
    return -1;
}

} // namespace

std::string Base64Encode(const unsigned char* bytes, std::size_t length) {
    std::string text;
    // Exact encoded size: each started group of three bytes gives four characters, e.g. 10 bytes
    // give (12 / 3) * 4 = 16.
    text.reserve((length + 2) / 3 * 4);
    std::string chunk;
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = length - done < kEncodeChunk ? length - done : kEncodeChunk;
        // One extra byte for the NUL that EVP_EncodeBlock writes after the text; the returned
        // count excludes it, so only characters are appended.
        chunk.resize((n + 2) / 3 * 4 + 1);
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(chunk.data()), bytes + done, int(n));
        text.append(chunk.data(), std::size_t(written));
        done += n;
    }
    return text;
}

std::string Base64Decode(const char* text) {
    if (text == nullptr) return {};
    std::string input(text);
    std::string out;
    // At most three bytes per four characters, plus slack for a final group; e.g. 8 characters
    // reserve 9 bytes.
    out.resize(input.size() / 4 * 3 + 3);
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr) return {};
    EVP_DecodeInit(ctx);
    std::size_t total = 0;
    bool ok = true;
    for (std::size_t done = 0; ok && done < input.size();) {
        const std::size_t n =
            input.size() - done < kDecodeChunk ? input.size() - done : kDecodeChunk;
        int written = 0;
        ok = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &written,
                              reinterpret_cast<const unsigned char*>(input.data()) + done,
                              int(n)) >= 0;
        total += std::size_t(written);
        done += n;
    }
    int last = 0;
    if (ok)
        ok = EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &last) == 1;
    EVP_ENCODE_CTX_free(ctx);
    if (!ok) return {};
    // Trims the slack; std::string keeps a NUL past its size, which gives decoded text its
    // C-string ending.
    out.resize(total + std::size_t(last));
    return out;
}

int SymmEncrypt(const unsigned char* plain, std::size_t plainLength, const unsigned char* key,
                std::size_t keyLength, unsigned char* out) {
    // Bounds the input so that IV, input and one pad block still fit the int result.
    if (plainLength > std::size_t(INT_MAX) - 2 * kIvBytes) return Fail("Could not encrypt update.");
    unsigned char iv[kIvBytes];
    if (!RandomBytes(iv, sizeof iv)) return Fail("Could not create IV.");
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail("Could not create context.");
    unsigned char aesKey[kAesKeyBytes];
    const bool initialised =
        DeriveAesKey(key, keyLength, aesKey) &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, aesKey, iv) == 1;
    // Wiped whether or not setup succeeded, before either return path.
    OPENSSL_cleanse(aesKey, sizeof aesKey);
    if (!initialised) return Fail("Could not initialize encryption.");
    // IV first, then cipher text; e.g. 20 plain bytes pad to 32, and the call returns 16 + 32 =
    // 48.
    std::copy(iv, iv + kIvBytes, out);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out + kIvBytes, &written, plain, int(plainLength)) != 1)
        return Fail("Could not encrypt update.");
    int last = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out + kIvBytes + written, &last) != 1)
        return Fail("Could not encrypt final.");
    return int(kIvBytes) + written + last;
}

int SymmDecrypt(const unsigned char* input, std::size_t inputLength, const unsigned char* key,
                std::size_t keyLength, unsigned char* out) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail("Could not create context.");
    // Less than an IV: there is nothing to decrypt, and nothing past the input may be read.
    if (inputLength < kIvBytes || inputLength > std::size_t(INT_MAX))
        return Fail("Could not decrypt update.");
    unsigned char aesKey[kAesKeyBytes];
    const bool initialised =
        DeriveAesKey(key, keyLength, aesKey) &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, aesKey, input) == 1;
    OPENSSL_cleanse(aesKey, sizeof aesKey);
    if (!initialised) return Fail("Could not initialize decryption.");
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &written, input + kIvBytes,
                          int(inputLength - kIvBytes)) != 1)
        return Fail("Could not decrypt update.");
    int last = 0;
    // Checks and strips the PKCS#7 padding, so a wrong key or damaged input normally fails here.
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1)
        return Fail("Could not decrypt final.");
    return written + last;
}

void LogCipherError() {
    // ERR_get_error pops only the oldest code; clearing drops the rest so a later failure does not
    // log a stale one.
    LOG_F(ERROR, "Unexpected cipher error (%lu).", ERR_get_error());
    ERR_clear_error();
}

bool RandomBytes(unsigned char* out, std::size_t length) {
    // RAND_bytes takes an int, so a larger request fails instead of being truncated.
    return length <= std::size_t(INT_MAX) && RAND_bytes(out, int(length)) == 1;
}
