// In-place helpers for plain C strings, and the code page 1252 to UTF-8 conversion.
//
// A token of a text, for a separator set, is a maximal run of characters none of which is a
// separator; tokens are numbered from 0, and separators at either end or in runs make no empty
// tokens.
#pragma once

#include <cstdint>

// Clears a CR or LF in the last and in the next-to-last position ("a\nb" becomes "a").
void StrTrimCRLF(char* text);
bool StrEndsWithCRLF(const char* text);
// Removes trailing, then leading blanks (' ' only).
void StrTrimBlanks(char* text);

// Token number index into out (emptied first). 0 when it exists and fits in out_size - 1
// characters; 1 otherwise (or for a null text or separator set).
int StrGetToken(const char* text, const char* separators, int index, char* out, int out_size);
// The token's atoi value (tokens up to 59 characters); 1 and value untouched on failure.
int StrGetTokenInt(const char* text, const char* separators, int index, int* value);
// Tokens first, first + 1, ... joined by blanks (a blank before every token numbered above 1),
// at most out_size - 1 characters in all. Returns 1 when the scan stopped below index 2.
int StrJoinTokens(const char* text, const char* separators, int first, char* out, int out_size);
int StrCountTokens(const char* text, const char* separators);

// Appends the separator kind used last ('\\' or '/') to a directory path that has one, does not
// end in one and has no dot after its last one, when it fits. Returns the resulting length.
int StrAddPathSeparator(char* path, int buffer_size);
// A, C and I with tilde, cedilla and acute accent (upper and lower case) to plain ASCII.
int StrStripAccents(char* text);

// New[] array with the UTF-8 form of a code page 1252 text; the caller deletes it. status: 0 and
// null when the text needs no conversion; -1 and null when it holds one of the five bytes the
// code page leaves unassigned (after two warning lines on the console); 1 otherwise.
char* ExcodeUtf8(const char* text, std::int16_t* status);

// The Unicode code point code page 1252 gives the byte, or 0 for the five unassigned ones.
std::uint32_t Cp1252ToUnicode(unsigned char byte);
