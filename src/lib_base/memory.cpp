/*
 * Thin wrappers over malloc, calloc and free, plus per-thread byte counting of blocks. MemSizeIncr
 * and MemSizeDecr change the calling thread's blockBalance only while the relaxed atomic switch is
 * on and that thread's record is registered and counting.
 */
#include "lib_base/memory.h"

#include <atomic>
#include <cstdlib>

#include <malloc.h>

namespace {
std::atomic<bool> g_accounting{false};
thread_local tMemRecord t_record{};
} // namespace

void* MemAlloc(std::uint64_t size, int /*kind*/) {
    // A size beyond SIZE_MAX would be truncated by the cast, so it is refused with null, as a
    // failed malloc would be.
    if (size > SIZE_MAX) return nullptr;
    return std::malloc(static_cast<std::size_t>(size));
}

void* MemCalloc(std::size_t count, std::size_t size, int /*kind*/) {
    return std::calloc(count, size);
}

void MemFree(void* block) {
    std::free(block);
}

tMemRecord& ThreadMemRecord() {
    return t_record;
}

void SetMemAccountingSwitch(bool on) {
    g_accounting.store(on, std::memory_order_relaxed);
}

bool MemAccountingSwitch() {
    return g_accounting.load(std::memory_order_relaxed);
}

bool MemCountingOn() {
    return MemAccountingSwitch() && t_record.registered && t_record.counting;
}

std::size_t MemBlockSize(void* block) {
    // The usable size can exceed the size requested; increments and decrements both measure this
    // way, so one block counted on both sides cancels out.
    return block ? ::malloc_usable_size(block) : 0;
}

void MemSizeIncr(void* block) {
    if (block == nullptr || !MemCountingOn()) return;
    t_record.blockBalance += static_cast<std::int64_t>(MemBlockSize(block));
}

void MemSizeDecr(void* block) {
    if (block == nullptr || !MemCountingOn()) return;
    t_record.blockBalance -= static_cast<std::int64_t>(MemBlockSize(block));
}
