/*
 * Runs the standard-input reader thread. run() waits in poll, reads blocks of up to kBlockSize
 * bytes and feeds them to the frames, and it reports Ended only when input ends by itself. A pipe
 * lets the destructor wake a thread blocked in poll. The destructor sets stopping_ first, so the
 * stop it causes is not reported as end of input.
 */
#include "adapter/dap/console_cin.h"

#include "platform/crash_dump.h"
#include "platform/log.h"

#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Read when each reader is constructed, so a later SetObserver affects only readers made after it.
std::atomic<tConsoleCin::Observer*> g_observer{nullptr};

} // namespace

void tConsoleCin::SetObserver(Observer* observer) {
    g_observer.store(observer);
}

tConsoleCin::tConsoleCin(int fd) : fd_(fd) {
    frames_.SetObserver(g_observer.load());
    // Standard input and output carry bytes untranslated on this platform already.
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        LOG_F(ERROR, "tConsoleCin: no wake-up pipe (errno %d)", errno);
}

tConsoleCin::~tConsoleCin() {
    // Set before the wake-up byte is written, so run() sees the stop when poll returns.
    stopping_.store(true, std::memory_order_release);
    frames_.Stop(); // a reader waiting for room goes on and sees the stop
    if (wake_[1] >= 0) {
        const char stop = 1;
        while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
        }
    }
    // The thread is joined before the pipe is closed, so it never polls a closed descriptor.
    wait();
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

void tConsoleCin::run() {
    platform::UseAltSignalStack();
    const auto scratch = std::make_unique<char[]>(kBlockSize);
    for (;;) {
        const QByteArray block = ReadBlock(scratch.get());
        if (block.isNull()) {
            if (!stopping_.load(std::memory_order_acquire)) frames_.Ended();
            return;
        }
        frames_.Feed(block);
    }
}

QByteArray tConsoleCin::ReadBlock(char* scratch) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Without a pipe only the input is polled, and the destructor cannot wake a blocked reader.
    const nfds_t count = wake_[0] >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        // A wake-up ends reading even when input is also pending.
        if (count == 2 && fds[1].revents != 0) return {};
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(fd_, scratch, kBlockSize);
        // Interrupted or would-block reads are retried instead of ending the input.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input, or an error: reading on would only repeat it.
        if (n <= 0) return {};
        return QByteArray(scratch, int(n));
    }
}
