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
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// How long a writer whose descriptor took nothing waits before it writes again.
constexpr int kRetryMs = 10;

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
        }
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    // Nothing more is written: the reader sees the end once the caller's own descriptor goes.
    if (own_ >= 0) ::close(own_);
    own_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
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
    // Only the thread writes the batch, and it has ended or is the caller.
    batch_.clear();
    batchAt_ = 0;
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (batchAt_ == batch_.size() && !out_.empty()) {
                // What is queued becomes the batch, written without the lock; Put fills the other
                // buffer meanwhile.
                batch_.clear();
                batch_.swap(out_);
                batchAt_ = 0;
                unsent_ = batch_.size();
            }
            writing = batchAt_ < batch_.size();
            if (stopping_) {
                const auto now = std::chrono::steady_clock::now();
                if (!writing || now >= deadline_) return;
                timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline_ - now + std::chrono::microseconds(999))
                                  .count());
            }
        }
        if (writing && tookNothing) timeout = timeout < 0 ? kRetryMs : std::min(timeout, kRetryMs);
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
        if (fds[0].revents != 0 && !WriteSome(&tookNothing)) return;
    }
}

bool DescriptorWriter::WriteSome(bool* tookNothing) {
    // No lock is held here: a write that waits (only where no description of its own could be
    // opened) holds this thread alone. There, PIPE_BUF bytes at most, which a pipe that poll()
    // called writable takes whole unless another writer fills it first.
    const char* at = batch_.data() + batchAt_;
    const std::size_t left = batch_.size() - batchAt_;
    const std::size_t chunk = neverWaits_ ? left : std::min<std::size_t>(left, PIPE_BUF);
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
        }
        *tookNothing = n <= 0;
        queued = out_.size() + unsent_;
        queued_.store(queued, std::memory_order_release);
        if (queued == 0) drained_.notify_all();
    }
    if (written_) written_(queued);
    return true;
}

} // namespace platform
