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
#include <type_traits>
#include <vector>

using namespace memstream_detail;

namespace {

// Needs from here on cannot be met: the grown capacity would not fit 32 bits.
constexpr uint64_t kLargestNeed = 0xAAAAAAA9u;

} // namespace

void SwapBytes(uint32_t n, uint8_t* p) {
    for (uint32_t i = 0; i < n / 2; ++i) {
        const uint8_t b = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = b;
    }
}

uint32_t memstream_detail::GrowCapacity(uint32_t needed) {
    const uint64_t c = (static_cast<uint64_t>(needed) / 512 + 1) * 512;
    const uint64_t capacity = c + c / 2;
    return capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
}

int32_t memstream_detail::Following(int32_t position, uint32_t n) {
    if (position == -1) return -1;
    const uint32_t next = static_cast<uint32_t>(position) + n;
    // An explicit offset that wraps onto -1 must not turn into "the current position".
    return next == UINT32_MAX ? -2 : static_cast<int32_t>(next);
}

// --- construction

TMemoryStream::TMemoryStream() : TMemoryStream(0) {}

TMemoryStream::TMemoryStream(uint32_t headerSize) : headerSize(headerSize) {
    block = NewBlock(1, kLineAllocation);
    Clear();
}

TMemoryStream::TMemoryStream(const TMemoryStream& other)
    : position(other.position), headerSize(other.headerSize), scratch(other.scratch) {
    block = NewBlock(other.block->capacity, kLineCopyAllocation);
    block->rawLength = other.block->rawLength;
    std::memcpy(block->Bytes(), other.block->Bytes(), other.block->rawLength);
}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
    if (this == &other) return *this;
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

uint8_t* TMemoryStream::GetRawBuffer() const {
    return block->Bytes();
}
uint32_t TMemoryStream::GetRawSize() const {
    return block->rawLength;
}
uint8_t* TMemoryStream::GetBuffer() const {
    return block->Bytes() + headerSize;
}
uint32_t TMemoryStream::GetSize() const {
    return block->rawLength - headerSize;
}
uint32_t TMemoryStream::GetCapacity() const {
    return block->capacity;
}

uint32_t TMemoryStream::Seek(uint32_t p) {
    position = p < GetSize() ? p : GetSize();
    return position;
}

uint32_t TMemoryStream::Skip(int32_t d) {
    return Seek(position + static_cast<uint32_t>(d));
}

uint32_t TMemoryStream::SeekFromEnd(int32_t d) {
    return Seek(GetSize() + static_cast<uint32_t>(d));
}

void TMemoryStream::SetRawSize(uint32_t n) {
    SetRawSizeTo(n);
}

void TMemoryStream::SetSize(uint32_t n) {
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
    if (n > block->capacity) GrowTo(n);
    block->rawLength = static_cast<uint32_t>(n);
    if (position > GetSize()) SeekFromEnd(0);
}

void TMemoryStream::GrowTo(uint64_t needed) {
    if (block == nullptr) AssertThrow(kSource, kLineNoBlock, nullptr, false);
    if (block->capacity >= needed) return;
    if (needed > kLargestNeed)
        AssertThrow(kSource, kLineUnlink, TrLocal("Memory Unlink Error!").constData(), false);
    Block* grown = NewBlock(GrowCapacity(static_cast<uint32_t>(needed)), kLineAllocation);
    grown->rawLength = block->rawLength;
    std::memcpy(grown->Bytes(), block->Bytes(), block->rawLength);
    FreeBlock(block);
    block = grown;
}

void TMemoryStream::CopyFrom(TMemoryStream* other) {
    Clear();
    if (other != nullptr) Write(other->GetBuffer(), other->GetSize(), -1);
    Rewind();
}

// --- raw reads and writes

uint32_t TMemoryStream::Read(void* destination, uint32_t n, int32_t at) {
    uint32_t count = 0;
    if (at == -1) {
        count = n < Remaining() ? n : Remaining();
        if (count > 0) {
            std::memmove(destination, GetBuffer() + position, count);
            Skip(static_cast<int32_t>(count));
        }
        return count;
    }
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
    if (from >= block->Bytes() && from < block->Bytes() + block->capacity) {
        const std::vector<uint8_t> own(from, from + n);
        return Write(own.data(), n, at);
    }
    if (at == -1) {
        const uint64_t end = static_cast<uint64_t>(position) + n;
        if (end > GetSize()) SetRawSizeTo(end + headerSize);
        std::memmove(GetBuffer() + position, source, n);
        Seek(static_cast<uint32_t>(end));
        return n;
    }
    const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(at)) + n;
    if (end > GetRawSize()) SetRawSizeTo(end);
    std::memmove(GetRawBuffer() + static_cast<uint32_t>(at), source, n);
    return n;
}

// --- failures

void TMemoryStream::Fail(bool fatal, int line, const char* text) {
    const QByteArray local = TrLocal(text);
    if (fatal) AssertThrow(kSource, line, local.constData(), false);
    ++softFailures;
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
           "\n[WARN ][SERVER] %s", local.constData());
}

// --- scalars

template <class T>
T TMemoryStream::ReadScalar(int32_t at, bool fatal, int line, const char* text) {
    static_assert(std::is_trivially_copyable<T>::value, "a scalar");
    if (at == -1 && Remaining() < sizeof(T)) {
        Fail(fatal, line, text);
        return T{};
    }
    uint8_t bytes[sizeof(T)] = {};
    Read(bytes, sizeof(T), at);
    if (sizeof(T) > 1 && swap) SwapBytes(sizeof(T), bytes);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <class T>
uint32_t TMemoryStream::WriteScalar(T value, int32_t at) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (sizeof(T) > 1 && swap) SwapBytes(sizeof(T), bytes);
    return Write(bytes, sizeof(T), at);
}

#define NEXAL_SCALAR_READ(Name, Type, Line, Text)                                                  \
    Type TMemoryStream::Name(int32_t at, bool fatal) {                                             \
        return ReadScalar<Type>(at, fatal, Line, Text);                                            \
    }
#define NEXAL_SCALAR_WRITE(Name, Type)                                                             \
    uint32_t TMemoryStream::Name(Type value, int32_t at) {                                         \
        return WriteScalar<Type>(value, at);                                                       \
    }

NEXAL_SCALAR_READ(ReadYBHandleC, uint16_t, 537, "Invalid ReadYBHandleC")
NEXAL_SCALAR_WRITE(WriteYBHandleC, uint16_t)
NEXAL_SCALAR_READ(ReadYBHandleF, uint32_t, 560, "Invalid ReadYBHandleF")
NEXAL_SCALAR_WRITE(WriteYBHandleF, uint32_t)
NEXAL_SCALAR_READ(ReadYBHandleT, uint32_t, 585, "Invalid ReadYBHandleT")
NEXAL_SCALAR_WRITE(WriteYBHandleT, uint32_t)
NEXAL_SCALAR_READ(ReadYBHandleW, uint32_t, 609, "Invalid ReadYBHandleW")
NEXAL_SCALAR_WRITE(WriteYBHandleW, uint32_t)
NEXAL_SCALAR_READ(ReadYBMsg, uint16_t, 632, "Invalid ReadYBMsg")
NEXAL_SCALAR_WRITE(WriteYBMsg, uint16_t)
NEXAL_SCALAR_READ(ReadYBInt, int32_t, kLineReadInt, "Invalid ReadYBInt")
NEXAL_SCALAR_READ(ReadYBInt64, int64_t, 672, "Invalid ReadYBInt")
NEXAL_SCALAR_WRITE(WriteYBInt, int32_t)
NEXAL_SCALAR_WRITE(WriteYBLargeInt, int64_t)
NEXAL_SCALAR_WRITE(WriteYBInt64, int64_t)
NEXAL_SCALAR_WRITE(WriteYBShort, int16_t)
NEXAL_SCALAR_READ(ReadYBUint, uint32_t, 732, "Invalid ReadYBUint")
NEXAL_SCALAR_READ(ReadYBUint64, uint64_t, 748, "Invalid ReadYBUint64")
NEXAL_SCALAR_WRITE(WriteYBUint, uint32_t)
NEXAL_SCALAR_WRITE(WriteYBUint64, uint64_t)
NEXAL_SCALAR_READ(ReadYBUint16, uint16_t, 786, "Invalid ReadYBUint16")
NEXAL_SCALAR_WRITE(WriteYBUint16, uint16_t)
NEXAL_SCALAR_READ(ReadYBint16, int16_t, 811, "Invalid ReadYBint16")
NEXAL_SCALAR_WRITE(WriteYBint16, int16_t)
NEXAL_SCALAR_READ(ReadYBColor, uint32_t, 835, "Invalid ReadYBColor")
NEXAL_SCALAR_WRITE(WriteYBColor, uint32_t)
NEXAL_SCALAR_READ(ReadYBChar, char, 860, "Invalid ReadYBChar")
NEXAL_SCALAR_WRITE(WriteYBChar, char)
NEXAL_SCALAR_READ(ReadYBDatetime, double, 907, "Invalid ReadYBDatetime")
NEXAL_SCALAR_WRITE(WriteYBDatetime, double)
NEXAL_SCALAR_READ(ReadYBDouble, double, 935, "Invalid ReadYBDouble")
NEXAL_SCALAR_WRITE(WriteYBDouble, double)
NEXAL_SCALAR_READ(ReadYBDbgact, char, 961, "Invalid ReadYBDbgact")
NEXAL_SCALAR_WRITE(WriteYBDbgact, char)
NEXAL_SCALAR_READ(ReadYBDbgenv, char, 987, "Invalid ReadYBDbgenv")
NEXAL_SCALAR_WRITE(WriteYBDbgenv, char)
NEXAL_SCALAR_READ(ReadYBCoords, int16_t, 1013, "Invalid ReadYBCoords")
NEXAL_SCALAR_WRITE(WriteYBCoords, int16_t)
NEXAL_SCALAR_READ(ReadYBByte, uint8_t, 1039, "Invalid ReadYBByte")
NEXAL_SCALAR_READ(ReadYBShort, int16_t, 1053, "Invalid ReadYBShort")
NEXAL_SCALAR_WRITE(WriteYBByte, uint8_t)
NEXAL_SCALAR_READ(ReadYBkeyCode, uint16_t, 1077, "Invalid ReadYBkeyCode")
NEXAL_SCALAR_WRITE(WriteYBkeyCode, uint16_t)
NEXAL_SCALAR_READ(ReadYbWord, uint16_t, 1103, "Invalid ReadYbWord")
NEXAL_SCALAR_WRITE(WriteYbWord, uint16_t)
NEXAL_SCALAR_READ(ReadYbFileTime, uint64_t, 1129, "Invalid ReadYbFileTime")
NEXAL_SCALAR_WRITE(WriteYbFileTime, uint64_t)

// A Boolean travels as one byte; any byte but 0 is true.
bool TMemoryStream::ReadYBBoolean(int32_t at, bool fatal) {
    return ReadScalar<uint8_t>(at, fatal, 888, "Invalid ReadYBBoolean") != 0;
}

uint32_t TMemoryStream::WriteYBBoolean(bool value, int32_t at) {
    return WriteScalar<uint8_t>(value ? 1 : 0, at);
}
