// The connections waiting on a listening socket, taken one at a time.
#pragma once

#include <sys/socket.h>

namespace platform {

// What one accept gave.
struct Accepted {
    // The connection taken (close-on-exec, non-blocking), or -1.
    int fd = -1;
    // Whether another may be taken at once: false when none waits, or when the listener cannot
    // take one now (see error).
    bool more = false;
    // Why nothing can be taken now (out of descriptors or memory: EMFILE, ENFILE, ENOBUFS,
    // ENOMEM, or a listener that fails): the connections stay waiting in the kernel's queue, and
    // asking again at once would give the same. 0 when one was taken, none waits, or the one
    // that waited went before it was taken.
    int error = 0;
};

// The next waiting connection on a non-blocking listening descriptor; its peer's address in
// *peer when given (as accept gives it: no call need ask again).
Accepted AcceptNext(int listening, sockaddr_storage* peer = nullptr);

// The longest queue of connections not yet taken that the kernel gives a listener
// (/proc/sys/net/core/somaxconn; SOMAXCONN where that cannot be read): what listen(2) is asked
// for, so that a flood fills the queue as late as this machine allows.
int ListenBacklog();

} // namespace platform
