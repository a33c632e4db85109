// Library threads: tThread runs its Execute on a thread of its own (with a chosen stack size),
// with start and end events, optional self-deletion, observers and an owner registry;
// tThreadList is the registry that finds, counts, enumerates and finally stops its threads.
//
// Terminate only raises flags: Execute is expected to poll IsTerminated and return. A class
// derived from tThread calls EndThread in its own destructor: by the time tThread's destructor
// runs, the derived part (Execute and the members it uses) is gone.
#pragma once

#include "lib_base/list.h"
#include "lib_base/locks.h"
#include "lib_base/memory.h"
#include "lib_base/stringz.h"
#include "lib_base/strlist.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class tThreadList;
class tThreadNode;

// The name of a thread kind ("*** UNKNOW ***" beyond the table), and its shutdown class:
// 10 servers, 20 workers, 0 none.
const char* ThreadKindName(std::uint8_t kind);
int ThreadKindClass(std::uint8_t kind);
constexpr int kThreadKindCount = 42;

class tThreadBase {
public:
    tThreadBase() = default;
    virtual bool IsTerminated() { return terminated_.load(std::memory_order_acquire); }
    virtual ~tThreadBase() = default;
    virtual std::uint8_t Kind() = 0;
    virtual void Execute() = 0;
    // Sets the terminated flag, and the forced flag (never cleared) when force is set.
    virtual void Terminate(bool force);

    tThreadBase(const tThreadBase&) = delete;
    tThreadBase& operator=(const tThreadBase&) = delete;

protected:
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> forced_{false};
    std::atomic<std::uint32_t> id_{0};    // 0 until the thread runs
    std::atomic<bool> registered_{false}; // the thread is in a registry
    tMemRecord* memRecord_ = nullptr;     // the thread's accounting record while it works
};

class tThread : public tThreadBase {
public:
    // The stack is 24 times stackSize, or 24 MiB when 0 is given.
    tThread(tThreadList* owner, bool selfDelete, int value, std::size_t stackSize);
    ~tThread() override;

    // Starts the thread unless it was started before. waitMode 1 waits up to 30 s for Execute to
    // begin, 2 waits for the thread to end. id receives the thread's id when it is known.
    bool Resume(int waitMode, int* id);
    void DoExecute();
    bool IsRunning() const { return started_ && !terminated_; }
    int WaitEnd() { return endEvent_.Wait(INFINITE); }
    // Once the thread was launched: terminates it (also before Execute began) and waits until
    // its start routine is done with this object. Nothing for a thread never started, or when
    // called on the thread itself.
    void EndThread();
    // 0 normal, 1 highest, -1 lowest; other levels change nothing.
    void SetPriority(int level);
    void AddObserver(tThread* observer);
    virtual void OnThreadEvent(tThread* thread, bool forced) {}
    virtual void NotifyObservers();

    std::uint32_t Id() const { return id_.load(std::memory_order_acquire); }
    bool SelfDelete() const { return selfDelete_; }
    bool InResume() const { return inResume_.load(std::memory_order_acquire); }
    bool Forced() const { return forced_.load(std::memory_order_acquire); }
    tSemaphore& EndEvent() { return endEvent_; }
    int Value() const { return value_; }
    std::size_t StackSize() const { return stackSize_; }
    // Stores the size as current and raises the peak.
    void SetMemSize(std::int64_t size);
    std::int64_t MemSize() const { return memSize_.load(std::memory_order_relaxed); }
    std::int64_t PeakMemSize() const { return peakMemSize_.load(std::memory_order_relaxed); }

private:
    friend class tThreadList;
    friend void theThreadProc(tThread* thread);

    int value_ = 0;
    tSemaphore endEvent_;
    tSemaphore startEvent_;
    std::atomic<bool> inResume_{false};
    bool selfDelete_;
    std::atomic<bool> launched_{false}; // a Resume has started (or is starting) the thread
    tArray<tThread> observers_;
    std::atomic<std::int64_t> memSize_{0};
    std::atomic<std::int64_t> peakMemSize_{0};
    tThreadList* owner_;
    std::atomic<tThreadNode*> node_{nullptr};
    tCriticalSection observersLock_;
    bool* reportFlags_ = nullptr; // the start routine's two report flags
    std::uint32_t idCopy_ = 0;
    std::size_t stackSize_;
    // Kept as the constructor was given it; nothing reads it.
    [[maybe_unused]] int constructorValue_;
};

class tThreadNode : public tCriticalSection {
public:
    tThread* thread = nullptr; // read and written under the node's own lock
    std::atomic<tThreadNode*> previous{nullptr};
    std::atomic<tThreadNode*> next{nullptr};
};

class tThreadInResume {
public:
    explicit tThreadInResume(std::atomic<bool>* flag) : flag_(flag) { flag_->store(true); }
    ~tThreadInResume() { flag_->store(false); }
    tThreadInResume(const tThreadInResume&) = delete;
    tThreadInResume& operator=(const tThreadInResume&) = delete;

private:
    std::atomic<bool>* flag_;
};

using tThreadCallback = void (*)(tThread* thread, void* argument, int* value, bool flag);

class tThreadList {
public:
    tThreadList();
    virtual ~tThreadList();
    tThreadList(const tThreadList&) = delete;
    tThreadList& operator=(const tThreadList&) = delete;

    void Register(tThread* thread);
    void Unregister(tThread* thread);
    bool IsClosing();
    // Stops the workers, then every thread, and waits until no library thread runs.
    void WaitForThreadsEnd();

    tThread* FindById(int id);
    tThread* FindByKind(std::uint8_t kind);
    int CountKind(std::uint8_t kind);
    int CountRunning();
    // The running thread's node with the node's lock held (the caller leaves it), or null.
    tThreadNode* LockThreadNode(int id);
    // Appends a new int with the id of each running thread of kinds 3, 5, 7, 18, 32 and 36.
    void CollectThreadIds(tArray<int>& out);
    int ForEachRunning(tThreadCallback callback, void* argument, bool flag);
    // Every node that holds a thread, running or not, also while closing; a node that another
    // thread holds is waited for.
    int ForEachAll(tThreadCallback callback, void* argument, bool flag);
    // Appends "%30s ... %u\n" lines: the total, then each kind with running threads. Returns the
    // number of running threads.
    int Statistics(tString& out);

private:
    tCriticalSection listLock_;
    tCriticalSection closingLock_;
    tSemaphore endEvent_; // set whenever a thread leaves the registry
    tThreadNode* first_;
    std::atomic<tThreadNode*> last_;
    bool closing_ = false; // under closingLock_
    // Declared and never used, like the spare lock.
    [[maybe_unused]] std::int64_t reserved_ = 0;
    tStringList names_;
    [[maybe_unused]] std::uint8_t spare_ = 0;
    tCriticalSection spareLock_;
};

// The start routine of every tThread.
void theThreadProc(tThread* thread);
// Ten 256-byte report texts.
void ThreadErrorReport(char* slotText);
// Library threads started and not yet ended.
int RunningThreadCount();
// Makes the calling thread report an escaped exception through TerminateHandler; other threads
// keep the terminate handler the program installed.
void InstallThreadTerminateHandler();
