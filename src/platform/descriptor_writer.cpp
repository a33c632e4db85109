#include "platform/descriptor_writer.h"

#include "platform/crash_dump.h"
#include "platform/event_fd.h"
#include "platform/log.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// How long a writer whose descriptor took nothing waits before it writes again.
constexpr int kRetryMs = 10;
// At a stop, how often the writer tries its descriptor whatever poll() says: a TCP socket is
// called writable only once half its queue is free, which a reader that takes a little at a time
// may not reach within the stop's bound, though the socket takes bytes long before.
constexpr int kStopRetryMs = 2;

bool Transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A description of its own for what fd writes to, that does not block: the link in /proc names
// the same pipe or terminal, and opening it makes a new description, whose flags are this
// writer's alone. -1 (errno set) where it cannot be opened.
int OpenOwn(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

} // namespace

DescriptorWriter::DescriptorWriter(int fd, std::string name, Written written)
    : fd_(fd), target_(fd), name_(std::move(name)), written_(std::move(written)) {
    struct stat st{};
    const bool known = ::fstat(fd_, &st) == 0;
    socket_ = known && S_ISSOCK(st.st_mode);
    // A file takes what is written without a reader: nothing to wait for.
    const bool file = known && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    neverWaits_ = socket_ || file;
    if (known && S_ISFIFO(st.st_mode)) {
        const int size = ::fcntl(fd_, F_GETPIPE_SZ);
        if (size > 0) {
            kind_ = Kind::kPipe;
            pipeSize_ = std::size_t(size);
        }
    } else if (socket_) {
        int domain = 0;
        int type = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(fd_, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
            (length = sizeof type, ::getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &length) == 0) &&
            domain == AF_UNIX && type == SOCK_STREAM)
            kind_ = Kind::kUnixStream;
    }
    if (!neverWaits_) {
        own_ = OpenOwn(fd_);
        if (own_ >= 0) {
            target_ = own_;
            neverWaits_ = true;
        } else {
            LOG_F(WARNING, "%s cannot be opened again to be written without waiting (%s): a "
                  "reader that stops reading holds the thread that writes it", name_.c_str(),
                  SystemErrorMessage(errno).c_str());
        }
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        LOG_F(ERROR, "The writer of %s has no wake-up descriptor (errno %d): it looks at its queue "
              "every 50 ms", name_.c_str(), errno);
    thread_ = std::thread([this] { Run(); });
}

DescriptorWriter::~DescriptorWriter() {
    Stop(std::chrono::milliseconds(0));
    if (wake_ >= 0) ::close(wake_);
}

void DescriptorWriter::Wake() { SignalEventFd(wake_); }

void DescriptorWriter::Put(const char* data, std::size_t size) {
    // No message: nothing to end whole.
    if (size == 0) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_ || stopping_) {
            dropped_ += size;
            return;
        }
        // A thread with bytes to write looks at the queue again by itself.
        wake = out_.empty() && unsent_ == 0;
        out_.append(data, size);
        outEnds_.push_back(out_.size());
        queued_.store(out_.size() + unsent_, std::memory_order_release);
    }
    if (wake) Wake();
}

std::size_t DescriptorWriter::Queued() {
    return queued_.load(std::memory_order_acquire);
}

bool DescriptorWriter::Flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return drained_.wait_for(lock, wait, [this] { return out_.empty() && unsent_ == 0; });
}

std::size_t DescriptorWriter::Stop(std::chrono::milliseconds wait) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            deadline_ = std::chrono::steady_clock::now() + wait;
            finishBy_ = deadline_ + wait;
        }
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    // Nothing more is written: the reader sees the end once the caller's own descriptor goes.
    if (own_ >= 0) ::close(own_);
    own_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (InMessage()) {
        const std::size_t begun = endAt_ == 0 ? 0 : batchEnds_[endAt_ - 1];
        LOG_F(WARNING, "The last message written to %s was cut: its reader took %zu of its %zu "
              "bytes", name_.c_str(), batchAt_ - begun, batchEnds_[endAt_] - begun);
    }
    const std::size_t left = DropAll();
    drained_.notify_all();
    return left;
}

std::size_t DescriptorWriter::Dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

std::size_t DescriptorWriter::DropAll() {
    const std::size_t lost = out_.size() + unsent_;
    dropped_ += lost;
    out_.clear();
    outEnds_.clear();
    // Only the thread writes the batch, and it has ended or is the caller.
    batch_.clear();
    batchAt_ = 0;
    batchEnds_.clear();
    endAt_ = 0;
    unsent_ = 0;
    queued_.store(0, std::memory_order_release);
    return lost;
}

void DescriptorWriter::Run() {
    UseAltSignalStack();
    // A reader that has gone makes a write fail with EPIPE rather than end the process, whatever
    // the process does with SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // A write that took nothing though poll() said the descriptor was writable (a terminal with
    // room for one byte, where a line end takes two): the next one waits a little, rather than
    // spin while the reader does not read.
    bool tookNothing = false;
    for (;;) {
        bool writing = false;
        int timeout = wake_ >= 0 ? -1 : 50;
        // At a stop: until when a write may go on, and whether it is tried without poll()'s word.
        bool stopping = false;
        bool pressing = false;
        std::chrono::steady_clock::time_point until{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (batchAt_ == batch_.size() && !out_.empty()) {
                // What is queued becomes the batch, written without the lock; Put fills the other
                // buffer meanwhile.
                batch_.clear();
                batch_.swap(out_);
                batchEnds_.clear();
                batchEnds_.swap(outEnds_);
                batchAt_ = 0;
                endAt_ = 0;
                unsent_ = batch_.size();
            }
            writing = batchAt_ < batch_.size();
            if (stopping_) {
                // Past the bound, only the message begun goes on, for as long again.
                stopping = true;
                until = InMessage() ? finishBy_ : deadline_;
                const auto now = std::chrono::steady_clock::now();
                if (!writing || now >= until) return;
                timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - now + std::chrono::microseconds(999))
                                  .count());
                // A write that cannot wait is tried every few milliseconds, not only when poll()
                // says so.
                pressing = neverWaits_;
            }
        }
        if (writing && tookNothing) timeout = timeout < 0 ? kRetryMs : std::min(timeout, kRetryMs);
        if (pressing) timeout = std::min(timeout, kStopRetryMs);
        pollfd fds[2] = {{writing && !tookNothing ? target_ : -1, POLLOUT, 0}, {wake_, POLLIN, 0}};
        tookNothing = false;
        if (::poll(fds, wake_ >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            const int error = errno;
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
            const std::size_t lost = DropAll();
            drained_.notify_all();
            LOG_F(ERROR, "The writer of %s cannot wait (%s): the %zu bytes queued for it are "
                  "dropped", name_.c_str(), SystemErrorMessage(error).c_str(), lost);
            return;
        }
        if (wake_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            DrainEventFd(wake_);
        }
        // Nothing is written past the time the stop leaves for it, whatever woke the thread.
        const bool due = (fds[0].revents != 0 || pressing) &&
                         (!stopping || std::chrono::steady_clock::now() < until);
        if (due && !WriteSome(&tookNothing)) return;
    }
}

bool DescriptorWriter::WriteSome(bool* tookNothing) {
    // Whether a stop has begun, as it is now: it may have begun while the thread waited.
    bool stopping = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping = stopping_;
    }
    // No lock is held here: a write that waits (only where no description of its own could be
    // opened) holds this thread alone. There, PIPE_BUF bytes at most, which a pipe that poll()
    // called writable takes whole unless another writer fills it first.
    const char* at = batch_.data() + batchAt_;
    const std::size_t chunk = Offered(stopping);
    if (chunk == 0) {
        // Nothing whole fits now: looked at again a little later.
        *tookNothing = true;
        return true;
    }
    const ssize_t n = socket_ ? ::send(target_, at, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(target_, at, chunk);
    const int error = n < 0 ? errno : 0;
    std::size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n < 0 && !Transient(error)) {
            failed_ = true;
            const std::size_t lost = DropAll();
            drained_.notify_all();
            LOG_F(WARNING, "Writing to %s failed (%s): the %zu bytes queued for it, and all that "
                  "come later, are dropped", name_.c_str(), SystemErrorMessage(error).c_str(), lost);
            return false;
        }
        if (n > 0) {
            batchAt_ += std::size_t(n);
            unsent_ -= std::size_t(n);
            while (endAt_ < batchEnds_.size() && batchEnds_[endAt_] <= batchAt_)
                ++endAt_;
        }
        *tookNothing = n <= 0;
        queued = out_.size() + unsent_;
        queued_.store(queued, std::memory_order_release);
        if (queued == 0) drained_.notify_all();
    }
    if (written_) written_(queued);
    return true;
}

bool DescriptorWriter::InMessage() const {
    return batchAt_ < batch_.size() && batchAt_ > (endAt_ == 0 ? 0 : batchEnds_[endAt_ - 1]);
}

std::size_t DescriptorWriter::Whole() const {
    if (kind_ == Kind::kUnixStream) return SocketWhole();
    if (kind_ != Kind::kPipe) return SIZE_MAX;
    int unread = 0;
    if (::ioctl(target_, FIONREAD, &unread) != 0) return SIZE_MAX;
    if (unread == 0) return pipeSize_;
    // A pipe holds its bytes in pages: a write shares the last page with the one before only when
    // its part that is not a whole page fits there, so a page may be left little more than half
    // full (2,049-byte writes fill one each), and the page being read stays taken until it is read
    // to its end. The free pages are counted as twice the pages the unread bytes fill, one more,
    // would leave.
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = pipeSize_ / page;
    const std::size_t taken = 2 * ((std::size_t(unread) + page - 1) / page) + 1;
    return std::max<std::size_t>(taken < pages ? (pages - taken) * page : 0, PIPE_BUF);
}

std::size_t DescriptorWriter::SocketWhole() const {
    // The reader may set the send buffer at any time: it is asked at each write.
    int buffer = 0;
    socklen_t length = sizeof buffer;
    if (::getsockopt(target_, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0 || buffer <= 0)
        return SIZE_MAX;
    // A write is put in pieces of at most half the buffer less 64 bytes (and of a page of head and
    // 32 KiB behind it); each piece is taken whole while what the queue holds is charged less
    // than the buffer, so one piece goes whole or not at all.
    const std::size_t half = std::size_t(buffer) / 2;
    const std::size_t piece = std::min(kSocketWhole, half > 64 ? half - 64 : 1);
    // Into an empty queue a second piece goes too, where the charge of the first (its bytes, its
    // head's rounding, its pages) keeps below the buffer.
    if (piece + kPieceCharge < std::size_t(buffer) && !Unread()) return 2 * piece;
    return piece;
}

bool DescriptorWriter::Unread() const {
    int unread = 0;
    if (kind_ == Kind::kPipe) return ::ioctl(target_, FIONREAD, &unread) == 0 && unread > 0;
    if (kind_ == Kind::kUnixStream) return ::ioctl(target_, SIOCOUTQ, &unread) == 0 && unread > 0;
    return false;
}

std::size_t DescriptorWriter::Offered(bool stopping) const {
    const std::size_t left = batch_.size() - batchAt_;
    // Where no description of its own could be had, a write that waits holds PIPE_BUF at most.
    const std::size_t most = neverWaits_ ? SIZE_MAX : std::size_t(PIPE_BUF);
    const std::size_t end = batchEnds_[endAt_];
    // What takes any part of a write (a terminal, a TCP socket) is given the message begun, or
    // the next, alone at a stop: the stop's bound may end while the message is in the middle of
    // its way, and a write that ran on into the next message would be cut there instead.
    if (kind_ == Kind::kOther) return std::min(stopping ? end - batchAt_ : left, most);
    if (InMessage()) return std::min(end - batchAt_, most);
    const std::size_t whole = std::min(Whole(), most);
    std::size_t until = batchAt_;
    for (std::size_t i = endAt_; i < batchEnds_.size() && batchEnds_[i] - batchAt_ <= whole; ++i)
        until = batchEnds_[i];
    if (until > batchAt_) return until - batchAt_;
    // A message larger than the descriptor takes whole: begun once its reader has taken all
    // before it, so that it goes as far as it can; never at a stop, whose end would leave it cut.
    if (stopping) return 0;
    return Unread() ? 0 : std::min(end - batchAt_, most);
}

} // namespace platform
