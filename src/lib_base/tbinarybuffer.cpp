/*
 * Implements the binary field containers. tBinaryRef owns a malloc'd block and its reference
 * count, and tBinaryBuffer raises and lowers that count as it attaches and releases blocks.
 * tBinaryData manages an unshared block with a trailing zero. Bad lengths and allocation failures
 * throw through AssertThrow.
 */
#include "lib_base/tbinarybuffer.h"

#include "lib_base/errors.h"
#include "lib_base/tr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSource = "lib_base/tbinarybuffer";
constexpr int32_t kMaxLength = 0x200000;

enum Line : int {
    kLineLength = 30,
    kLineAllocation = 39,
    kLineDataAllocation = 60,
    kLineDataLength = 61,
};

} // namespace

// --- tBinaryRef

tBinaryRef::tBinaryRef(const void* source, int32_t length) {
    SetData(source, length);
}

tBinaryRef::~tBinaryRef() {
    std::free(data);
    data = nullptr;
    length = 0;
    count = 0;
}

void tBinaryRef::SetData(const void* source, int32_t n) {
    // The check runs before the old block is freed, so a refused length leaves data and length
    // unchanged.
    if (n < 0 || n > kMaxLength)
        AssertThrow(kSource, kLineLength, TrLocal("Invalid binary buffer len").constData(), false);
    std::free(data);
    data = nullptr;
    length = n;
    if (n == 0) return;
    // Without a source, calloc zeroes the block; with one, the copy below overwrites malloc's
    // bytes.
    data = static_cast<uint8_t*>(source ? std::malloc(static_cast<size_t>(n))
                                        : std::calloc(1, static_cast<size_t>(n)));
    if (data == nullptr) {
        // Resetting the length before throwing leaves a consistent empty block, with null data and
        // length 0.
        length = 0;
        AssertThrow(kSource, kLineAllocation, TrLocal("Invalid binary buffer").constData(), false);
    }
    if (source) std::memcpy(data, source, static_cast<size_t>(n));
}

// --- tBinaryBuffer

tBinaryBuffer::tBinaryBuffer(const void* source, int32_t length) {
    // The new block's count is 0 until Attach raises it to 1.
    tBinaryRef* block = new tBinaryRef(source, length);
    Attach(block);
}

tBinaryBuffer::~tBinaryBuffer() {
    Release();
}

int32_t tBinaryBuffer::Attach(tBinaryRef* block) {
    if (block != nullptr)
        ++block->count; // before the release, so that attaching the block held keeps it alive
    Release();
    ref = block;
    return ref ? ref->count : 0;
}

void tBinaryBuffer::Release() {
    if (ref == nullptr) return;
    // The block is deleted when its count reaches 0; the handle forgets it either way.
    if (--ref->count <= 0) delete ref;
    ref = nullptr;
}

// --- tBinaryData

tBinaryData::~tBinaryData() {
    Free();
}

void tBinaryData::Free() {
    std::free(data);
    data = nullptr;
    length = 0;
}

void tBinaryData::Resize(int32_t n) {
    if (n < 0)
        AssertThrow(kSource, kLineDataLength, TrLocal("Invalid binary data len").constData(),
                    false);
    if (n == 0) {
        Free();
        return;
    }
    const size_t bytes = static_cast<size_t>(n) + 1;
    // Only a missing or too small block is reallocated, so shrinking keeps the larger allocation.
    // Example: Resize(4) allocates 5 bytes; a later Resize(2) keeps them, zeroes 3 and sets length
    // 2.
    if (data == nullptr || length < n) {
        void* grown = std::realloc(data, bytes);
        if (grown == nullptr) {
            const QByteArray what = TrLocal("Memory Allocation Failure");
            char text[96];
            std::snprintf(text, sizeof text, "%s ( %zu bytes )", what.constData(), bytes);
            AssertThrow(kSource, kLineDataAllocation, text, false);
        }
        data = static_cast<uint8_t*>(grown);
    }
    // Zeroing covers all n + 1 bytes, so no earlier content survives a nonzero resize.
    std::memset(data, 0, bytes);
    length = n;
}

void tBinaryData::CopyTo(tBinaryData& destination) const {
    // Copying onto itself returns early because Resize zeroes the destination first and would wipe
    // the source.
    if (&destination == this) return;
    destination.Resize(length);
    if (length > 0) std::memcpy(destination.data, data, static_cast<size_t>(length));
}
