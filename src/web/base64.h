// tBase64: the standard Base64 coder of the HTTP client's Basic and NTLM lines.
//
// Encoding never breaks lines. The plain decoder takes whatever it is given, four characters at
// a time, as the HTTP client always has; the strict form refuses text that is not Base64, for the
// places that decode what a server sent into a record of fixed size.
//
// A second encoder and decoder run the same conversion through OpenSSL's Base64 filter, and three
// debug decoders write an NTLM message of each type to the log with libntlm's dump routines.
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

    // The same conversion through OpenSSL's Base64 filter. The encoder writes no line breaks.
    // The decoder reads the text as one line unless it contains a line feed, in which case
    // breaks may stand anywhere. OpenSSL reads text that is not Base64 as an early end, so the
    // text (less CR and LF) is checked first: false, with bytes untouched, when it is not
    // canonical Base64 or the filter fails.
    bool EncodeBio(const unsigned char* bytes, int length, tString& text) const;
    bool DecodeBio(const tString& text, tString& bytes) const;

    // Debug aids: decode a Base64 NTLM negotiate, challenge or authenticate message into its
    // libntlm record and write libntlm's dump of it to the log. False, with nothing written,
    // when the text is no well-formed message of that type (every field must lie inside it).
    bool DumpNtlmRequest(const char* text) const;
    bool DumpNtlmChallenge(const char* text) const;
    bool DumpNtlmResponse(const char* text) const;

    // Whether the text is canonical Base64: a multiple of four characters of the alphabet, with
    // at most two "=" and only at its end.
    bool IsValid(const char* text) const;
    // The number of bytes the text decodes to (meaningful for valid text).
    static int DecodedLength(const char* text);

private:
    int Value(char c) const;

    const char* alphabet_;
};
