/*
 * Opens a pidfd for the process when the system call exists; ESRCH, no such process, sets *gone.
 */
#include "platform/process_end.h"

#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int ProcessEndDescriptor(pid_t pid, bool* gone) {
    *gone = false;
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ESRCH) *gone = true;
#else
    (void)pid;
#endif
    return -1;
}

} // namespace platform
