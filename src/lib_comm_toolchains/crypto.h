// Base64 and the symmetric cipher under the key store and the connection token.
//
// Base64 is RFC 4648's, never broken into lines. The symmetric cipher is AES-256-CBC under the
// SHA-256 digest of the given key bytes, with PKCS#7 padding and a fresh random IV written in
// front of the cipher text: [16-byte IV][cipher text].
#pragma once

#include <cstddef>
#include <string>

// The Base64 text of the bytes.
std::string Base64Encode(const unsigned char* bytes, std::size_t length);
inline std::string Base64Encode(const std::string& bytes) {
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The bytes of the Base64 text up to its first NUL; c_str() of the result has a NUL after them,
// so decoded text reads as a C string. Text that is not Base64 decodes to nothing.
std::string Base64Decode(const char* text);

// out must hold plainLength + 32 bytes. Returns the whole output length (16 + cipher text), or -1.
int SymmEncrypt(const unsigned char* plain, std::size_t plainLength, const unsigned char* key,
                std::size_t keyLength, unsigned char* out);

// out must hold inputLength bytes. Returns the plain text's length, or -1 (wrong key, damaged or
// truncated input).
int SymmDecrypt(const unsigned char* input, std::size_t inputLength, const unsigned char* key,
                std::size_t keyLength, unsigned char* out);

// Logs the oldest pending OpenSSL error code and clears the thread's error queue.
void LogCipherError();

// Fills the buffer from OpenSSL's random generator; false when it cannot.
bool RandomBytes(unsigned char* out, std::size_t length);
