// A descriptor written by a thread of its own (standard output, in adapter mode): callers queue
// bytes and never wait for whoever reads the other end; the thread writes them in order, as the
// descriptor takes them.
//
// The thread never blocks in a write either, so that it can always be stopped: it waits for room
// with poll(), and then writes what the descriptor takes at once (a socket's write does not
// block; to anything else it writes PIPE_BUF bytes at most, which a pipe that poll() calls
// writable always takes whole). Stop gives what is left a bounded time to go out, then drops it.
// A write that fails for good (the reader has gone) ends the writing: what is queued then and
// later is dropped, and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class DescriptorWriter {
public:
    // On the writer's thread, after bytes went out: those still queued.
    using Written = std::function<void(std::size_t queued)>;

    // Writes fd (not taken over, not closed), named so in the log ("standard output").
    DescriptorWriter(int fd, std::string name, Written written = {});
    // Stop(0) when not stopped yet.
    ~DescriptorWriter();
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;

    // Queues bytes. Any thread.
    void Put(const char* data, std::size_t size);
    // Bytes queued and not yet written. Any thread.
    std::size_t Queued();
    // Waits until every byte queued so far has gone out (or was dropped), at most `wait`;
    // whether none is left. Any thread but the writer's.
    bool Flush(std::chrono::milliseconds wait);
    // Ends the thread once everything queued has gone out, or `wait` has passed: the bytes that
    // were still queued then, which are dropped. Later bytes are dropped too.
    std::size_t Stop(std::chrono::milliseconds wait);
    // Every byte dropped so far: left at the stop, queued when writing failed, or put after
    // either. Any thread.
    std::size_t Dropped();

private:
    void Run();
    // One write of what is queued; false when writing has failed for good.
    bool WriteSome();
    void Wake();

    int fd_;
    std::string name_;
    Written written_;
    bool socket_ = false;
    int wake_ = -1; // an eventfd
    std::mutex mutex_; // guards what follows
    std::condition_variable drained_;
    std::string out_;
    std::size_t outAt_ = 0; // where the unwritten bytes of out_ begin
    std::size_t dropped_ = 0;
    // out_.size() - outAt_, also read without the lock (the main thread asks before each request).
    std::atomic<std::size_t> queued_{0};
    bool failed_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};

} // namespace platform
