/*
 * Keeps a per-thread tally of memory. Each thread's tMemRecord, from ThreadMemRecord, holds a
 * running size and block balance that Change moves up or down for objects or raw sizes while
 * MemCountingOn holds, and mirrors the size into the registered tThread. When the record's trace
 * flag is set, each change becomes a line in ./tmi.log, which EnableMemTrace opens only if the
 * file already exists; lines are built without allocation and written under a lock that is never
 * destroyed. A thread can set its counting flag only after RegisterThreadMemory, and only while
 * the accounting switch is on.
 */
#include "lib_base/memtrace.h"

#include "lib_base/console.h"
#include "lib_base/locks.h"
#include "lib_base/thread.h"
#include "platform/threads.h"

#include <atomic>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The default for new threads; MemAccountingDefault reads it, and CurrentMemSize and
// CurrentBlockBalance return 0 while it is off.
std::atomic<bool> g_defaultForNewThreads{false};
// -1 means no log is open; EnableMemTrace sets it once.
std::atomic<int> g_traceFile{-1};

// Never destroyed: a detached thread may still take it while the process exits.
tCriticalSection& TraceLock() {
    static tCriticalSection* lock = new tCriticalSection;
    return *lock;
}

// Another thread may read these fields of a record (QueryMemSize); its owner writes them.
template <typename T>
T Load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T>
void Store(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// A signed decimal number at out; returns the characters written. No allocation.
int Decimal(char* out, long long value) {
    // Digits are produced lowest first, then reversed into out; the unsigned negation handles the
    // most negative value, and -42 gives "-42", 3 characters.
    char digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int w = 0;
    if (value < 0) out[w++] = '-';
    while (n > 0)
        out[w++] = digits[--n];
    return w;
}

// Copies without a terminator; callers add the returned count to their offset.
int Text(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return static_cast<int>(n);
}

// Lines from different threads stay whole under the lock; the write's result is ignored.
void WriteLine(const char* line, int length) {
    const int fd = g_traceFile.load(std::memory_order_acquire);
    if (fd < 0) return;
    tWaiting hold(TraceLock());
    const ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(length));
    (void)ignored;
}

// Only the owning thread calls this, so memorySize is read plainly but stored atomically for
// QueryMemSize; 100 increased by 40 stores 140.
void Change(bool increase, void* object, std::size_t size) {
    tMemRecord& record = ThreadMemRecord();
    const auto delta = static_cast<std::int64_t>(size);
    const std::int64_t previous = record.memorySize;
    const std::int64_t now = increase ? previous + delta : previous - delta;
    Store(record.memorySize, now);
    if (record.thread != nullptr) record.thread->SetMemSize(now);
    if (record.trace) {
        char line[256];
        int n = Text(line, increase ? "* incr" : "* decr");
        // A size change with no object is marked "* incrX" or "* decrX".
        if (object == nullptr) n += Text(line + n, "X");
        n += Text(line + n, " threadId=");
        n += Decimal(line + n, record.threadId);
        n += Text(line + n, " prevsize=");
        n += Decimal(line + n, previous);
        n += Text(line + n, "  change=");
        n += Decimal(line + n, delta);
        n += Text(line + n, " newsize=");
        n += Decimal(line + n, now);
        n += Text(line + n, " addr=");
        n += Decimal(line + n, static_cast<long long>(reinterpret_cast<std::intptr_t>(object)));
        line[n++] = '\n';
        WriteLine(line, n);
    }
    record.blockBalance += increase ? delta : -delta;
}

} // namespace

// Returns the access result when the file is missing or a log is already open, otherwise the
// descriptor; a thread losing the compare-exchange closes its own.
int EnableMemTrace() {
    SetMemAccountingSwitch(true);
    const int exists = ::access("./tmi.log", F_OK);
    if (exists != 0 || g_traceFile.load(std::memory_order_acquire) >= 0) return exists;
    const int fd = ::open("./tmi.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int expected = -1;
    if (fd >= 0 && !g_traceFile.compare_exchange_strong(expected, fd))
        ::close(fd); // another thread opened it first
    return fd;
}

void DisableMemTrace() {
    SetMemAccountingSwitch(false);
}

bool MemTraceEnabled() {
    return MemAccountingSwitch();
}

// Sets the default for new threads and the calling thread's counting.
void SetMemAccounting(bool on) {
    g_defaultForNewThreads.store(on, std::memory_order_relaxed);
    SetThreadCounting(on);
}

void SetThreadCounting(bool on) {
    if (on)
        EnableThreadCounting();
    else
        DisableThreadCounting();
}

bool MemAccountingDefault() {
    return g_defaultForNewThreads.load(std::memory_order_relaxed);
}

// Counting is switched on only for a registered record while the accounting switch is on.
void EnableThreadCounting() {
    tMemRecord& record = ThreadMemRecord();
    if (MemAccountingSwitch() && record.registered) Store(record.counting, true);
}

void DisableThreadCounting() {
    Store(ThreadMemRecord().counting, false);
}

void MemTraceOn() {
    ThreadMemRecord().trace = true;
}

void MemTraceOff() {
    ThreadMemRecord().trace = false;
}

tMemRecord* RegisterThreadMemory(tThread* thread) {
    tMemRecord& record = ThreadMemRecord();
    record.threadId = platform::CurrentThreadId();
    record.thread = thread;
    Store(record.registered, true);
    return &record;
}

// Counting is cleared before registration, so a reader never sees counting without registration.
void UnregisterThreadMemory() {
    tMemRecord& record = ThreadMemRecord();
    Store(record.counting, false);
    Store(record.registered, false);
}

void MemIncrObject(void* object) {
    if (object != nullptr && MemCountingOn()) Change(true, object, MemBlockSize(object));
}

void MemDecrObject(void* object) {
    if (object != nullptr && MemCountingOn()) Change(false, object, MemBlockSize(object));
}

void MemIncrSize(std::size_t size) {
    if (MemCountingOn()) Change(true, nullptr, size);
}

void MemDecrSize(std::size_t size) {
    if (MemCountingOn()) Change(false, nullptr, size);
}

// Overwrites the size alone; the tThread mirror and the block balance are left as they are.
void SetMemSizeValue(std::int64_t value) {
    if (MemCountingOn()) Store(ThreadMemRecord().memorySize, value);
}

std::int64_t CurrentMemSize() {
    return MemAccountingDefault() && MemCountingOn() ? ThreadMemRecord().memorySize : 0;
}

std::int64_t CurrentBlockBalance() {
    return MemAccountingDefault() && MemCountingOn() ? ThreadMemRecord().blockBalance : 0;
}

// May read another thread's record; the trace line depends on the caller's own trace flag.
std::int64_t QueryMemSize(tMemRecord* record) {
    if (record == nullptr || !MemAccountingSwitch() || !Load(record->registered) ||
        !Load(record->counting))
        return 0;
    const std::int64_t size = Load(record->memorySize);
    if (ThreadMemRecord().trace) {
        char line[96];
        int n = Text(line, "* query threadId=");
        n += Decimal(line + n, Load(record->threadId));
        n += Text(line + n, " size=");
        n += Decimal(line + n, size);
        line[n++] = '\n';
        WriteLine(line, n);
    }
    return size;
}

// The size is cast to int for printing.
void YBCheckMemSize(const char* function, const char* file, int line) {
    const std::int64_t size = CurrentMemSize();
    if (size < 0)
        ConsolePrintf("* YBCheckMemSize: negative memsize %d at func [%s] in source [%s] at line "
                      "%d, thread=%d\n",
                      static_cast<int>(size), function, file, line,
                      static_cast<int>(platform::CurrentThreadId()));
}

void YBCheckMemSizeOf(std::int64_t size, const char* function, const char* file, int line) {
    if (size < 0)
        ConsolePrintf("* YBCheckMemSize: negative memsize %d at func [%s] in source [%s] at line "
                      "%d\n",
                      static_cast<int>(size), function, file, line);
}

// Seven names; any other kind gives "UNKNOW".
const char* MemKindName(int kind) {
    static const char* const kNames[] = {"OBJECT", "POOLOBJ",  "LSTBUFF",       "BUFFER",
                                         "STRREF", "CHARPAGE", "VARLISTHASHTAB"};
    return kind >= 0 && kind < 7 ? kNames[kind] : "UNKNOW";
}
