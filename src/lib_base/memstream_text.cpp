// The memory stream's strings, binaries and lists of them.
#include "lib_base/errors.h"
#include "lib_base/fileinfo.h"
#include "lib_base/memstream.h"
#include "lib_base/memstream_impl.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/tr.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace memstream_detail;

// --- strings

namespace {

// The text becomes the n bytes at p. A buffer that is the string's own and has room is written
// over; one shared with other strings stays theirs, and the string takes a new one.
void AssignText(tString& text, const uint8_t* p, uint32_t n) {
    // The buffer is rewritten in place only for a non-constant string that is not the shared empty
    // reference, is held by exactly one reference and has capacity strictly above n, so the
    // terminator fits too: capacity 8 takes up to 7 characters.
    tStrRef* ref = text.Ref();
    if (!text.IsConstant() && ref != tStrRef::Empty() &&
        ref->references.load(std::memory_order_acquire) == 1 &&
        static_cast<uint64_t>(ref->capacity) > n) {
        // The string's own buffer with room: the text and its terminator go over the old one.
        if (n > 0) std::memcpy(ref->Chars(), p, n);
        ref->Chars()[n] = '\0';
        ref->length = static_cast<int32_t>(n);
        return;
    }
    // Every other case drops the current buffer first, so a buffer other strings hold is never
    // written; an empty text ends here as a cleared string.
    text.Clear();
    if (n == 0) return;
    text.EnsureUnique(static_cast<int>(n) + 1);
    std::memcpy(text.Ref()->Chars(), p, n);
    text.SetLength(static_cast<int>(n));
}

} // namespace

// The result is the stream's scratch string, which this read, ReadYBStringEx and ReadYBShortString
// all overwrite; copy it before the next such read.
const tString& TMemoryStream::ReadYBString(int32_t at, bool fatal) {
    return ReadString(at, fatal, kLineStringEmpty, kLineStringLength);
}

// Differs from ReadYBString only in the lines its failure reports carry.
const tString& TMemoryStream::ReadYBStringEx(int32_t at, bool fatal) {
    return ReadString(at, fatal, kLineStringExEmpty, kLineStringExLength);
}

// A failed LocateString leaves a null text and length 0, so the scratch string comes back empty
// rather than keeping the previous read.
const tString& TMemoryStream::ReadString(int32_t at, bool fatal, int emptyLine, int lengthLine) {
    const uint8_t* text = nullptr;
    uint32_t length = 0;
    LocateString(at, fatal, emptyLine, lengthLine, &text, &length);
    AssignText(scratch, text, length);
    return scratch;
}

// Same read as ReadYBString, but the text goes straight into destination and the scratch string is
// left alone.
void TMemoryStream::ReadYBStringInto(tString* destination, int32_t at, bool fatal) {
    const uint8_t* text = nullptr;
    uint32_t length = 0;
    LocateString(at, fatal, kLineStringEmpty, kLineStringLength, &text, &length);
    AssignText(*destination, text, length);
}

// With at == -1 the text starts at the current position and a success consumes it; any other at is
// an offset into the raw buffer and leaves the position unchanged.
bool TMemoryStream::LocateString(int32_t at, bool fatal, int emptyLine, int lengthLine,
                                 const uint8_t** text, uint32_t* length) {
    *length = 0;
    if (Remaining() == 0) {
        Fail(fatal, emptyLine, "Invalid TMemoryStream::ReadYBString");
        return false;
    }
    // The text runs from the start point to the first 0 byte before the end of the data.
    const uint8_t* start;
    const uint8_t* end = GetBuffer() + GetSize();
    if (at == -1) {
        start = GetBuffer() + position;
    } else {
        // An offset past the raw data, a start at or past the end, and a missing terminator all
        // return false without a report.
        if (static_cast<uint32_t>(at) >= GetRawSize()) return false;
        start = GetRawBuffer() + static_cast<uint32_t>(at);
    }
    if (start >= end) return false;
    const void* zero = std::memchr(start, 0, static_cast<size_t>(end - start));
    if (zero == nullptr) return false; // no terminator: nothing consumed, nothing reported
    const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - start);
    if (Remaining() < n) {
        Fail(fatal, lengthLine, "Invalid String Len TMemoryStream::ReadYBString");
        return false;
    }
    // The terminator is consumed too: reading "ab" and its 0 byte moves the position by 3.
    if (at == -1) position += n + 1;
    *text = start;
    *length = n;
    return true;
}

// A null text is written as a lone 0 byte, which reads back as an empty string.
uint32_t TMemoryStream::WriteYBString(const char* text, int32_t at) {
    if (text == nullptr) {
        const char zero = 0;
        return Write(&zero, 1, at);
    }
    return Write(text, static_cast<uint32_t>(std::strlen(text)) + 1, at);
}

uint32_t TMemoryStream::WriteYBString(const tString& text, int32_t at) {
    return Write(text.c_str(), static_cast<uint32_t>(text.Length()) + 1, at);
}

// No terminator follows, so nothing marks where this text ends on a later read.
uint32_t TMemoryStream::WriteYBText(const tString& text, int32_t at) {
    return Write(text.c_str(), static_cast<uint32_t>(text.Length()), at);
}

// --- short strings and short binaries

uint32_t TMemoryStream::WriteYBShortString(const char* text, int32_t at) {
    // The layout is one length byte then the characters, with no terminator; lengths of 255 and up
    // are refused, so the longest is 254.
    const size_t n = text ? std::strlen(text) : 0;
    if (n >= 255)
        AssertThrow(kSource, kLineShortString, TrLocal("Incompatible string size.").constData(),
                    false);
    uint32_t written = WriteYBByte(static_cast<uint8_t>(n), at);
    // Following(at, 1) puts the characters just after the length byte; for at == -1 it stays -1
    // and the write continues at the current position.
    if (n > 0) written += Write(text, static_cast<uint32_t>(n), Following(at, 1));
    return written;
}

uint32_t TMemoryStream::WriteYBShortString(const tString& text, int32_t at) {
    return WriteYBShortString(text.c_str(), at);
}

const tString& TMemoryStream::ReadYBShortString(int32_t at, bool fatal) {
    const uint8_t n = ReadYBByte(at, fatal);
    scratch.Resize(n);
    if (n > 0) {
        // Characters the stream cannot supply are 0.
        std::memset(&scratch[0], 0, n);
        Read(&scratch[0], n, Following(at, 1));
    }
    return scratch;
}

uint32_t TMemoryStream::WriteYBShortBin(const void* source, uint8_t n, int32_t at) {
    uint32_t written = WriteYBByte(n, at);
    if (n > 0) written += Write(source, n, Following(at, 1));
    return written;
}

// Reads only the length byte; with at == -1 it advances past it, so a following ReadYBShortBinData
// at -1 picks up the bytes.
uint8_t TMemoryStream::ReadYBShortBinLen(int32_t at, bool fatal) {
    return ReadYBByte(at, fatal);
}

uint32_t TMemoryStream::ReadYBShortBinData(void* destination, uint8_t n, int32_t at) {
    return Read(destination, n, at);
}

// --- binaries

uint32_t TMemoryStream::WriteYBBin(const void* source, int32_t length, int32_t at) {
    // The layout is a 4-byte length then the bytes; a negative length is refused through
    // AssertThrow before anything is written.
    if (length < 0)
        AssertThrow(
            kSource, kLineNegativeBin,
            TrLocal("Invalid negative buffer size on TMemoryStream::WriteYBBin").constData(),
            false);
    WriteYBInt(length, at);
    return Write(source, static_cast<uint32_t>(length), Following(at, 4));
}

// Reads a 32-bit value and puts the position back; success means the soft-failure count did not
// change during the read.
bool TMemoryStream::PeekInt(int32_t at, bool fatal, int32_t* value) {
    const uint32_t failures = softFailures;
    const uint32_t before = position;
    *value = ReadYBInt(at, fatal);
    position = before;
    return failures == softFailures;
}

int32_t TMemoryStream::PeekYBBinLength(int32_t at, bool fatal) {
    int32_t n = 0;
    PeekInt(at, fatal, &n);
    return n;
}

// Checks that n bytes fit after a 4-byte length word; the Remaining() >= 4 test keeps the
// subtraction from wrapping, and the 64-bit sum means at 10 with n = 6 needs a raw size of at
// least 20.
bool TMemoryStream::FitsAfterLength(int32_t n, int32_t at) const {
    if (n < 0) return false;
    if (at == -1) return Remaining() >= 4 && static_cast<uint32_t>(n) <= Remaining() - 4;
    const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(at)) + 4 + n;
    return end <= GetRawSize();
}

// reserve is called only for a length that fits and returns where the n bytes go, or null to
// refuse; any refusal returns -1, a success what Read copied.
int32_t TMemoryStream::ReadBinInto(int32_t at, bool fatal,
                                   const std::function<void*(int32_t)>& reserve) {
    int32_t n = 0;
    if (!PeekInt(at, fatal, &n)) return -1;
    void* destination = FitsAfterLength(n, at) ? reserve(n) : nullptr;
    if (destination == nullptr) {
        Fail(fatal, kLineBinLength, "Invalid binary length on TMemoryStream::ReadYBBin");
        return -1;
    }
    // PeekInt restored the position, so the length word is skipped only once the length is
    // accepted.
    if (at == -1) Skip(4);
    return static_cast<int32_t>(Read(destination, static_cast<uint32_t>(n), Following(at, 4)));
}

int32_t TMemoryStream::ReadYBBin(void* destination, uint32_t capacity, int32_t at, bool fatal) {
    const int32_t copied = ReadBinInto(at, fatal, [&](int32_t n) -> void* {
        if (static_cast<uint32_t>(n) > capacity) return nullptr;
        // A null return means refusal, so an empty binary needs some non-null address even when
        // destination is null.
        static uint8_t nothing;
        return n == 0 ? &nothing : destination;
    });
    return copied < 0 ? 0 : copied;
}

void TMemoryStream::ReadYBBinaryList(tBinaryList* list, int32_t at, bool fatal) {
    int32_t count = 0;
    if (!PeekInt(at, fatal, &count)) return;
    // Every item takes at least its 4-byte length; the items follow the count word, which a read
    // at the current position has not consumed yet.
    const uint32_t room = at == -1 ? Remaining() - 4 : Remaining();
    // With 20 bytes left at the current position, room is 16 and at most 4 items are accepted.
    if (count > 0 && static_cast<uint32_t>(count) > room / 4) {
        Fail(fatal, kLineCount, "Invalid count on TMemoryStream::ReadYBBinaryList");
        return;
    }
    if (at == -1) Skip(4);
    for (int32_t i = 0; i < count; ++i) {
        // The item's length is peeked, not consumed, so the decode budget is charged for its bytes
        // before any are read.
        const int32_t length = Remaining() >= 4 ? PeekYBBinLength(-1, false) : 0;
        if (!ChargeListItem(kBinaryItemCost + static_cast<uint32_t>(length > 0 ? length : 0),
                            fatal, "Invalid count on TMemoryStream::ReadYBBinaryList")) {
            return;
        }
        std::unique_ptr<tBinaryBuffer> item;
        const int32_t copied = ReadBinInto(-1, fatal, [&](int32_t n) -> void* {
            item.reset(new tBinaryBuffer(nullptr, n + 1));
            return item->GetData();
        });
        if (copied < 0) return;
        // The buffer stays owned by the unique_ptr until Add returns, so a refused item or an
        // early return frees it.
        list->Add(item.get());
        item.release();
    }
}

// Only the count honours at; the items always go at the current position.
void TMemoryStream::WriteYBBinaryList(tBinaryList* list, int32_t at) {
    WriteYBInt(list->Count(), at);
    for (int i = 0; i < list->Count(); ++i) {
        const tBinaryBuffer* item = list->Get(i);
        WriteYBBin(item->GetData(), item->GetLength(), -1);
    }
}

void TMemoryStream::ReadYBBinData(tBinaryData* data, int32_t at, bool fatal) {
    const int32_t copied = ReadBinInto(at, fatal, [&](int32_t n) -> void* {
        data->Resize(n);
        static uint8_t nothing;
        return n == 0 ? &nothing : data->GetData();
    });
    if (copied < 0) data->Free();
}

void TMemoryStream::WriteYBBinData(const tBinaryData* data, int32_t at) {
    WriteYBBin(data->GetData(), data->GetLength(), at);
}

// --- string lists

void TMemoryStream::ReadStringList(tStringList* list, int32_t at, bool fatal) {
    // After this guard the count and the strings are read with fatal set, whatever the caller
    // passed.
    if (at == -1 && Remaining() < 4) {
        Fail(fatal, kLineStringList, "Invalid ReadStringList");
        return;
    }
    ReadStrings(list, ReadYBInt(at, true), true);
}

// Reads only at the current position; a refused list count puts the position back to before the
// count.
void TMemoryStream::ReadYBStringList(tStringList* list, bool fatal) {
    const uint32_t failures = softFailures;
    const uint32_t before = position;
    const int32_t count = ReadYBInt(-1, fatal);
    // A refused count is not consumed, like any other failed read.
    if (failures == softFailures && !ReadStrings(list, count, fatal)) Seek(before);
}

// Returns false only when the count is refused, so a list cut short by a failed or over-budget
// item still returns true; a count of 5 with 3 bytes remaining is refused.
bool TMemoryStream::ReadStrings(tStringList* list, int32_t count, bool fatal) {
    // Every string takes at least its terminator: a larger count cannot be genuine, and would
    // otherwise append empty strings for as long as the count lasts.
    if (count > 0 && static_cast<uint32_t>(count) > Remaining()) {
        Fail(fatal, kLineCount, "Invalid count on TMemoryStream::ReadStringList");
        return false;
    }
    for (; count > 0; --count) {
        const uint32_t failures = softFailures;
        const tString& text = ReadYBString(-1, fatal);
        // A list read stops at the first item that fails, and does not keep it.
        if (failures != softFailures) break;
        if (!ChargeListItem(kStringItemCost + static_cast<uint32_t>(text.Length()), fatal,
                            "Invalid count on TMemoryStream::ReadStringList")) {
            break;
        }
        // text refers to the scratch string, so it is added here before the next ReadYBString
        // overwrites it.
        list->Add(text.c_str());
    }
    return true;
}

void TMemoryStream::WriteStringList(const tStringList& list, int32_t at) {
    const int count = list.Count();
    WriteYBInt(count, at);
    for (int i = 0; i < count; ++i)
        WriteYBString(list.Get(i), -1);
}

// --- file lists

void TMemoryStream::WriteYBFileList(tFileList* list, int32_t /*position*/) {
    // Each entry is name, size, time text and attributes; an empty name after the last entry ends
    // the list, and the position argument is unused.
    for (int i = 0; i < list->Count(); ++i) {
        tFileInfo* entry = list->Get(i);
        WriteYBString(entry->GetName(), -1);
        WriteYBInt(entry->GetSize(), -1);
        // The time travels as the decimal text of its low 32 bits taken as signed.
        char time[16];
        // A time whose low 32 bits are 0xFFFFFFFF is written as "-1".
        std::snprintf(time, sizeof time, "%d",
                      static_cast<int32_t>(static_cast<uint32_t>(entry->GetTime())));
        WriteYBString(time, -1);
        WriteYBInt(entry->GetAttributes(), -1);
    }
    WriteYBString("", -1);
}

namespace {

// strtol in base 10, limited to the signed 32-bit range.
int64_t TimeFromText(const char* text) {
    // Text with no number gives 0; values outside the 32-bit range are clamped to the nearest end.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return value;
}

} // namespace

void TMemoryStream::ReadYBFileList(tFileList* list, int32_t /*position*/, bool fatal) {
    // Entries are read until an empty name, and a failed name read also yields an empty string,
    // which ends the loop.
    list->Clear();
    tString name = ReadYBString(-1, fatal);
    while (name.Length() > 0) {
        const int32_t size = ReadYBInt(-1, fatal);
        const tString time = ReadYBString(-1, fatal);
        const int32_t attributes = ReadYBInt(-1, fatal);
        std::unique_ptr<tFileInfo> entry(
            new tFileInfo(name.c_str(), size, TimeFromText(time.c_str()), attributes));
        list->Push(entry.get());
        entry.release();
        name = ReadYBString(-1, fatal);
    }
}
