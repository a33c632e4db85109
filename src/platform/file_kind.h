// What kind of file a mode names, in words for a message ("a named pipe (FIFO)"): a refusal of a
// file that is not the regular file expected says what is there instead.
#pragma once

#include <sys/types.h>

namespace platform {

// "a regular file", "a folder", "a symbolic link", "a named pipe (FIFO)", "a character device",
// "a block device", "a socket", or "a file of an unknown kind".
const char* FileKindText(mode_t mode);

} // namespace platform
