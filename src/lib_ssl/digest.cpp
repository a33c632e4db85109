/*
 * Computes message digests and HMACs with OpenSSL and turns the bytes into raw or hexadecimal
 * tStrings through Convert. The digest is picked from a type number through GetEvpMd, and
 * DigestOfType logs a warning when the number is unknown. On an OpenSSL failure, OldestSslError
 * takes the queued error for the log line and the function returns an empty string. The fixed-type
 * helpers pass a constant type number.
 */
#include "lib_ssl/digest.h"

#include "lib_base/logmsg.h"
#include "lib_ssl/ssl.h"
#include "platform/threads.h"

#include <cstdio>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace Valdane::MessageDigest {

namespace {

// outputType 1 copies the bytes as they are. Any other value gives two lower-case hex digits per
// byte; for example, bytes 0x0a 0xff give "0aff". A zero length gives an empty string in both
// modes.
tString Convert(const unsigned char* digest, unsigned length, int outputType) {
    if (length == 0) return tString();
    if (outputType == 1)
        return tString(reinterpret_cast<const char*>(digest), static_cast<int>(length));
    tString hex;
    hex.Reserve(static_cast<int>(2 * length + 1));
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex.AppendChars(pair);
    }
    return hex;
}

// The digest of a type number; null (after the warning) for a number outside the table.
const EVP_MD* DigestOfType(int type, const char* function) {
    // Returns null, after a warning, for any number GetEvpMd does not map. Each caller decides its
    // own fallback.
    const EVP_MD* md = GetEvpMd(static_cast<unsigned>(type));
    if (md == nullptr) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
               "\n[WARN ][SERVER] [Thread %u] [%s] - %s [%d] %s [EVP_md_null()].\n",
               platform::CurrentThreadId(), function, "digest type", type, "unknown - using");
    }
    return md;
}

// Reads only the oldest queued OpenSSL error, then empties the queue so a later failure does not
// report a stale one.
tString OldestSslError() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return tString(text);
}

} // namespace

tString GetMessageDigest(const tString& text, int type, int outputType) {
    const char* kFunction = "Valdane::MessageDigest::GetMessageDigest";
    const EVP_MD* md = DigestOfType(type, kFunction);
    // The null digest has zero length, so an unknown type ends in Convert returning an empty
    // string instead of failing.
    if (md == nullptr) md = EVP_md_null();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The steps short-circuit in order, so the first step that fails skips the rest and goes to
    // the error line; a failed allocation of the context takes the same path.
    if (context == nullptr || EVP_DigestInit_ex(context.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.c_str(), static_cast<std::size_t>(text.Length())) !=
            1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        const tString error = OldestSslError();
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][SERVER] [Thread %u] [%s] - %s [%d] - %s [%d] - error [%s].\n",
               platform::CurrentThreadId(), kFunction, "unable to generate hash - digest type",
               type, "output type", outputType, error.c_str());
        return tString();
    }
    return Convert(digest, length, outputType);
}

tString GetHMacMessageDigest(const tString& text, const tString& key, int type, int outputType) {
    const char* kFunction = "Valdane::MessageDigest::GetHMacMessageDigest";
    const EVP_MD* md = DigestOfType(type, kFunction);
    // An HMAC over the null digest is refused by this OpenSSL and would be empty anyway.
    if (md == nullptr) return tString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The key length is passed as given; text length is widened to size_t for OpenSSL.
    if (HMAC(md, key.c_str(), key.Length(), reinterpret_cast<const unsigned char*>(text.c_str()),
             static_cast<std::size_t>(text.Length()), digest, &length) == nullptr) {
        const tString error = OldestSslError();
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][SERVER] [Thread %u] [%s] - %s [%d] - %s [%d] - %s [%s].\n",
               platform::CurrentThreadId(), kFunction, "unable to generate hash - digest type",
               type, "output type", outputType, "error", error.c_str());
        return tString();
    }
    return Convert(digest, length, outputType);
}

tString GetSHA256(const tString& text, int outputType) {
    // The type numbers here are fixed: 5 for this helper, 6 and 7 for the next two.
    return GetMessageDigest(text, 5, outputType);
}

tString GetSHA384(const tString& text, int outputType) {
    return GetMessageDigest(text, 6, outputType);
}

tString GetSHA512(const tString& text, int outputType) {
    return GetMessageDigest(text, 7, outputType);
}

tString GetSHA1(const char* bytes, int length) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    unsigned size = 0;
    // A negative length is refused before the cast, where it would wrap to a huge size_t.
    if (length < 0 || EVP_Digest(bytes, static_cast<std::size_t>(length), digest, &size, EVP_sha1(),
                                 nullptr) != 1)
        return tString();
    // Output type 1 gives the raw digest bytes; GetSHA1Hex passes 0 for hexadecimal text.
    return Convert(digest, size, 1);
}

tString GetSHA1Hex(const char* bytes, int length) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    unsigned size = 0;
    if (length < 0 || EVP_Digest(bytes, static_cast<std::size_t>(length), digest, &size, EVP_sha1(),
                                 nullptr) != 1)
        return tString();
    return Convert(digest, size, 0);
}

} // namespace Valdane::MessageDigest
