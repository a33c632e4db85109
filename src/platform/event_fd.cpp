/*
 * Signals an eventfd by writing an eight-byte one, and drains it with one eight-byte read that
 * empties its count.
 */
#include "platform/event_fd.h"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

namespace platform {

void SignalEventFd(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainEventFd(int fd) {
    if (fd < 0) return;
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

} // namespace platform
