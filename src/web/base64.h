// tBase64: the standard Base64 coder of the HTTP client's Basic and NTLM lines.
//
// Encoding never breaks lines. The plain decoder takes whatever it is given, four characters at
// a time, as the HTTP client always has; the strict form refuses text that is not Base64, for the
// places that decode what a server sent into a record of fixed size.
#pragma once

#include "lib_base/stringz.h"

class tBase64 {
public:
    tBase64();

    // The Base64 text of length bytes, the last group padded with "=".
    tString Encode(const unsigned char* bytes, int length) const;
    tString EncodeString(const tString& bytes) const;

    // Decodes the text up to its first NUL into out, followed by a NUL. Characters outside the
    // alphabet decode as zero bits. Returns the byte count, or -1 (nothing written) when the
    // bytes and their NUL would not fit in capacity.
    int Decode(const char* text, unsigned char* out, int capacity) const;
    // The same over a whole string; with skipLineBreaks, CR and LF are left out first.
    tString DecodeString(const tString& text, bool skipLineBreaks) const;

    // Whether the text is canonical Base64: a multiple of four characters of the alphabet, with
    // at most two "=" and only at its end.
    bool IsValid(const char* text) const;
    // The number of bytes the text decodes to (meaningful for valid text).
    static int DecodedLength(const char* text);

private:
    int Value(char c) const;

    const char* alphabet_;
};
