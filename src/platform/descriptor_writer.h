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
//
// Each Put is one message (a DAP frame), and a pipe or a Unix-domain stream socket (what editors
// give as standard output) is written so that what its reader finds there ends on a message's
// end, whenever the reader stops reading or the writer stops writing: a write carries whole
// messages, as many as the descriptor takes whole now (a pipe: what its free pages hold, and any
// write of PIPE_BUF bytes at most, which the kernel takes all or nothing; a Unix stream socket:
// one piece of its queue, all or nothing, whose size the socket's send buffer sets, asked at each
// write since a reader may have made it small, and two such pieces into an empty queue). A
// message that the descriptor cannot take whole now waits until it can; one that is larger than
// the descriptor ever takes whole is begun once nothing is left unread in it, and its rest goes as
// the reader reads, but never at a stop, whose end could leave it cut. A terminal, a TCP socket or
// a file is written as it takes the bytes, but at a stop one message a write: no write then runs
// past the end of the message it begins. At a stop, the message begun goes on to its end for as
// long again as the stop's bound, and no message is begun once the bound has passed; a write that
// cannot wait is then tried every few milliseconds, not only when poll() calls the descriptor
// writable (a TCP socket is called so only once half its queue is free).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class DescriptorWriter {
public:
    // On the writer's thread, after bytes went out: those still queued.
    using Written = std::function<void(std::size_t queued)>;

    // The most that one write to a Unix-domain stream socket puts in one piece of its queue,
    // whole or not at all (a piece holds a page of head and 32 KiB of pages behind it, and at
    // most half the send buffer less 64 bytes: a send buffer set to 4 KiB, which the kernel
    // doubles, makes pieces of 4,032 bytes).
    static constexpr std::size_t kSocketWhole = 32 * 1024;
    // The most that the kernel charges a piece of a socket's queue beyond its bytes (its head
    // rounded up to a power of two, its pages, its bookkeeping), as this writer counts it.
    static constexpr std::size_t kPieceCharge = 8 * 1024;

    // Writes fd (not taken over, not closed), named so in the log ("standard output").
    DescriptorWriter(int fd, std::string name, Written written = {});
    // Stop(0) when not stopped yet.
    ~DescriptorWriter();
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;

    // Queues one message. Any thread.
    void Put(const char* data, std::size_t size);
    // Bytes queued and not yet written. Any thread.
    std::size_t Queued();
    // Waits until every byte queued so far has gone out (or was dropped), at most `wait`;
    // whether none is left. Any thread but the writer's.
    bool Flush(std::chrono::milliseconds wait);
    // Ends the thread once everything queued has gone out, or `wait` has passed (and the message
    // begun has gone out whole, or `wait` has passed again): the bytes that were still queued
    // then, which are dropped. Later bytes are dropped too. The writer's own description is closed
    // then, so that fd's reader sees the end once fd itself is closed.
    std::size_t Stop(std::chrono::milliseconds wait);
    // Every byte dropped so far: left at the stop, queued when writing failed, or put after
    // either. Any thread.
    std::size_t Dropped();
    // Whether the writes never wait (a socket, a regular file, or a description of its own).
    bool NeverWaits() const { return neverWaits_; }

private:
    void Run();
    // Writes some of the thread's batch; false when writing has failed for good. tookNothing
    // says whether the descriptor took no byte (or none was offered: no message fits now).
    bool WriteSome(bool* tookNothing);
    // How many bytes of the batch the next write offers: the rest of the message begun, else the
    // whole messages that the descriptor takes whole now; 0 when none may begin now.
    std::size_t Offered(bool stopping) const;
    // What one write puts in the descriptor whole now, as far as it can tell (SIZE_MAX: it
    // cannot tell), a socket's from its send buffer; and whether something is left unread in it.
    std::size_t Whole() const;
    std::size_t SocketWhole() const;
    bool Unread() const;
    // Whether the batch is in the middle of a message.
    bool InMessage() const;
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
    // What decides how much one write takes whole: a pipe of pipeSize_ bytes, a Unix-domain
    // stream socket, or anything else (written as it takes the bytes).
    enum class Kind : unsigned char { kOther, kPipe, kUnixStream } kind_ = Kind::kOther;
    std::size_t pipeSize_ = 0;
    int wake_ = -1; // an eventfd
    // The thread's batch, written with the lock released: only the thread touches its bytes.
    std::string batch_;
    std::size_t batchAt_ = 0;
    // Where each of the batch's messages ends, and which of them batchAt_ is in.
    std::vector<std::size_t> batchEnds_;
    std::size_t endAt_ = 0;
    std::mutex mutex_; // guards what follows
    std::condition_variable drained_;
    std::string out_;          // queued behind the batch
    std::vector<std::size_t> outEnds_; // where each of its messages ends
    std::size_t unsent_ = 0;   // of the batch, not yet written
    std::size_t dropped_ = 0;
    // out_.size() + unsent_, also read without the lock (the main thread asks before each
    // request).
    std::atomic<std::size_t> queued_{0};
    bool failed_ = false;
    bool stopping_ = false;
    // A stop's bound, and the end of the time the message begun then has to go out whole.
    std::chrono::steady_clock::time_point deadline_{};
    std::chrono::steady_clock::time_point finishBy_{};
    std::thread thread_;
};

} // namespace platform
