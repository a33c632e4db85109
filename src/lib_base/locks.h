// The library's locks and events.
//
// tCriticalSection is recursive: its owner may enter again (a try from the owner succeeds) and
// leaves as often as it entered. tRWLock is a base for containers that guard themselves; despite
// its name it is one recursive lock, and tReading and tWriting both take it, so readers exclude
// readers too and a reader may go on to write without releasing first.
//
// tSemaphore is a manual-reset event and tMTSemaphore an auto-reset one. Both may be dropped or
// closed while another thread waits on them: the waiter holds its own reference to the event's
// state and never touches the object it was called on once it has started to wait.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <memory>

class tCriticalSection {
public:
    tCriticalSection() = default;
    virtual ~tCriticalSection() = default;
    tCriticalSection(const tCriticalSection&) = delete;
    tCriticalSection& operator=(const tCriticalSection&) = delete;

    void Enter() { mutex_.Enter(); }
    void Leave() { mutex_.Leave(); }
    bool TryEnter() { return mutex_.TryEnter(); }

private:
    platform::RecursiveMutex mutex_;
};

// Holds a critical section for its own lifetime; a null section is not an error and holds
// nothing. Must be destroyed on the thread that built it.
class tWaiting {
public:
    explicit tWaiting(tCriticalSection* section);
    explicit tWaiting(tCriticalSection& section) : tWaiting(&section) {}
    virtual ~tWaiting();
    tWaiting(const tWaiting&) = delete;
    tWaiting& operator=(const tWaiting&) = delete;

private:
    tCriticalSection* section_;
};

// Holds a critical section only when it could be taken without waiting.
class tTryWaiting {
public:
    tTryWaiting() = default;
    virtual ~tTryWaiting();
    tTryWaiting(const tTryWaiting&) = delete;
    tTryWaiting& operator=(const tTryWaiting&) = delete;

    // False at once when the section is null or held by another thread.
    bool TryEnter(tCriticalSection* section);

private:
    tCriticalSection* held_ = nullptr;
};

class tRWLock {
public:
    tRWLock() = default;
    virtual ~tRWLock() = default;
    tRWLock(const tRWLock&) = delete;
    tRWLock& operator=(const tRWLock&) = delete;

private:
    friend class tReading;
    friend class tWriting;
    // Readers lock it too, also through a const object.
    mutable tCriticalSection section_;
};

class tReading {
public:
    explicit tReading(const tRWLock* lock);
    virtual ~tReading();
    tReading(const tReading&) = delete;
    tReading& operator=(const tReading&) = delete;

private:
    const tRWLock* lock_;
};

class tWriting {
public:
    explicit tWriting(tRWLock* lock);
    virtual ~tWriting();
    tWriting(const tWriting&) = delete;
    tWriting& operator=(const tWriting&) = delete;

private:
    tRWLock* lock_;
};

constexpr std::uint32_t INFINITE = platform::kInfinite;

// Manual-reset event, created non-signalled.
class tSemaphore {
public:
    tSemaphore();
    // Sets the event first, so that whoever still waits on it is released.
    virtual ~tSemaphore();
    tSemaphore(const tSemaphore&) = delete;
    tSemaphore& operator=(const tSemaphore&) = delete;

    // 1 when the event is signalled, 0 on time-out. Milliseconds may be INFINITE.
    int Wait(std::uint32_t milliseconds);
    void Set();
    void Reset();

private:
    platform::Event event_;
};

// Auto-reset event, created non-signalled: one Set releases one wait.
class tMTSemaphore {
public:
    tMTSemaphore();
    virtual ~tMTSemaphore();
    tMTSemaphore(const tMTSemaphore&) = delete;
    tMTSemaphore& operator=(const tMTSemaphore&) = delete;

    // True when the event was signalled; false on time-out or once the event is closed. A wait
    // that is under way when another thread closes the event runs to its own end.
    bool Wait(std::uint32_t milliseconds);
    void Set();
    void Close();

private:
    // Read and replaced atomically: Close may run while another thread is inside Wait or Set.
    std::shared_ptr<platform::Event> event_;
};
