// Whether a process still runs, as /proc tells it: for tests that watch processes of their own
// children's making end.
#pragma once

#include <sys/types.h>

namespace testsupport {

// Gone, or a zombie that nothing runs any more.
bool Gone(pid_t pid);

// Gone within ms, looked at every 5 ms.
bool GoneWithin(pid_t pid, int ms);

} // namespace testsupport
