/*
 * Turns a stat mode into words by testing each file-type macro in turn, falling back to an unknown
 * kind.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

namespace platform {

const char* FileKindText(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a file of an unknown kind";
}

} // namespace platform
