// RFC 1321 MD5, fed incrementally.
//
// Once finalized, the object keeps its digest and ignores further update and finalize calls;
// callers that feed one object repeatedly rely on exactly that.
#pragma once

#include <cstdint>

class MD5 {
public:
    MD5();

    void update(const char* data, std::uint32_t length);
    void finalize();
    // Copies the 16 digest bytes once finalized; writes nothing before.
    void digest(unsigned char out[16]) const;
    // 32 lower-case hex digits and a NUL into out (33 bytes) once finalized, returning 32;
    // before that writes nothing and returns 0.
    int hexdigest(char* out) const;

private:
    void Transform(const unsigned char block[64]);

    std::uint32_t state_[4];
    std::uint32_t count_[2]; // bits processed, low word first
    unsigned char buffer_[64];
    unsigned char digest_[16];
    bool finalized_;
};

// The hex digest of length bytes of data into out (33 bytes).
bool MD5Hex(const char* data, int length, char* out);
