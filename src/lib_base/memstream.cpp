// The memory stream's buffer, positions, growth and scalar primitives.
#include "lib_base/memstream.h"

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/memory.h"
#include "lib_base/memstream_impl.h"
#include "lib_base/tr.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace memstream_detail;

namespace {

// Needs from here on cannot be met: the grown capacity would not fit 32 bits.
constexpr uint64_t kLargestNeed = 0xAAAAAAA9u;

} // namespace

// For odd n the middle byte stays put; n of 0 or 1 changes nothing.
void SwapBytes(uint32_t n, uint8_t* p) {
    for (uint32_t i = 0; i < n / 2; ++i) {
        const uint8_t b = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = b;
    }
}

// Example: needed 1000 gives 1000 / 512 = 1, plus 1 is 2, times 512 is 1024, plus 512 makes 1536;
// needed 0 gives 768.
uint32_t memstream_detail::GrowCapacity(uint32_t needed) {
    const uint64_t c = (static_cast<uint64_t>(needed) / 512 + 1) * 512;
    const uint64_t capacity = c + c / 2;
    return capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
}

// Position 10 with n 4 gives 14; the current position (-1) stays -1.
int32_t memstream_detail::Following(int32_t position, uint32_t n) {
    if (position == -1) return -1;
    const uint32_t next = static_cast<uint32_t>(position) + n;
    // An explicit offset that wraps onto -1 must not turn into "the current position".
    return next == UINT32_MAX ? -2 : static_cast<int32_t>(next);
}

// --- construction

TMemoryStream::TMemoryStream() : TMemoryStream(0) {}

// The one-byte block is then sized by Clear, which makes the raw length equal to the header size
// and grows the block when the header needs more.
TMemoryStream::TMemoryStream(uint32_t headerSize) : headerSize(headerSize) {
    block = NewBlock(1, kLineAllocation);
    Clear();
}

// The copy's block has the source's capacity; softFailures and decodeBudget start at their
// defaults.
TMemoryStream::TMemoryStream(const TMemoryStream& other)
    : position(other.position), headerSize(other.headerSize), scratch(other.scratch) {
    block = NewBlock(other.block->capacity, kLineCopyAllocation);
    block->rawLength = other.block->rawLength;
    std::memcpy(block->Bytes(), other.block->Bytes(), other.block->rawLength);
}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
    if (this == &other) return *this;
    // The new block is filled before the old one is freed, so a failed allocation leaves this
    // stream as it was.
    Block* copy = NewBlock(other.block->capacity, kLineCopyAllocation);
    copy->rawLength = other.block->rawLength;
    std::memcpy(copy->Bytes(), other.block->Bytes(), other.block->rawLength);
    FreeBlock(block);
    block = copy;
    position = other.position;
    headerSize = other.headerSize;
    scratch = other.scratch;
    swap = other.swap;
    return *this;
}

TMemoryStream::~TMemoryStream() {
    FreeBlock(block);
}

// Header and bytes share one zeroed allocation; Bytes() points just past the header. A failure is
// reported through AssertThrow with the requested byte count.
TMemoryStream::Block* TMemoryStream::NewBlock(uint32_t capacity, int failureLine) {
    const uint64_t bytes = static_cast<uint64_t>(capacity) + sizeof(Block);
    void* memory = MemCalloc(1, bytes, MEMKIND_STREAM);
    if (memory == nullptr) {
        const QByteArray what = TrLocal("Memory Allocation Failure");
        char text[128];
        std::snprintf(text, sizeof text, "%s ( %" PRIu64 " bytes )", what.constData(), bytes);
        AssertThrow(kSource, failureLine, text, false);
    }
    MemSizeIncr(memory);
    Block* b = static_cast<Block*>(memory);
    b->capacity = capacity;
    b->rawLength = 0;
    return b;
}

void TMemoryStream::FreeBlock(Block* b) {
    if (b == nullptr) return;
    MemSizeDecr(b);
    MemFree(b);
}

// --- the buffer

uint32_t TMemoryStream::Seek(uint32_t p) {
    // Clamped to the data size: Seek(100) on 40 data bytes gives 40.
    position = p < GetSize() ? p : GetSize();
    return position;
}

uint32_t TMemoryStream::Skip(int32_t d) {
    // A negative d wraps through unsigned arithmetic: position 10, d -4 gives 6, but position 2, d
    // -4 wraps high and clamps to the end, not to 0.
    return Seek(position + static_cast<uint32_t>(d));
}

uint32_t TMemoryStream::SeekFromEnd(int32_t d) {
    return Seek(GetSize() + static_cast<uint32_t>(d));
}

void TMemoryStream::SetRawSize(uint32_t n) {
    SetRawSizeTo(n);
}

void TMemoryStream::SetSize(uint32_t n) {
    // Summed in 64 bits so a data size near the limit plus the header does not wrap.
    SetRawSizeTo(static_cast<uint64_t>(n) + headerSize);
}

void TMemoryStream::Clear() {
    SetSize(0);
}

void TMemoryStream::Grow(uint32_t needed) {
    GrowTo(needed);
}

void TMemoryStream::SetRawSizeTo(uint64_t n) {
    // The header area is always there: a shorter raw length would make the data size wrap.
    if (n < headerSize) n = headerSize;
    // Only growth reallocates; a shorter length keeps the capacity.
    if (n > block->capacity) GrowTo(n);
    block->rawLength = static_cast<uint32_t>(n);
    // Keeps the position within the shortened data.
    if (position > GetSize()) SeekFromEnd(0);
}

void TMemoryStream::GrowTo(uint64_t needed) {
    if (block == nullptr) AssertThrow(kSource, kLineNoBlock, nullptr, false);
    if (block->capacity >= needed) return;
    if (needed > kLargestNeed)
        AssertThrow(kSource, kLineUnlink, TrLocal("Memory Unlink Error!").constData(), false);
    Block* grown = NewBlock(GrowCapacity(static_cast<uint32_t>(needed)), kLineAllocation);
    grown->rawLength = block->rawLength;
    // Only the raw length is copied; bytes beyond it are already zero from calloc.
    std::memcpy(grown->Bytes(), block->Bytes(), block->rawLength);
    FreeBlock(block);
    block = grown;
}

void TMemoryStream::CopyFrom(TMemoryStream* other) {
    Clear();
    // A null stream leaves the data empty.
    if (other != nullptr) Write(other->GetBuffer(), other->GetSize(), -1);
    Rewind();
}

// --- raw reads and writes

uint32_t TMemoryStream::Read(void* destination, uint32_t n, int32_t at) {
    uint32_t count = 0;
    if (at == -1) {
        // At the current position a read gets at most the remaining data and advances past it.
        count = n < Remaining() ? n : Remaining();
        if (count > 0) {
            std::memmove(destination, GetBuffer() + position, count);
            Skip(static_cast<int32_t>(count));
        }
        return count;
    }
    // Any other negative position becomes a huge offset, at or past the raw size, and reads
    // nothing.
    const uint32_t p = static_cast<uint32_t>(at);
    if (p >= GetRawSize()) return 0;
    count = n < GetRawSize() - p ? n : GetRawSize() - p;
    if (count > 0) std::memmove(destination, GetRawBuffer() + p, count);
    return count;
}

uint32_t TMemoryStream::Write(const void* source, uint32_t n, int32_t at) {
    if (n == 0) return 0;
    // Bytes of this very stream (a stream appended to itself) would go with the old block when
    // the write grows it: take them aside first.
    const uint8_t* from = static_cast<const uint8_t*>(source);
    // The test covers the whole capacity, not only the raw length, since any byte of the block
    // goes away when it grows.
    if (from >= block->Bytes() && from < block->Bytes() + block->capacity) {
        const std::vector<uint8_t> own(from, from + n);
        return Write(own.data(), n, at);
    }
    if (at == -1) {
        const uint64_t end = static_cast<uint64_t>(position) + n;
        // The data ends at position + n, so the raw size is that plus the header.
        if (end > GetSize()) SetRawSizeTo(end + headerSize);
        std::memmove(GetBuffer() + position, source, n);
        Seek(static_cast<uint32_t>(end));
        return n;
    }
    const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(at)) + n;
    // An explicit write extends the raw buffer to cover its end; a huge offset makes GrowTo refuse
    // the need.
    if (end > GetRawSize()) SetRawSizeTo(end);
    std::memmove(GetRawBuffer() + static_cast<uint32_t>(at), source, n);
    return n;
}

// --- failures

void TMemoryStream::Fail(bool fatal, int line, const char* text) {
    if (fatal) AssertThrow(kSource, line, TrLocal(text).constData(), false);
    // List reads compare this count before and after an item to stop at the first failure.
    ++softFailures;
    // With no log sink installed, a soft failure is only counted.
    if (!LogSinkInstalled()) return;
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
           "\n[WARN ][SERVER] %s", TrLocal(text).constData());
}
