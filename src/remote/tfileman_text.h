// The texts the file manager makes from a command's fields before it calls the disk manager.
#pragma once

#include "lib_base/stringz.h"

#include <cstdint>

namespace filemantext {

// Every path field goes through this before use: letters A to Z in lower case when the
// command's lower-case flag is set, then every "/" turned into "\". The field changes in place.
void PreparePath(tString& path, bool lowerCase);

// Whether YB_FILEOPEN treats the path as a printer or serial port: it begins with "lpt" or
// "com" in any case. A prefix, not a name: "compile.log" counts, "c:\com1.txt" does not.
bool IsDevicePath(const tString& path);

// The path whose disk YB_GETDISKSPACE asks about: "" for drive 0 (the current folder's), the
// letter, ':' and '\' for drives 1 (A) to 26 (Z). False for any other number, which names no
// drive.
bool DrivePath(int32_t drive, tString& path);

// YB_FILESETTIME's time text as a signed 32-bit decimal number: leading blanks and a sign
// accepted, reading stops at the first other character, no digits give 0; a number beyond the
// 32-bit range gives the nearest end of it.
int64_t TimeFromText(const tString& text);

} // namespace filemantext
