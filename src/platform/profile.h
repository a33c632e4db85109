// INI files with the semantics of the Windows profile-string calls, which the library's
// tIniFile was written against.
//
// Reading: section and key names compare case-insensitively (ASCII), blanks around names and
// values are ignored, a value in matching single or double quotes comes back without them, and
// a value is cut to size - 1 characters. With a null section the buffer receives the section
// names, with a null key the key names of the section: each name NUL-terminated and the list
// ended by one more NUL, still double-NUL terminated when it had to be cut. A missing file or
// key gives the default (trailing blanks removed).
//
// Writing: creates the file and the section as needed, replaces a key's value in place, appends
// a new key after the section's last entry and leaves every other line byte for byte. A null key
// deletes the section, a null value the key. New lines end in CRLF; LF and CRLF are both read.
// The file is replaced atomically (a temporary file beside it, then rename). A name or value
// holding a line break is refused, since it would write lines of its own.
//
// The profile without a file (win.ini on Windows) does not exist here: it reads as a missing
// file and cannot be written. An empty file name behaves the same way.
#pragma once

#include <cstdint>

namespace platform {

// Returns the number of characters stored, the terminating NUL not counted (for a cut list,
// size - 2).
std::uint32_t GetPrivateProfileString(const char* section, const char* key,
                                      const char* defaultValue, char* buffer, std::uint32_t size,
                                      const char* fileName);

// The key's value read as a decimal integer (0 when it does not start with one); the default
// when the key is missing.
std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                   const char* fileName);

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName);

std::uint32_t GetProfileString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::uint32_t size);
std::uint32_t GetProfileInt(const char* section, const char* key, int defaultValue);
bool WriteProfileString(const char* section, const char* key, const char* value);

} // namespace platform
