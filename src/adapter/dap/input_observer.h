// Whoever must know what the main thread has not taken of the input yet (the end watch: an ending
// request read while the main thread is stuck elsewhere). Told on the reader's thread of each
// block as it is read and of the end of the input, and on the main thread of each block as it is
// taken, in the order they were read.
#pragma once

namespace DAP {

struct InputObserver {
    virtual ~InputObserver() = default;
    virtual void BlockRead(const char* data, int size) = 0;
    virtual void BlockTaken() = 0;
    virtual void InputEnded() = 0;
};

} // namespace DAP
