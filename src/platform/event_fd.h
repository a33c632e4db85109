// An eventfd as a wake-up between threads: one side signals, the waiting side polls it and
// drains it. Both retry an interrupted call, so a signal delivered meanwhile loses no wake-up.
#pragma once

namespace platform {

// Adds one to the count (a descriptor < 0 is left alone).
void SignalEventFd(int fd);
// Takes the count, so that poll() waits again (a descriptor < 0 is left alone).
void DrainEventFd(int fd);

} // namespace platform
