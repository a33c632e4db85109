// Reading an open file by position through its descriptor: for a reader that must read the very
// file a check held open (the replay's database), never one looked up by its name again.
#pragma once

#include <cstddef>

namespace platform {

// The regular file at path opened for reading, close-on-exec; a pipe or device named in its place
// answers at once instead of waiting for a writer. -1 with errno when it cannot be opened, and
// with errno EINVAL when it is no regular file.
int OpenRegularFile(const char* path);

// A close-on-exec copy of fd, open on the same file; -1 when none can be made.
int DuplicateDescriptor(int fd);
void CloseDescriptor(int fd);

// Reads up to count bytes at offset, going on after short reads and interruptions: the bytes
// read (fewer only at the end of the file), or -1 on an error.
long long ReadAt(int fd, void* buffer, std::size_t count, long long offset);

// The size of the file in bytes, or -1.
long long FileSizeOf(int fd);

} // namespace platform
