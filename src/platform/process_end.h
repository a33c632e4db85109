// The end of another process, as something to wait on: the adapter must not outlive the process
// that started it (the editor), whose death closes no pipe of ours when it leaves a child or a
// socket behind.
#pragma once

#include <sys/types.h>

namespace platform {

// A descriptor that becomes readable when the process ends (a pidfd; the caller closes it), or -1:
// with *gone set when the process has already ended, else when the kernel offers none (then
// compare getppid() with the parent from time to time instead).
int ProcessEndDescriptor(pid_t pid, bool* gone);

} // namespace platform
