/*
 * Scoped holders that enter a critical section when built and leave it when destroyed, each doing
 * nothing for a null pointer, plus thin wrappers over platform events. tReading and tWriting both
 * enter the lock's single section, so the two behave the same here.
 */
#include "lib_base/locks.h"

tWaiting::tWaiting(tCriticalSection* section) : section_(section) {
    if (section_) section_->Enter();
}

tWaiting::~tWaiting() {
    if (section_) section_->Leave();
}

tTryWaiting::~tTryWaiting() {
    if (held_) held_->Leave();
}

bool tTryWaiting::TryEnter(tCriticalSection* section) {
    if (!section || !section->TryEnter()) return false;
    held_ = section;
    return true;
}

tReading::tReading(const tRWLock* lock) : lock_(lock) {
    if (lock_) lock_->section_.Enter();
}

tReading::~tReading() {
    if (lock_) lock_->section_.Leave();
}

tWriting::tWriting(tRWLock* lock) : lock_(lock) {
    if (lock_) lock_->section_.Enter();
}

tWriting::~tWriting() {
    if (lock_) lock_->section_.Leave();
}

tSemaphore::tSemaphore() : event_(platform::Event::Reset::Manual) {}

tSemaphore::~tSemaphore() {
    event_.Set();
}

int tSemaphore::Wait(std::uint32_t milliseconds) {
    return event_.Wait(milliseconds) == platform::Event::WaitResult::Signalled ? 1 : 0;
}

void tSemaphore::Set() {
    event_.Set();
}

void tSemaphore::Reset() {
    event_.Clear();
}

tMTSemaphore::tMTSemaphore()
    : event_(std::make_shared<platform::Event>(platform::Event::Reset::Automatic)) {}

tMTSemaphore::~tMTSemaphore() {
    Close();
}

bool tMTSemaphore::Wait(std::uint32_t milliseconds) {
    // The atomic copy keeps the event alive for the whole wait even if Close drops the object's
    // reference meanwhile; after Close the copy is null and Wait returns false at once.
    const std::shared_ptr<platform::Event> event = std::atomic_load(&event_);
    if (!event) return false;
    return event->Wait(milliseconds) == platform::Event::WaitResult::Signalled;
}

void tMTSemaphore::Set() {
    if (const std::shared_ptr<platform::Event> event = std::atomic_load(&event_)) event->Set();
}

void tMTSemaphore::Close() {
    std::atomic_store(&event_, std::shared_ptr<platform::Event>());
}
