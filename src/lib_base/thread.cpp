/*
 * Starts library threads and keeps track of them. Resume launches the OS thread at StartRoutine,
 * which calls theThreadProc. That routine records the id, counts the thread as running, runs
 * DoExecute, and then either leaves the object to its owner or deletes it itself. tThreadList is a
 * linked registry whose nodes are reused but never removed before the list is destroyed. Walkers
 * follow atomic next pointers without a list lock and lock each node in turn. The running count,
 * the ThreadsMoved beacon and the end events tie these parts together for WaitForThreadsEnd.
 */
#include "lib_base/thread.h"

#include "lib_base/console.h"
#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/memtrace.h"
#include "lib_base/tr.h"
#include "platform/sync.h"
#include "platform/thread_start.h"
#include "platform/threads.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

// One row per thread kind, indexed by the kind value; the class decides the shutdown phase in
// WaitForThreadsEnd.
struct KindRow {
    const char* name;
    int shutdownClass; // 10 servers, 20 workers, 0 none
};

const KindRow kKinds[kThreadKindCount] = {
    {"Thread", 10},
    {"WThread", 20},
    {"LSThread", 20},
    {"RmtSockThread", 20},
    {"JobThread", 20},
    {"IPCJobThread", 20},
    {"WebJobThread", 20},
    {"WebJobExThread", 20},
    {"SockServer", 10},
    {"SecureSockServer", 10},
    {"DbgSockThread", 20},
    {"MonitSockThread", 20},
    {"SockClientMonitor", 20},
    {"HttpThread", 20},
    {"HttpServer", 10},
    {"FtpThread", 20},
    {"FtpServer", 10},
    {"RPCThread", 20},
    {"RpcSockThread", 20},
    {"LBSockThread", 20},
    {"HttpsThread", 20},
    {"HttpsServer", 10},
    {"FileRmt", 20},
    {"GenThread", 20},
    {"VtThread", 20},
    {"GenServer", 10},
    {"VtServer", 10},
    {"SockClientListener", 20},
    {"FileServerSockThread", 20},
    {"HttpCfgRefreshThread", 20},
    {"TCPServer", 10},
    {"TCPThread", 20},
    {"JobTCPThread", 20},
    {"RmtWTThread", 20},
    {"SolviTelnetServerThread", 10},
    {"SolviTelnetWTThread", 20},
    {"SolviRmtSockThread", 20},
    {"CompilerThread", 0},
    {"VtJobAppThread", 0},
    {"4GLJobThread", 0},
    {"SQLiteWThread", 0},
    {"SQLiteThread", 0},
};

// The count of running library threads and its lock. Never destroyed: a detached thread may still
// take it while the process exits.
tCriticalSection& CountLock() {
    static tCriticalSection* lock = new tCriticalSection;
    return *lock;
}
// Changed only through CountThread, under CountLock.
std::atomic<int> g_running{0};

// Signalled when the running count changes and when a Resume returns, for the threads that wait
// for either. Never destroyed, for the same reason as the count's lock.
platform::Beacon& ThreadsMoved() {
    static platform::Beacon* beacon = new platform::Beacon;
    return *beacon;
}

// The beacon is signalled after the count has changed, so a waiter that re-reads the count after
// waking sees the new value.
void CountThread(int delta) {
    {
        tWaiting hold(CountLock());
        g_running.fetch_add(delta, std::memory_order_acq_rel);
    }
    ThreadsMoved().Signal();
}

// std::set_terminate is process-wide here. One dispatcher serves every thread: library threads
// get TerminateHandler, the others whatever handler the program had installed.
thread_local bool t_libraryThread = false;
std::mutex g_terminateMutex;
std::terminate_handler g_previousTerminate = nullptr;

// Library threads go to TerminateHandler first. If it returns, or for any other thread, the
// handler saved at install time runs, and abort ends the process if that one returns or none was
// saved.
[[noreturn]] void DispatchTerminate() {
    if (t_libraryThread) TerminateHandler();
    std::terminate_handler previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_terminateMutex);
        // Read under the mutex because another thread may be installing the dispatcher at the same
        // time.
        previous = g_previousTerminate;
    }
    if (previous != nullptr) previous();
    std::abort();
}

void StartRoutine(void* argument) {
    theThreadProc(static_cast<tThread*>(argument));
}

} // namespace

const char* ThreadKindName(std::uint8_t kind) {
    // Any kind beyond the table gets the fallback name.
    return kind < kThreadKindCount ? kKinds[kind].name : "*** UNKNOW ***";
}

int ThreadKindClass(std::uint8_t kind) {
    // Kinds beyond the table have class 0, so shutdown treats them like non-workers.
    return kind < kThreadKindCount ? kKinds[kind].shutdownClass : 0;
}

int RunningThreadCount() {
    return g_running.load(std::memory_order_acquire);
}

void InstallThreadTerminateHandler() {
    t_libraryThread = true;
    std::lock_guard<std::mutex> hold(g_terminateMutex);
    const std::terminate_handler current = std::get_terminate();
    // The comparison keeps the dispatcher from saving itself as the previous handler, which would
    // make it call itself forever. A handler is saved only on the first install, or after another
    // handler has replaced the dispatcher.
    if (current != DispatchTerminate) {
        g_previousTerminate = current;
        std::set_terminate(DispatchTerminate);
    }
}

// Fills ten 256-byte slots, so slots must hold 2560 bytes; each text is translated and cut to 255
// characters.
void ThreadErrorReport(char* slots) {
    static const char* const kTexts[10] = {"Error thread",
                                           "aFreeThread",
                                           "Sorry for this inconvenience",
                                           "Unexpected exception found",
                                           "theThreadProc -DoExecute()",
                                           "Please, contact",
                                           "KELBO",
                                           "Technology Department",
                                           "Stack Overflow found",
                                           "Thread Info"};
    for (int i = 0; i < 10; ++i)
        std::snprintf(slots + 256 * i, 256, "%s", TrLocal(kTexts[i]).constData());
}

// --- tThreadBase

void tThreadBase::Terminate(bool force) {
    // Stops nothing by itself: it only raises flags for the running code to read, and a forced
    // call sets both.
    terminated_.store(true, std::memory_order_release);
    if (force) forced_.store(true, std::memory_order_release);
}

// --- tThread

tThread::tThread(tThreadList* owner, bool selfDelete, int value, std::size_t stackSize)
    : selfDelete_(selfDelete), owner_(owner),
      stackSize_(24 * (stackSize == 0 ? std::size_t{1024 * 1024} : stackSize)),
      constructorValue_(value) {}

// EndThread first waits until the start routine is done with this object; only then is it taken
// out of the registry and the end event set for anyone still waiting.
tThread::~tThread() {
    EndThread();
    if (owner_ != nullptr) owner_->Unregister(this);
    owner_ = nullptr;
    endEvent_.Set();
}

void tThread::EndThread() {
    // Once launched, the start routine uses this object until it sets the end event, even when
    // Execute has already returned: wait for that, not only for a running Execute.
    if (!launched_.load(std::memory_order_acquire)) return;
    // Also before Execute has begun: it will then see the flag at once.
    if (!terminated_.load(std::memory_order_acquire)) Terminate(true);
    // A thread ending itself skips the wait, because its own end event is set only after its code
    // returns.
    if (platform::CurrentThreadId() != Id()) endEvent_.Wait(INFINITE);
}

// waitMode 1 waits for the start event, 2 for the end event, and any other value does not wait;
// id, when given, receives the thread id.
bool tThread::Resume(int waitMode, int* id) {
    // Declared first, so it signals once the in-resume flag below is clear again.
    struct SignalOnReturn {
        ~SignalOnReturn() { ThreadsMoved().Signal(); }
    } signalOnReturn;
    // While this guard lives, InResume reports true, so a self-deleting thread holds off deleting
    // the object.
    tThreadInResume inResume(&inResume_);
    for (int retries = 0;;) {
        // The exchange lets exactly one caller claim the launch; every other caller, and any call
        // after a launch, returns true without starting a second thread.
        if (Id() != 0 || launched_.exchange(true, std::memory_order_acq_rel)) {
            // Started before: by this call's predecessor, or by another Resume right now.
            if (id != nullptr) *id = static_cast<int>(Id());
            return true;
        }
        std::uint64_t handle = 0;
        // stackSize_ is 24 times the requested stack size, or 24 times 1 MiB when 0 was requested,
        // so a request of 0 gives 25165824 bytes.
        const int rc = platform::StartThread(StartRoutine, this, stackSize_, &handle);
        if (rc == 0) {
            // Until the thread stores its own id, the id given back is the low 32 bits of the
            // handle.
            if (id != nullptr) *id = static_cast<int>(static_cast<std::uint32_t>(handle));
            break;
        }
        // Giving back the claim lets a retry, or a later Resume, launch again.
        launched_.store(false, std::memory_order_release);
        errno = rc;
        // EAGAIN is retried up to ten times, 100 ms apart; any other error logs a fatal message
        // and returns false at once.
        if (retries < 10 && rc == EAGAIN) {
            platform::SleepMs(100);
            ++retries;
            continue;
        }
        tString now;
        now.FormatNow();
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_FATAL, -1, nullptr, nullptr, nullptr,
               "\n[FATAL][SERVER] [%s]%s%u%s%i%s%s%s", now.c_str(), TrLocal("[Thread ").constData(),
               platform::CurrentThreadId(), TrLocal("] Create Thread FAILED - Error ").constData(),
               rc, " - ", ErrnoText(static_cast<unsigned>(rc)), "\n");
        return false;
    }
    if (waitMode == 1) {
        // Up to three waits of 10 seconds each; the loop stops at the first wait that returns 1,
        // and Resume returns true even when none does.
        for (int i = 0; i < 3 && startEvent_.Wait(10000) != 1; ++i) {
        }
    } else if (waitMode == 2) {
        endEvent_.Wait(INFINITE);
    }
    // Once the thread has stored its id, that id replaces the handle-based one.
    if (Id() != 0 && id != nullptr) *id = static_cast<int>(Id());
    return true;
}

void tThread::DoExecute() {
    // Registration runs on the new thread before the start event is set, so a caller woken in
    // waitMode 1 finds the thread registered.
    if (owner_ != nullptr) owner_->Register(this);
    InstallThreadTerminateHandler();
    started_.store(true, std::memory_order_release);
    startEvent_.Set();
    // The size is recorded before and after Execute, so the peak covers at least both readings.
    SetMemSize(CurrentMemSize());
    Execute();
    SetMemSize(CurrentMemSize());
    // Also set when Execute returns on its own, so the registry sees a finished thread as
    // terminated.
    terminated_.store(true, std::memory_order_release);
    UnregisterThreadMemory();
    memRecord_ = nullptr;
}

void tThread::SetPriority(int level) {
    platform::SetThreadPriorityLevel(Id(), level);
}

void tThread::AddObserver(tThread* observer) {
    tWaiting hold(observersLock_);
    observers_.Add(observer);
}

void tThread::NotifyObservers() {
    tWaiting hold(observersLock_);
    for (int i = 0; i < observers_.Count(); ++i)
        observers_.Get(i)->OnThreadEvent(this, Forced());
}

void tThread::SetMemSize(std::int64_t size) {
    memSize_.store(size, std::memory_order_relaxed);
    std::int64_t peak = peakMemSize_.load(std::memory_order_relaxed);
    // compare_exchange_weak reloads peak when it fails, so the loop ends once the stored peak is
    // at least size. Example: with a peak of 100, size 150 stores 150 and size 80 leaves it.
    while (size > peak && !peakMemSize_.compare_exchange_weak(peak, size)) {
    }
}

// --- the start routine

void theThreadProc(tThread* thread) {
    // A null thread is still counted up and down, so the running count and the beacon see a thread
    // start and end.
    if (thread == nullptr) {
        ConsolePrintf("%s", "* @@@@@@@@@@@@@@@*** theThreadProc com ptr==0!!!");
        CountThread(+1);
        CountThread(-1);
        return;
    }
    bool reportFlags[2] = {false, false};
    const std::uint32_t id = platform::CurrentThreadId();
    // The id is stored first, so Id() is nonzero from here on and any later Resume returns early.
    thread->id_.store(id, std::memory_order_release);
    thread->idCopy_ = id;
    // reportFlags lives on this routine's stack; code running inside DoExecute may set it through
    // reportFlags_, and element 1 asks for the report below.
    thread->reportFlags_ = reportFlags;
    // Read now because a self-deleting thread's object is deleted below, and an owned one may be
    // deleted as soon as its end event is set.
    const bool selfDelete = thread->selfDelete_;
    thread->memRecord_ = RegisterThreadMemory(thread);
    if (MemAccountingDefault()) EnableThreadCounting();
    CountThread(+1);

    // The report texts are translated before Execute runs, so printing them afterwards needs no
    // translation.
    char slots[10 * 256];
    ThreadErrorReport(slots);
    thread->DoExecute();

    if (!selfDelete) {
        // Unregistering happens before the end event, so the owner never deletes an object that is
        // still in the registry.
        if (thread->owner_ != nullptr) thread->owner_->Unregister(thread);
        // The owner may delete the object from here on.
        thread->endEvent_.Set();
    } else {
        thread->endEvent_.Set();
    }
    if (reportFlags[1])
        ConsolePrintf("%s%10p%s%d \n", slots, static_cast<void*>(thread), slots + 256,
                      selfDelete ? 1 : 0);
    // A self-deleting thread first tells its observers, then waits until no Resume is still
    // running on the object.
    if (selfDelete) {
        thread->NotifyObservers();
        for (;;) {
            // The beacon count is taken before the check, so a signal from a Resume that finishes
            // between the check and the wait still ends the wait.
            const std::uint64_t seen = ThreadsMoved().Count();
            if (!thread->InResume()) break;
            logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_DEBUG, -1, nullptr, nullptr, nullptr,
                   "\n[DEBUG][SERVER] Thread %u Still in Resume() .. Waiting ...\n", id);
            ThreadsMoved().WaitPast(seen, platform::WaitStepMs(500));
        }
        // Out of the registry before the destructors run, so that no walk of the registry
        // meets a half-destroyed thread.
        if (thread->owner_ != nullptr) thread->owner_->Unregister(thread);
        delete thread;
    }
    // Every thread that ends lowers the count, whoever deletes its object.
    CountThread(-1);
}

// --- the registry

tThreadList::tThreadList() : first_(new tThreadNode), last_(first_) {}

tThreadList::~tThreadList() {
    WaitForThreadsEnd();
    tWaiting hold(listLock_);
    // After every thread has ended, the nodes are deleted under the list lock, from the last back
    // to the first through the previous links.
    tThreadNode* node = last_.load(std::memory_order_acquire);
    while (node != nullptr) {
        tThreadNode* previous = node->previous.load(std::memory_order_acquire);
        delete node;
        node = previous;
    }
}

void tThreadList::Register(tThread* thread) {
    if (thread == nullptr) return;
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        // Free nodes are reused: a node whose lock cannot be taken at once is skipped rather than
        // waited for, and the first free node found is taken.
        tTryWaiting hold;
        if (hold.TryEnter(node) && node->thread == nullptr) {
            node->thread = thread;
            thread->node_.store(node, std::memory_order_release);
            thread->registered_.store(true, std::memory_order_release);
            return;
        }
    }
    // With no free node, a new one is filled before it is linked, so a walker that reaches it
    // through next finds the thread already set.
    auto* node = new tThreadNode;
    node->thread = thread;
    thread->node_.store(node, std::memory_order_release);
    {
        // Only appends take the list lock; walkers follow next without it, and the release store
        // publishes the node whole.
        tWaiting hold(listLock_);
        tThreadNode* last = last_.load(std::memory_order_acquire);
        node->previous.store(last, std::memory_order_release);
        last->next.store(node, std::memory_order_release);
        last_.store(node, std::memory_order_release);
    }
    thread->registered_.store(true, std::memory_order_release);
}

void tThreadList::Unregister(tThread* thread) {
    // Returns at once for a thread that is not registered, so the destructor and theThreadProc may
    // both call this.
    if (thread == nullptr || !thread->registered_.load(std::memory_order_acquire)) return;
    tThreadNode* node = thread->node_.load(std::memory_order_acquire);
    if (node == nullptr) return;
    {
        tWaiting hold(node);
        // The node stays in the chain with a null thread for later reuse, and it is cleared only
        // if it still points at this thread.
        if (node->thread == thread) node->thread = nullptr;
        thread->node_.store(nullptr, std::memory_order_release);
        thread->registered_.store(false, std::memory_order_release);
    }
    // Setting the event cuts short the current pause in WaitForThreadsEnd.
    endEvent_.Set();
}

bool tThreadList::IsClosing() {
    tWaiting hold(closingLock_);
    return closing_;
}

void tThreadList::WaitForThreadsEnd() {
    {
        tWaiting hold(closingLock_);
        // Only the first call runs the shutdown; later and concurrent calls return at once,
        // possibly before it has finished.
        if (closing_) return;
        closing_ = true;
    }
    // Each pause ends at once when a thread leaves the registry: the event is cleared before the
    // pass looks, so a thread that leaves after the look still ends the pause.
    for (;;) {
        // Phase one: each pass force-terminates running workers (class 20) and pauses, and the
        // phase ends after a pass that finds no worker registered.
        endEvent_.Reset();
        int workers = 0;
        for (tThreadNode* node = first_; node != nullptr;
             node = node->next.load(std::memory_order_acquire)) {
            tWaiting hold(node);
            tThread* thread = node->thread;
            if (thread == nullptr || ThreadKindClass(thread->Kind()) != 20) continue;
            ++workers;
            if (thread->IsRunning() && !thread->IsTerminated()) thread->Terminate(true);
        }
        ConsolePrintf("*");
        endEvent_.Wait(platform::WaitStepMs(500));
        if (workers == 0) break;
    }
    ConsolePrintf("\n");
    // Phase two: force-terminate every registered thread, pass after pass, until the registry
    // holds none.
    for (;;) {
        endEvent_.Reset();
        bool finished = true;
        for (tThreadNode* node = first_; node != nullptr;
             node = node->next.load(std::memory_order_acquire)) {
            tWaiting hold(node);
            tThread* thread = node->thread;
            if (thread == nullptr) continue;
            finished = false;
            if (!thread->IsTerminated()) thread->Terminate(true);
        }
        ConsolePrintf(".");
        endEvent_.Wait(platform::WaitStepMs(500));
        if (finished) break;
    }
    ConsolePrintf("\n");
    // Phase three: threads that left the registry may still be inside theThreadProc, so wait on
    // the running count until it is zero, taking the beacon count before each check.
    const int running = RunningThreadCount();
    if (running != 0) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr,
               "\n[INFO ][SERVER] [%s %u] %s %i %s ...\n", TrLocal("Thread").constData(),
               platform::CurrentThreadId(),
               TrLocal("Wait for effective destruction of").constData(), running,
               TrLocal("threads").constData());
        for (;;) {
            const std::uint64_t seen = ThreadsMoved().Count();
            if (RunningThreadCount() == 0) break;
            ConsolePrintf("_");
            ThreadsMoved().WaitPast(seen, platform::WaitStepMs(500));
        }
    }
}

tThread* tThreadList::FindById(int id) {
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tWaiting hold(node);
        tThread* thread = node->thread;
        // Only running threads match; a registered thread that has stopped is ignored.
        if (thread != nullptr && thread->IsRunning() && static_cast<int>(thread->Id()) == id)
            return thread;
    }
    return nullptr;
}

tThread* tThreadList::FindByKind(std::uint8_t kind) {
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tWaiting hold(node);
        tThread* thread = node->thread;
        if (thread != nullptr && thread->IsRunning() && thread->Kind() == kind) return thread;
    }
    return nullptr;
}

int tThreadList::CountKind(std::uint8_t kind) {
    int count = 0;
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tWaiting hold(node);
        tThread* thread = node->thread;
        if (thread != nullptr && thread->IsRunning() && thread->Kind() == kind) ++count;
    }
    return count;
}

int tThreadList::CountRunning() {
    int count = 0;
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tWaiting hold(node);
        if (node->thread != nullptr && node->thread->IsRunning()) ++count;
    }
    return count;
}

// On success the node is returned still entered, so its thread cannot be unregistered until the
// caller calls Leave on it; on failure every node has been left.
tThreadNode* tThreadList::LockThreadNode(int id) {
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        node->Enter();
        tThread* thread = node->thread;
        if (thread != nullptr && thread->IsRunning() && static_cast<int>(thread->Id()) == id)
            return node;
        node->Leave();
    }
    return nullptr;
}

void tThreadList::CollectThreadIds(tArray<int>& out) {
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tWaiting hold(node);
        tThread* thread = node->thread;
        if (thread == nullptr || !thread->IsRunning()) continue;
        // Only running threads of kinds 3, 5, 7, 18, 32 and 36 are collected, each id as a new int
        // added to out.
        switch (thread->Kind()) {
        case 3:
        case 5:
        case 7:
        case 18:
        case 32:
        case 36:
            out.Add(new int(static_cast<int>(thread->Id())));
            break;
        default:
            break;
        }
    }
}

int tThreadList::ForEachRunning(tThreadCallback callback, void* argument, bool flag) {
    // Returns 0 once shutdown has begun; nodes that another thread holds are skipped, so the total
    // can leave some threads out.
    if (IsClosing() || callback == nullptr) return 0;
    int total = 0;
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tTryWaiting hold;
        if (!hold.TryEnter(node)) continue;
        tThread* thread = node->thread;
        if (thread == nullptr || !thread->IsRunning()) continue;
        int value = 0;
        // Each callback adds the value it writes to the total.
        callback(thread, argument, &value, flag);
        total += value;
    }
    return total;
}

// Unlike ForEachRunning, it waits for each node, visits stopped threads too and ignores the
// closing state.
int tThreadList::ForEachAll(tThreadCallback callback, void* argument, bool flag) {
    if (callback == nullptr) return 0;
    int total = 0;
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tWaiting hold(node);
        if (node->thread == nullptr) continue;
        int value = 0;
        callback(node->thread, argument, &value, flag);
        total += value;
    }
    return total;
}

int tThreadList::Statistics(tString& out) {
    int perKind[kThreadKindCount] = {};
    int total = 0;
    for (tThreadNode* node = first_; node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        tWaiting hold(node);
        tThread* thread = node->thread;
        if (thread == nullptr || !thread->IsRunning()) continue;
        ++total;
        const std::uint8_t kind = thread->Kind();
        if (kind < kThreadKindCount)
            ++perKind[kind]; // a kind beyond the table counts in the total only
    }
    tString line;
    // Example: 12 running threads, 3 of them of one kind, give a Total Threads line with 12, then
    // one line for each kind with a nonzero count, with names right-aligned in 30 columns.
    line.sprintf("%30s ... %u\n", "Total Threads", static_cast<unsigned>(total));
    out += line;
    for (int kind = 0; kind < kThreadKindCount; ++kind) {
        if (perKind[kind] == 0) continue;
        line.sprintf("%30s ... %u\n", kKinds[kind].name, static_cast<unsigned>(perKind[kind]));
        out += line;
    }
    return total;
}
