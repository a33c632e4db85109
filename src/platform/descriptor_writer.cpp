#include "platform/descriptor_writer.h"

#include "platform/crash_dump.h"
#include "platform/event_fd.h"
#include "platform/log.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Written bytes are cut off the front of the queue once they are this many and half of it.
constexpr std::size_t kCompactAt = 64 * 1024;

bool Transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

DescriptorWriter::DescriptorWriter(int fd, std::string name, Written written)
    : fd_(fd), name_(std::move(name)), written_(std::move(written)) {
    struct stat st{};
    socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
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
        wake = outAt_ == out_.size();
        out_.append(data, size);
        queued_.store(out_.size() - outAt_, std::memory_order_release);
    }
    if (wake) Wake();
}

std::size_t DescriptorWriter::Queued() {
    return queued_.load(std::memory_order_acquire);
}

bool DescriptorWriter::Flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return drained_.wait_for(lock, wait, [this] { return outAt_ == out_.size(); });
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
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t left = out_.size() - outAt_;
    dropped_ += left;
    out_.clear();
    outAt_ = 0;
    queued_.store(0, std::memory_order_release);
    drained_.notify_all();
    return left;
}

std::size_t DescriptorWriter::Dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void DescriptorWriter::Run() {
    UseAltSignalStack();
    // A reader that has gone makes a write fail with EPIPE rather than end the process, whatever
    // the process does with SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (;;) {
        bool writing = false;
        int timeout = wake_ >= 0 ? -1 : 50;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writing = outAt_ < out_.size();
            if (stopping_) {
                const auto now = std::chrono::steady_clock::now();
                if (!writing || now >= deadline_) return;
                timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline_ - now + std::chrono::microseconds(999))
                                  .count());
            }
        }
        pollfd fds[2] = {{writing ? fd_ : -1, POLLOUT, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, wake_ >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            LOG_F(ERROR, "The writer of %s cannot wait (%s): what is queued for it is dropped",
                  name_.c_str(), SystemErrorMessage(errno).c_str());
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
            dropped_ += out_.size() - outAt_;
            out_.clear();
            outAt_ = 0;
            queued_.store(0, std::memory_order_release);
            drained_.notify_all();
            return;
        }
        if (wake_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            DrainEventFd(wake_);
        }
        if (fds[0].revents != 0 && !WriteSome()) return;
    }
}

bool DescriptorWriter::WriteSome() {
    std::size_t queued = 0;
    {
        // The write does not block (see the header), so holding the lock meanwhile costs a
        // caller of Put at most one system call.
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t size = out_.size() - outAt_;
        const std::size_t chunk = socket_ ? size : std::min<std::size_t>(size, PIPE_BUF);
        const ssize_t n = socket_ ? ::send(fd_, out_.data() + outAt_, chunk,
                                            MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::write(fd_, out_.data() + outAt_, chunk);
        if (n < 0 && !Transient(errno)) {
            const int error = errno;
            failed_ = true;
            dropped_ += size;
            out_.clear();
            outAt_ = 0;
            queued_.store(0, std::memory_order_release);
            drained_.notify_all();
            LOG_F(WARNING, "Writing to %s failed (%s): the %zu bytes queued for it, and all that "
                  "come later, are dropped", name_.c_str(), SystemErrorMessage(error).c_str(), size);
            return false;
        }
        if (n > 0) outAt_ += std::size_t(n);
        if (outAt_ == out_.size()) {
            out_.clear();
            outAt_ = 0;
            drained_.notify_all();
        } else if (outAt_ >= kCompactAt && outAt_ * 2 >= out_.size()) {
            out_.erase(0, outAt_);
            outAt_ = 0;
        }
        queued = out_.size() - outAt_;
        queued_.store(queued, std::memory_order_release);
    }
    if (written_) written_(queued);
    return true;
}

} // namespace platform
