/*
 * Manages a heap block laid out as a 4-byte guard, then size_ data bytes, then another guard.
 * GetBuffer points just past the first guard. Resize and the destructor call GuardsIntact before
 * they free the block. Every failed check goes through Fail, which throws a heap-allocated
 * tAssertException tagged with the creator's file and line.
 */
#include "lib_base/autochar.h"

#include "lib_base/errors.h"

#include <cstring>

namespace {

void WriteGuard(unsigned char* at, std::uint32_t guard) {
    // memcpy lets the guard sit at any alignment, because the trailing guard follows size_ data
    // bytes and size_ may be odd.
    std::memcpy(at, &guard, sizeof guard);
}

std::uint32_t ReadGuard(const unsigned char* at) {
    std::uint32_t guard;
    std::memcpy(&guard, at, sizeof guard);
    return guard;
}

} // namespace

AutoChar::AutoChar(int size, const char* file, int line) : file_(file), line_(line) {
    Resize(size);
}

AutoChar::~AutoChar() {
    if (block_ == nullptr) return;
    // The guards must be read before delete[], since the block cannot be touched afterwards. The
    // block is freed even when the check fails.
    const bool intact = GuardsIntact();
    delete[] block_;
    block_ = nullptr;
    if (!intact) Fail("AutoChar overrun");
}

bool AutoChar::GuardsIntact() const {
    return ReadGuard(block_) == kGuard && ReadGuard(block_ + kGuardBytes + size_) == kGuard;
}

void AutoChar::Fail(const char* text) const {
    // A pointer is thrown, so a handler has to catch tAssertException*.
    throw new tAssertException(file_, line_, text, false);
}

void AutoChar::Resize(int size) {
    if (size <= 0) Fail("invalid AutoChar size");
    unsigned char* old = block_;
    // When an overrun is found on resize, the block is freed and the object is left empty before
    // throwing, so the destructor later returns at once.
    if (old != nullptr && !GuardsIntact()) {
        delete[] old;
        block_ = nullptr;
        size_ = 0;
        Fail("AutoChar overrun");
    }
    // The data size plus one guard at each end; for example, size 9 allocates 17 bytes.
    unsigned char* fresh = new unsigned char[static_cast<std::size_t>(size) + 2 * kGuardBytes];
    WriteGuard(fresh, kGuard);
    WriteGuard(fresh + kGuardBytes + size, kGuard);
    if (old != nullptr) {
        const int keep = size < size_ ? size : size_;
        // Copying from the block start carries over the leading guard together with the first keep
        // data bytes. The trailing guard was already written at the new end, so shrinking from 20
        // to 8 bytes copies 12 bytes.
        std::memcpy(fresh, old, static_cast<std::size_t>(keep) + kGuardBytes);
        delete[] old;
    } else {
        // A new buffer starts as an empty C string. Only the first data byte is set.
        fresh[kGuardBytes] = 0;
    }
    block_ = fresh;
    size_ = size;
}

char& AutoChar::operator[](int index) {
    if (index < 0 || index >= size_) Fail("AutoChar operator[]");
    return GetBuffer()[index];
}

void AutoChar::memcpy(const void* source, std::uint64_t n) {
    // A zero count fails as well as one larger than the buffer.
    if (n == 0 || n > static_cast<std::uint64_t>(size_)) Fail("AutoChar memcpy");
    std::memcpy(GetBuffer(), source, static_cast<std::size_t>(n));
}

void AutoChar::memcpy2(std::uint64_t offset, const void* source, std::uint64_t n) {
    const std::uint64_t size = static_cast<std::uint64_t>(size_);
    // Writing the test as n > size - offset avoids overflow in offset + n. For example, size 10,
    // offset 8 and n 3 fails because 3 > 2.
    if (n == 0 || offset > size || n > size - offset) Fail("AutoChar memcpy2");
    std::memcpy(GetBuffer() + offset, source, static_cast<std::size_t>(n));
}

void AutoChar::memset(int value, std::uint64_t n) {
    if (n == 0 || n > static_cast<std::uint64_t>(size_)) Fail("AutoChar memset");
    std::memset(GetBuffer(), value, static_cast<std::size_t>(n));
}
