// A descriptor written by a thread of its own (standard output, in adapter mode): callers queue
// bytes and never wait for whoever reads the other end; the thread writes them in order, as the
// descriptor takes them.
//
// Nothing that a caller takes is ever held across a write: the thread moves what is queued into
// a batch of its own under the lock, and writes the batch with the lock released, so a write that
// waits holds up no caller of Put, Queued or Flush (and so not the main thread, nor the input's
// reader, which answers through the same writer).
//
// The writes themselves do not wait either, so that the thread can always be stopped: a socket
// is written with MSG_DONTWAIT; a pipe or a terminal through a file description of the writer's
// own, opened non-blocking from /proc/self/fd/N, so that the editor's own description (shared
// with the editor, and with whatever else holds it) keeps its flags; and a regular file as it
// is. poll() saying that a terminal or a pipe is writable promises room for one byte only (a
// paused terminal, or a pipe that another process fills meanwhile): a blocking write of more
// would wait. Where no description of its own can be opened (no /proc), the thread writes
// PIPE_BUF bytes at most once poll() says it may, and a reader that stops can then hold the
// thread in its write, and the thread only (the adapter's end watch ends the process all the
// same). Stop gives what is left a bounded time to go out, then drops it. A write that fails for
// good (the reader has gone) ends the writing: what is queued then and later is dropped, and
// counted.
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
    // were still queued then, which are dropped. Later bytes are dropped too. The writer's own
    // description is closed then, so that fd's reader sees the end once fd itself is closed.
    std::size_t Stop(std::chrono::milliseconds wait);
    // Every byte dropped so far: left at the stop, queued when writing failed, or put after
    // either. Any thread.
    std::size_t Dropped();
    // Whether the writes never wait (a socket, a regular file, or a description of its own).
    bool NeverWaits() const { return neverWaits_; }

private:
    void Run();
    // Writes some of the thread's batch; false when writing has failed for good. tookNothing
    // says whether the descriptor took no byte.
    bool WriteSome(bool* tookNothing);
    // Under the lock: drops everything queued and unwritten, once writing has ended.
    std::size_t DropAll();
    void Wake();

    int fd_;
    int own_ = -1;    // the description of its own, or -1
    int target_ = -1; // what is written: own_, or fd_
    std::string name_;
    Written written_;
    bool socket_ = false;
    bool neverWaits_ = false;
    int wake_ = -1; // an eventfd
    // The thread's batch, written with the lock released: only the thread touches its bytes.
    std::string batch_;
    std::size_t batchAt_ = 0;
    std::mutex mutex_; // guards what follows
    std::condition_variable drained_;
    std::string out_;          // queued behind the batch
    std::size_t unsent_ = 0;   // of the batch, not yet written
    std::size_t dropped_ = 0;
    // out_.size() + unsent_, also read without the lock (the main thread asks before each
    // request).
    std::atomic<std::size_t> queued_{0};
    bool failed_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};

} // namespace platform
