// Allocation wrappers with an allocation kind, and the per-thread block hooks that string
// buffers and memory streams call around each allocation.
//
// The kind exists so that memory can be counted by kind; the wrappers pass straight to the C
// library. The hooks count only while the process-wide accounting switch is on and the calling
// thread's record is registered and counting, which nothing in this program sets up.
#pragma once

#include <cstddef>
#include <cstdint>

class tThread;

enum tMemKind : int {
    MEMKIND_ARRAY = 2,    // item arrays of the array templates
    MEMKIND_STREAM = 3,   // memory-stream buffers
    MEMKIND_STRREF = 4,   // string buffers
    MEMKIND_CHARPAGE = 5, // symbol-table pages
};

void* MemAlloc(std::uint64_t size, int kind);
void* MemCalloc(std::size_t count, std::size_t size, int kind);
void MemFree(void* block);

void MemSizeIncr(void* block);
void MemSizeDecr(void* block);

// The calling thread's accounting record (zero at thread start).
struct tMemRecord {
    bool registered;
    bool counting;
    std::int64_t memorySize;
    std::int64_t blockBalance;
    bool trace;
    std::uint32_t threadId;
    tThread* thread;
};
tMemRecord& ThreadMemRecord();

// The process-wide accounting switch (off at start).
void SetMemAccountingSwitch(bool on);
bool MemAccountingSwitch();

// The switch is on and the calling thread is registered and counting.
bool MemCountingOn();

// The size the allocator gave a block (0 for null).
std::size_t MemBlockSize(void* block);
