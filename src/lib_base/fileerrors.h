// The disk manager's own error codes, the file-error codes: -1 (a failure without a known
// cause), 0 (success) and 1 to 818, each with a text. A disk manager reports every failure in
// this one space, so that its callers (and the server, through the remote file manager) see
// the same code for the same condition; the host's Windows error codes are translated into it.
#pragma once

#include <cstdint>

// The text of a code; "Unexpected error code" for a number outside the space.
const char* FileErrorText(int code);

// The file-error code of a Windows error code (or of a negative code of the file-expansion
// library). A code the table does not know gives -1, after one warning line in the process log
// that names it and the calling operation's source file and line:
//   "*** hostToFE() cod [<code>] called from [<file>:<line>] unexpected."
int FileErrorFromHost(std::uint32_t hostCode, const char* sourceFile, int sourceLine);

// The table: one row per code from -1 to 818, in order.
struct tFileErrorRow {
    int code;
    int hostCount; // 0 to 2
    int hosts[2];  // the host codes that map to this code
    const char* text;
};
extern const tFileErrorRow kFileErrorRows[];
extern const int kFileErrorRowCount;
