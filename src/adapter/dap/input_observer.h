// Whoever must know what the main thread has not taken of the input yet (the end watch: an ending
// request read while the main thread is stuck elsewhere). Told on the reader's thread of each
// frame held for the main thread, and whether it is an ending request (ending_requests.h), and of
// the end of the input; and on the main thread of each frame as it is taken, in the order they
// were read.
#pragma once

namespace DAP {

struct InputObserver {
    virtual ~InputObserver() = default;
    virtual void FrameRead(bool ending) = 0;
    virtual void FrameTaken() = 0;
    virtual void InputEnded() = 0;
};

} // namespace DAP
