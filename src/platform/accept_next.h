// The connections waiting on a listening socket, taken one at a time.
#pragma once

namespace platform {

// The next waiting connection on a non-blocking listening descriptor (close-on-exec,
// non-blocking), or -1 when none waits.
int AcceptNext(int listening);

} // namespace platform
