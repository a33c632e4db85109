// Message digests and HMACs of a tString, with the digest chosen by a small type number:
// 1 MD5, 2 RIPEMD-160, 3 SHA-1, 4 SHA-224, 5 SHA-256, 6 SHA-384, 7 SHA-512.
// Output type 1 gives the raw bytes; any other gives lower-case hexadecimal text.
// Nothing here throws: a failure gives an empty result and a line to the log hook.
#pragma once

#include "lib_base/stringz.h"

namespace Valdane::MessageDigest {

tString GetMessageDigest(const tString& text, int type, int outputType);
tString GetHMacMessageDigest(const tString& text, const tString& key, int type, int outputType);
tString GetSHA256(const tString& text, int outputType);
tString GetSHA384(const tString& text, int outputType);
tString GetSHA512(const tString& text, int outputType);
// SHA-1 of a byte buffer: 20 raw bytes, or 40 hexadecimal characters.
tString GetSHA1(const char* bytes, int length);
tString GetSHA1Hex(const char* bytes, int length);

} // namespace Valdane::MessageDigest
