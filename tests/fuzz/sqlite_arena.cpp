/*
 * Gives SQLite a single-threaded heap that sorts requests into size classes. Each request is
 * rounded up to 8 bytes and put in the smallest power-of-two block, at least 32 bytes, that also
 * fits a 16-byte header. That block comes from its class's free list or is cut from the current
 * anonymous mapping. Free pushes a block back onto its class's list, and no memory is ever
 * returned to the system. Address-sanitizer poisoning marks which bytes the caller may touch: only
 * a live block's usable bytes are unpoisoned. UseSqliteArena registers these functions with
 * SQLite.
 */
#include "sqlite_arena.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>
#include <sqlite3.h>
#include <sys/mman.h>

namespace fuzzsupport {
namespace {

// Each block starts with this header (kept poisoned); its usable bytes follow.
struct Header {
    // Free and Realloc read this to find the block's free list and its full span, so it must
    // survive for as long as the block is live.
    std::uint32_t sizeClass; // the block spans 2^sizeClass bytes, header included
    // Size reports this value, and Realloc copies this many bytes when it moves a block.
    std::uint32_t usable;    // the bytes handed out: the request rounded up to 8
};
// Sixteen bytes rather than sizeof(Header): the static_assert checks that both the header and a
// free-list link fit, because a block's first bytes hold one or the other.
constexpr std::size_t kHeaderBytes = 16;
static_assert(sizeof(Header) <= kHeaderBytes && sizeof(void*) <= kHeaderBytes);
// Each refill maps 64 MiB, or exactly the request if it is larger. Whatever is left of the
// previous mapping is abandoned.
constexpr std::size_t kChunkBytes = std::size_t{64} << 20;
constexpr int kClasses = 40;

struct Arena {
    char* free[kClasses] = {}; // each free block's first bytes link to the next
    char* cursor = nullptr;
    char* end = nullptr;
};

Arena& TheArena() {
    static Arena arena;
    return arena;
}

// Zero and negative counts become 1 before rounding: 0 gives 8, 13 gives 16, 16 stays 16.
std::uint32_t RoundUp8(int bytes) {
    return (static_cast<std::uint32_t>(std::max(bytes, 1)) + 7u) & ~7u;
}

// Starts at class 5, so the smallest block is 32 bytes. For example, usable 16 needs 32 bytes and
// gives class 5, while usable 24 needs 40 bytes and gives class 6, a 64-byte block.
int ClassFor(std::uint32_t usable) {
    int c = 5;
    while ((std::size_t{1} << c) < usable + kHeaderBytes)
        ++c;
    return c;
}

// The arena's bookkeeping reads and writes the poisoned headers and free links.
__attribute__((no_sanitize("address"))) char* Carve(std::size_t bytes) {
    Arena& a = TheArena();
    // A fresh mapping is made only when the rest of the current one is too short for this block.
    if (static_cast<std::size_t>(a.end - a.cursor) < bytes) {
        const std::size_t size = std::max(bytes, kChunkBytes);
        void* chunk =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (chunk == MAP_FAILED) return nullptr;
        ASAN_POISON_MEMORY_REGION(chunk, size);
        a.cursor = static_cast<char*>(chunk);
        a.end = a.cursor + size;
    }
    char* block = a.cursor;
    a.cursor += bytes;
    return block;
}

__attribute__((no_sanitize("address"))) void* Malloc(int bytes) {
    if (bytes < 0) return nullptr;
    const std::uint32_t usable = RoundUp8(bytes);
    const int c = ClassFor(usable);
    if (c >= kClasses) return nullptr;
    Arena& a = TheArena();
    char* block = a.free[c];
    if (block != nullptr) {
        // Pops the list head: the next free block's address is stored in the popped block's first
        // bytes.
        std::memcpy(&a.free[c], block, sizeof(char*));
    } else {
        block = Carve(std::size_t{1} << c);
        if (block == nullptr) return nullptr;
    }
    const Header header{static_cast<std::uint32_t>(c), usable};
    // The header overwrites the free-list link that sat in these bytes.
    std::memcpy(block, &header, sizeof header);
    // Only the rounded request is unpoisoned, so the header and any slack to the end of the block
    // still trip the checker.
    ASAN_UNPOISON_MEMORY_REGION(block + kHeaderBytes, usable);
    return block + kHeaderBytes;
}

__attribute__((no_sanitize("address"))) Header HeaderOf(void* memory) {
    Header header;
    std::memcpy(&header, static_cast<char*>(memory) - kHeaderBytes, sizeof header);
    return header;
}

__attribute__((no_sanitize("address"))) void Free(void* memory) {
    if (memory == nullptr) return;
    char* block = static_cast<char*>(memory) - kHeaderBytes;
    const Header header = HeaderOf(memory);
    // The whole block is poisoned again, so any use after free is caught until Malloc hands the
    // block out anew.
    ASAN_POISON_MEMORY_REGION(block, std::size_t{1} << header.sizeClass);
    Arena& a = TheArena();
    // The list is last-in first-out: the block freed most recently is the first one reused.
    std::memcpy(block, &a.free[header.sizeClass], sizeof(char*));
    a.free[header.sizeClass] = block;
}

__attribute__((no_sanitize("address"))) void* Realloc(void* memory, int bytes) {
    if (memory == nullptr) return Malloc(bytes);
    if (bytes < 0) return nullptr;
    const Header header = HeaderOf(memory);
    const std::uint32_t usable = RoundUp8(bytes);
    // If the new size still fits the block, it is reused in place. For example, a 64-byte block
    // takes any usable size up to 48.
    if (usable + kHeaderBytes <= (std::size_t{1} << header.sizeClass)) {
        char* block = static_cast<char*>(memory) - kHeaderBytes;
        // The whole tail is poisoned first, so shrinking hides the bytes past the new size, then
        // the new usable range is opened.
        ASAN_POISON_MEMORY_REGION(memory, (std::size_t{1} << header.sizeClass) - kHeaderBytes);
        ASAN_UNPOISON_MEMORY_REGION(memory, usable);
        const Header resized{header.sizeClass, usable};
        std::memcpy(block, &resized, sizeof resized);
        return memory;
    }
    void* moved = Malloc(bytes);
    if (moved == nullptr) return nullptr;
    // Copies only the bytes both sizes cover.
    std::memcpy(moved, memory, std::min(header.usable, usable));
    Free(memory);
    return moved;
}

int Size(void* memory) {
    return memory == nullptr ? 0 : static_cast<int>(HeaderOf(memory).usable);
}

int Roundup(int bytes) {
    return static_cast<int>(RoundUp8(bytes));
}

int Init(void*) {
    return SQLITE_OK;
}

void Shutdown(void*) {}

} // namespace

// SINGLETHREAD is set because the arena takes no lock. The process aborts if SQLite refuses any of
// the three settings.
void UseSqliteArena() {
    static const sqlite3_mem_methods methods{Malloc,  Free, Realloc,  Size,
                                             Roundup, Init, Shutdown, nullptr};
    if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) {
        std::abort();
    }
}

} // namespace fuzzsupport
