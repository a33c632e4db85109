// The main thread's pause for a client that does not read what is written to it (on standard
// output or a socket). Nothing waits on the client: every message is queued for the thread that
// writes it. While more than kPauseAbove bytes wait to go out, the main thread takes none of the
// client's requests, so that their answers do not pile up without end; it takes them again once
// the client has taken all but kResumeBelow of them. The writing thread, which sees the bytes go
// out, ends the pause, whatever the main thread is doing. The input's reader reads on meanwhile
// (an ending request and the end of the input are still seen: input_frames.h), and an ending
// request that waits for the main thread is taken whatever the pause says.
#pragma once

#include <QtGlobal>
#include <atomic>
#include <functional>

namespace DAP {

class OutputPause {
public:
    static constexpr qint64 kPauseAbove = 4 * 1024 * 1024;
    static constexpr qint64 kResumeBelow = 1024 * 1024;

    // queued: the bytes that wait to go out now (any thread). resume: asks the main thread to
    // take again (called on the writing thread, or on the main thread when the pause it begins
    // is over already).
    OutputPause(std::function<qint64()> queued, std::function<void()> resume);

    // On the main thread, before it takes a request: whether it may.
    bool MayTake();
    // On the writing thread, after bytes went out, with those that still wait.
    void Written(qint64 queued);
    bool Paused() const { return paused_.load(std::memory_order_acquire); }

private:
    std::function<qint64()> queued_;
    std::function<void()> resume_;
    std::atomic<bool> paused_{false};
};

} // namespace DAP
