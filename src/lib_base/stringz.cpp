// tString: buffers, construction, assignment and growth.
//
// The failure reports name this file as "lib_base/stringz" with fixed line numbers: those
// numbers are what log readers and support tools know the failures by, so they are constants
// here and not __LINE__.
#include "lib_base/stringz.h"

#include "lib_base/console.h"
#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/memory.h"
#include "lib_base/stringz_impl.h"
#include "lib_base/tr.h"
#include "platform/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The shared empty buffer, constant-initialised so that strings built by static initialisers
// of other files find it ready.
struct EmptyBlock {
    tStrRef ref;
    char text[16];
};
// Capacity 1 and a count of 0 that never changes, since AddRef and Release skip this block; the
// zeroed text makes it read as "".
EmptyBlock g_empty{tStrRef(1, 0), {}};
static_assert(sizeof(tStrRef) == 16, "the characters follow the header directly");

// Alloc adds 64 to the capacity, so this bound keeps the block size within 0x7FFFFFFF.
constexpr std::int64_t kMaxCapacity = 0x7FFFFFFF - 64;

} // namespace

namespace stringz {

std::int64_t CapacityForText(std::int64_t n) {
    // Always strictly above n, leaving room for the terminator: 15 gives 16, 16 gives 32.
    return (n / 16 + 1) * 16;
}

std::int64_t CapacityForRoom(std::int64_t n) {
    // Rounds the room up to a multiple of 16, at least 16: 16 stays 16, 17 gives 32.
    return n <= 0 ? 16 : (n + 15) / 16 * 16;
}

void Drop(tStrRef* ref) {
    if (ref == tStrRef::Empty()) return;
    if (tStrRef::Release(ref) == 0) tStrRef::Free(ref);
}

BufferHold::BufferHold(tStrRef* ref, bool counted, const void* pointer) {
    // When pointer lies inside this string's own counted buffer, an extra reference keeps those
    // characters alive while the string replaces its buffer; the destructor drops it.
    if (!counted || ref == tStrRef::Empty() || pointer == nullptr) return;
    const char* p = static_cast<const char*>(pointer);
    const char* begin = ref->Chars();
    if (p >= begin && p < begin + ref->capacity + 16) {
        tStrRef::AddRef(ref);
        ref_ = ref;
    }
}

BufferHold::~BufferHold() {
    if (ref_ != nullptr) Drop(ref_);
}

} // namespace stringz

using stringz::CapacityForRoom;
using stringz::CapacityForText;
using stringz::Drop;

// --- tStrRef

tStrRef* tStrRef::Empty() {
    return &g_empty.ref;
}

tStrRef* tStrRef::Alloc(std::int64_t capacity, int length, const char* source) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(capacity) + 64;
    void* block = nullptr;
    // A capacity outside 1 to kMaxCapacity leaves block null and goes to the allocation failure
    // report.
    if (capacity > 0 && capacity <= kMaxCapacity) block = MemAlloc(bytes, MEMKIND_STRREF);
    if (block == nullptr) AssertAllocFailure("lib_base/stringz", 442, bytes);
    MemSizeIncr(block);
    tStrRef* ref = static_cast<tStrRef*>(block);
    Init(ref, static_cast<int>(capacity), length, source);
    return ref;
}

void tStrRef::Init(tStrRef* ref, int capacity, int length, const char* source) {
    // The count starts at 1 for the new owner, and a terminator is written at length even when no
    // source is copied.
    new (ref) tStrRef(capacity, 1);
    ref->length = length;
    if (source != nullptr && length > 0)
        std::memcpy(ref->Chars(), source, static_cast<std::size_t>(length));
    ref->Chars()[length] = '\0';
}

void tStrRef::AddRef(tStrRef* ref) {
    if (ref != Empty()) ref->references.fetch_add(1, std::memory_order_relaxed);
}

std::int64_t tStrRef::Release(tStrRef* ref) {
    if (ref == Empty()) return 0;
    // acq_rel: the owner that takes the count to 0 frees the block, after every other owner's
    // last use of it.
    const std::int64_t count = ref->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // A count below 0 prints the thread, the block address and its text on the console; the count
    // is still returned.
    if (count < 0)
        ConsolePrintf("[%u] %x %s\n", platform::CurrentThreadId(),
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(ref)), ref->Chars());
    return count;
}

void tStrRef::Free(tStrRef*& owner) {
    if (owner != Empty()) {
        MemSizeDecr(owner);
        MemFree(owner);
    }
    // The owner's pointer is reset to the shared empty block so that it never points at freed
    // memory.
    owner = Empty();
}

// --- construction

tString::tString() : ref_(tStrRef::Empty()) {}

tString::tString(int size, char fill) : ref_(tStrRef::Empty()) {
    if (size <= 0) return;
    // size counts the terminator: size 5 with fill 'x' gives capacity 16 and the text "xxxx"; a
    // fill of '\0' leaves an empty text with that room.
    const std::int64_t capacity = CapacityForText(std::int64_t(size) + 1);
    ref_ = tStrRef::Alloc(capacity, 0, nullptr);
    if (fill != '\0') {
        std::memset(ref_->Chars(), fill, static_cast<std::size_t>(size - 1));
        SetLength(size - 1);
    }
}

tString::tString(const char* text, int length) : ref_(tStrRef::Empty()) {
    if (text == nullptr) return;
    // A length of 0 means the whole terminated text, so "abc" with 0 gives length 3 and capacity
    // 16.
    if (length == 0) length = static_cast<int>(std::strlen(text));
    const std::int64_t capacity = CapacityForText(length);
    // A negative length cannot be copied either; it fails like a wrapped capacity.
    if (length < 0 || capacity <= length || capacity > kMaxCapacity)
        AssertThrow("lib_base/stringz", 371, nullptr, false);
    ref_ = tStrRef::Alloc(capacity, length, text);
}

tString::tString(const char* text, Bounded bound) : ref_(tStrRef::Empty()) {
    if (text != nullptr) {
        const std::size_t whole = std::strlen(text);
        const std::int64_t capacity = CapacityForText(static_cast<std::int64_t>(whole));
        if (capacity > kMaxCapacity) AssertThrow("lib_base/stringz", 371, nullptr, false);
        // The capacity fits the whole text but only bound.size - 1 characters are copied: "hello"
        // with size 3 keeps "he".
        std::int64_t keep = static_cast<std::int64_t>(bound.size) - 1;
        if (keep > static_cast<std::int64_t>(whole)) keep = static_cast<std::int64_t>(whole);
        if (keep < 0) keep = 0;
        ref_ = tStrRef::Alloc(capacity, static_cast<int>(keep), text);
    } else if (bound.size > 0) {
        ref_ = tStrRef::Alloc(CapacityForRoom(bound.size), 0, nullptr);
    }
}

tString::tString(const tString& other) : ref_(tStrRef::Empty()) {
    // A constant source's buffer carries no count of its, so it is copied; any other buffer is
    // shared by one more reference.
    if (other.constant_) {
        const std::size_t length = std::strlen(other.c_str());
        const std::int64_t capacity = CapacityForText(static_cast<std::int64_t>(length));
        if (capacity > kMaxCapacity) AssertThrow("lib_base/stringz", 209, nullptr, false);
        ref_ = tStrRef::Alloc(capacity, static_cast<int>(length), other.c_str());
        return;
    }
    tStrRef::AddRef(other.ref_);
    ref_ = other.ref_;
}

tString::~tString() {
    Drop(ref_);
}

void* tString::operator new(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) AssertAllocFailure("cliconn/rmtcli", 76, size);
    return block;
}

void tString::operator delete(void* block) {
    std::free(block);
}

// --- assignment

tString& tString::operator=(const tString& other) {
    if (this == &other) return *this;
    // A constant target leaves its attached buffer without releasing it, as it holds no reference
    // on it.
    if (constant_) {
        constant_ = false;
        ref_ = tStrRef::Empty();
    }
    AssignString(&other);
    return *this;
}

void tString::AssignString(const tString* other) {
    if (other == nullptr)
        AssertThrowTr("lib_base/stringz", 1148, "Cannot copy string from NULL tString&");
    if (other->ref_ == nullptr)
        AssertThrowTr("lib_base/stringz", 1149, "Cannot copy string from NULL tString.ref");
    if (other == this) return;
    if (constant_) {
        constant_ = false;
        ref_ = tStrRef::Empty();
    }
    if (other->constant_) {
        AssignChars(other->c_str());
        return;
    }
    // The new buffer gains its reference before the old one is dropped, so assigning a string that
    // shares the same buffer never frees it midway.
    tStrRef* old = ref_;
    tStrRef::AddRef(other->ref_);
    ref_ = other->ref_;
    Drop(old);
}

tString& tString::AssignChars(const char* text) {
    if (text == nullptr || *text == '\0') {
        Assign(tStrRef::Empty());
        return *this;
    }
    // text may point into this string's own buffer, which EnsureUniqueSize can replace; the hold
    // keeps it readable until the copy is done, and memmove allows the overlap.
    const stringz::BufferHold hold(ref_, !constant_, text);
    const std::size_t length = std::strlen(text);
    EnsureUniqueSize(static_cast<std::int64_t>(length) + 1);
    if (text == ref_->Chars()) return *this;
    std::memmove(ref_->Chars(), text, length + 1);
    ref_->length = static_cast<int>(length);
    return *this;
}

void tString::Assign(tStrRef* buffer) {
    if (buffer == nullptr)
        AssertThrowTr("lib_base/stringz", 473, "Cannot assign from NULL tStrRef&");
    // One atomic decrement decides whether the old buffer goes: another owner may be dropping
    // its share at the same moment on another thread.
    tStrRef* old = ref_;
    tStrRef::AddRef(buffer);
    ref_ = buffer;
    Drop(old);
}

void tString::Clear() {
    Assign(tStrRef::Empty());
}

void tString::Attach(tStrRef* buffer) {
    if (buffer == nullptr)
        AssertThrowTr("lib_base/stringz", 96, "Cannot assign from NULL tStrRef*");
    // Only a counted buffer is released; an attached one stays with whoever attached it.
    if (!constant_) {
        tStrRef* old = ref_;
        ref_ = tStrRef::Empty();
        if (old != tStrRef::Empty() && tStrRef::Release(old) <= 0) tStrRef::Free(old);
    }
    ref_ = buffer;
    constant_ = true;
}

// --- growth

void tString::EnsureUnique(int n) {
    EnsureUniqueSize(n);
}

void tString::EnsureUniqueSize(std::int64_t n) {
    if (constant_) {
        // The uncounted buffer stays with whoever attached it; its text is not carried over.
        constant_ = false;
        ref_ = tStrRef::Empty();
    }
    // n is room in bytes with the terminator included; Resize passes n + 1 for n characters.
    const std::int64_t capacity = CapacityForRoom(n);
    const bool tooLarge = sizeCheck_ && capacity > MAX_STRING_SIZE;
    if (ref_ == tStrRef::Empty()) {
        if (tooLarge) AssertThrowTr("lib_base/stringz", 795, "String size overflow!");
        ref_ = tStrRef::Alloc(capacity, 0, nullptr);
        return;
    }
    // A shared buffer is copied into a new one of the requested capacity, keeping at most capacity
    // - 1 characters: a 40-character shared text with n of 5 becomes 15 characters in 16 bytes.
    // This string then drops its share of the old one.
    if (ref_->references.load(std::memory_order_acquire) > 1) {
        if (tooLarge) AssertThrowTr("lib_base/stringz", 774, "String size overflow!");
        const int keep = ref_->length < capacity - 1 ? ref_->length : int(capacity - 1);
        tStrRef* old = ref_;
        ref_ = tStrRef::Alloc(capacity, keep, old->Chars());
        Drop(old);
        return;
    }
    // A sole owner reallocates only when its capacity is below n, and frees the old block at once
    // since no one else holds it: capacity 16 with n of 20 gives a 32-byte copy of the same
    // length.
    if (ref_->capacity < n) {
        if (tooLarge) AssertThrowTr("lib_base/stringz", 814, "String size overflow!");
        tStrRef* old = ref_;
        ref_ = tStrRef::Alloc(capacity, old->length, old->Chars());
        tStrRef::Free(old);
    }
}

int tString::Reserve(int n) {
    EnsureUniqueSize(n);
    return ref_->capacity;
}

int tString::Resize(int n) {
    if (n < 0) AssertThrow("lib_base/stringz", 951, nullptr, false);
    // On an empty string, Resize(20) allocates capacity 32 and sets length 20 with the terminator
    // at position 20.
    EnsureUniqueSize(std::int64_t(n) + 1);
    SetLength(n);
    return n;
}

void tString::SetLength(int n) {
    // The shared empty buffer is read by every thread: it is never written, not even its 0.
    if (ref_ == tStrRef::Empty()) return;
    ref_->length = n;
    ref_->Chars()[n] = '\0';
}

void tString::SyncLength() {
    if (ref_ == tStrRef::Empty()) return;
    // The length becomes the position of the first NUL within the capacity, or the capacity when
    // there is none.
    SetLength(static_cast<int>(strnlen(ref_->Chars(), static_cast<std::size_t>(ref_->capacity))));
}

// --- access

char& tString::operator[](int position) {
    // Valid positions are 0 to length - 1; the terminator cannot be reached this way.
    if (position < 0 || position >= ref_->length)
        AssertThrowTr("lib_base/stringz", 1410, "string index out of bounds");
    return ref_->Chars()[position];
}

const char& tString::operator[](int position) const {
    if (position < 0 || position >= ref_->length)
        AssertThrowTr("lib_base/stringz", 1410, "string index out of bounds");
    return ref_->Chars()[position];
}

void tString::WarnIfConstant() const {
    // Only logs a warning for a constant string; it changes nothing and does not throw.
    if (!constant_) return;
    const QByteArray text = TrLocal("Cannot update a constant string");
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
           "\n[WARN ][SERVER] %s", text.constData());
}
