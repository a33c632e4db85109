// tString: appending, inserting, removing, extracting, trimming, case and replacing.
//
// Every change makes the buffer private and large enough first (EnsureUnique), then copies the
// bytes, sets the length and writes the terminator at the length.
#include "lib_base/errors.h"
#include "lib_base/stringz.h"
#include "lib_base/stringz_impl.h"

#include <cstring>

using stringz::BufferHold;

namespace {

// Only ASCII a to z change; other bytes, code page 1252 letters above 127 included, stay as they
// are.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

// --- appending and inserting

tString& tString::Append(const char* text, int n) {
    // A null text changes nothing. An n of 0 takes the C-string length, so an empty text or a
    // negative n also leaves the string as it is.
    if (text == nullptr) return *this;
    if (n == 0) n = static_cast<int>(std::strlen(text));
    if (n <= 0) return *this;
    WarnIfConstant();
    // The buffer is held only for a counted string, since an attached buffer carries no count.
    const BufferHold hold(ref_, !constant_, text);
    // Old length, n new bytes and the terminator, summed in 64 bits: length 5 with Append("abc")
    // asks for 9 and ends at length 8.
    EnsureUniqueSize(std::int64_t(ref_->length) + n + 1);
    std::memmove(ref_->Chars() + ref_->length, text, static_cast<std::size_t>(n));
    SetLength(ref_->length + n);
    return *this;
}

tString& tString::AppendChars(const char* text) {
    if (text != nullptr) Append(text, 0);
    return *this;
}

tString& tString::AppendString(const tString& other) {
    if (other.Length() > 0) Append(other.c_str(), other.Length());
    return *this;
}

tString& tString::operator+=(const tString& other) {
    return AppendString(other);
}

tString& tString::AppendChar(char c) {
    WarnIfConstant();
    EnsureUniqueSize(std::int64_t(ref_->length) + 2);
    ref_->Chars()[ref_->length] = c;
    SetLength(ref_->length + 1);
    return *this;
}

tString& tString::PushChar(char c) {
    WarnIfConstant();
    // Growth is skipped for a private, counted buffer with room for the character and terminator:
    // capacity 16 takes a character in place at length 14 but grows at length 15.
    if (ref_ == tStrRef::Empty() || constant_ ||
        ref_->references.load(std::memory_order_acquire) > 1 || ref_->capacity < ref_->length + 2)
        EnsureUniqueSize(std::int64_t(ref_->length) + 2);
    ref_->Chars()[ref_->length] = c;
    SetLength(ref_->length + 1);
    return *this;
}

tString& tString::AppendRepeat(char c, int n) {
    if (n <= 0) return *this;
    WarnIfConstant();
    // When n does not fit, the buffer first grows to capacity plus n: capacity 16, length 10 and n
    // 20 ask for 36 bytes, which already meets the exact request of 31 below.
    if (n >= ref_->capacity - ref_->length) EnsureUniqueSize(std::int64_t(n) + ref_->capacity);
    EnsureUniqueSize(std::int64_t(ref_->length) + n + 1);
    std::memset(ref_->Chars() + ref_->length, c, static_cast<std::size_t>(n));
    SetLength(ref_->length + n);
    return *this;
}

tString& tString::Insert(int position, const char* text, int n) {
    if (text == nullptr) return *this;
    if (n == 0) n = static_cast<int>(std::strlen(text));
    if (n <= 0 || position < 0 || position > ref_->length) return *this;
    WarnIfConstant();
    const BufferHold hold(ref_, !constant_, text);
    EnsureUniqueSize(std::int64_t(ref_->length) + n + 1);
    // A constant string has just restarted from an empty buffer: the position was measured on
    // the attached text.
    if (position > ref_->length) position = ref_->length;
    char* chars = ref_->Chars();
    // The tail moves right by n first, then the text fills the gap: "abcd" with Insert(1, "XY")
    // moves "bcd" to 3 and gives "aXYbcd", length 6; SetLength writes the new terminator.
    std::memmove(chars + position + n, chars + position,
                 static_cast<std::size_t>(ref_->length - position));
    std::memmove(chars + position, text, static_cast<std::size_t>(n));
    SetLength(ref_->length + n);
    return *this;
}

tString& tString::InsertString(int position, const tString& other) {
    if (other.Length() > 0) Insert(position, other.c_str(), other.Length());
    return *this;
}

tString& tString::Overwrite(int position, const char* text, int n) {
    if (text == nullptr) return *this;
    if (n == 0) n = static_cast<int>(std::strlen(text));
    // Overwrite is bounded by the capacity, not the length: n is cut so the last byte stays free,
    // e.g. capacity 16 and position 10 allow at most 5 bytes.
    if (position < 0 || position > ref_->capacity - 1) return *this;
    if (n > ref_->capacity - position - 1) n = ref_->capacity - position - 1;
    if (n <= 0) return *this;
    WarnIfConstant();
    const BufferHold hold(ref_, !constant_, text);
    // Asking for the current capacity only makes the buffer private; the length does not change,
    // so bytes written past it count only after SyncLength.
    EnsureUniqueSize(ref_->capacity);
    std::memmove(ref_->Chars() + position, text, static_cast<std::size_t>(n));
    return *this;
}

tString& tString::Fill(char c, int n) {
    // An n of 0 fills all the capacity but the terminator's byte: capacity 32 gives 31 copies; a
    // NUL fill leaves length 0.
    if (n == 0) n = ref_->capacity - 1;
    if (n <= 0 || n >= ref_->capacity) return *this;
    WarnIfConstant();
    EnsureUniqueSize(ref_->capacity);
    std::memset(ref_->Chars(), c, static_cast<std::size_t>(n));
    SetLength(c != '\0' ? n : 0);
    return *this;
}

// --- removing and extracting

tString& tString::Remove(int position, int n) {
    if (n < 0) AssertThrowTr("lib_base/stringz", 522, "Invalid String Size on tString::Remove()");
    // An n of 0 removes to the end; with a position past the end, n turns negative and the
    // position check below returns.
    if (n == 0) n = ref_->length - position;
    if (n == 0 || position < 0 || position > ref_->length) return *this;
    WarnIfConstant();
    EnsureUniqueSize(std::int64_t(ref_->length) + 1);
    const int length = ref_->length;
    if (position > length) position = length; // a constant string restarted empty
    // Removing up to or past the end only shortens; the 64-bit sum keeps a huge n from wrapping.
    if (std::int64_t(position) + n >= length) {
        SetLength(position);
    } else {
        char* chars = ref_->Chars();
        // The +1 moves the terminator with the tail: "abcdef" with Remove(1, 2) moves "def" and
        // its NUL to 1, giving "adef", length 4.
        std::memmove(chars + position, chars + position + n,
                     static_cast<std::size_t>(length - position - n) + 1);
        SetLength(length - n);
    }
    return *this;
}

tString tString::Copy(int position) const {
    if (position < 0) AssertThrowTr("lib_base/stringz", 429, "invalid apos on tString::Copy()");
    const int count = ref_->length - position;
    if (count < 0) AssertThrowTr("lib_base/stringz", 433, "invalid nb on tString::Copy()");
    return count > 0 ? tString(c_str() + position, count) : tString();
}

tString tString::Copy(int position, int n) const {
    if (position < 0) AssertThrowTr("lib_base/stringz", 444, "invalid apos on tString::Copy()");
    const int rest = ref_->length - position;
    // n is cut to what is left: "hello" with Copy(3, 10) gives "lo"; a negative n throws.
    const int count = n < rest ? n : rest;
    if (count < 0) AssertThrowTr("lib_base/stringz", 448, "invalid len on tString::Copy()");
    return count > 0 ? tString(c_str() + position, count) : tString();
}

tString& tString::GetSubStr(const tString& source, int position, int n) {
    if (position < 0) AssertThrowTr("lib_base/stringz", 461, "invalid pos on tString::GetSubStr()");
    const int rest = source.Length() - position;
    const int count = n < rest ? n : rest;
    if (count < 0) AssertThrowTr("lib_base/stringz", 462, "invalid len on tString::GetSubStr()");
    WarnIfConstant();
    // The source may be this very string: keep its bytes while the buffer changes.
    const tString keep(source);
    EnsureUniqueSize(std::int64_t(count) + 1);
    std::memmove(ref_->Chars(), keep.c_str() + position, static_cast<std::size_t>(count));
    SetLength(count);
    return *this;
}

tString& tString::TrimLeft() {
    int blanks = 0;
    while (blanks < ref_->length && ref_->Chars()[blanks] == ' ')
        ++blanks;
    if (blanks > 0) Remove(0, blanks);
    return *this;
}

tString& tString::TrimRight() {
    int length = ref_->length;
    while (length > 0 && ref_->Chars()[length - 1] == ' ')
        --length;
    // No bytes move: the length drops below the trailing blanks and SetLength ends the text there.
    if (length < ref_->length) {
        WarnIfConstant();
        EnsureUniqueSize(std::int64_t(ref_->length) + 1);
        // A constant string restarted empty: nothing of the attached text is left to keep.
        SetLength(length < ref_->length ? length : ref_->length);
    }
    return *this;
}

tString& tString::Trim() {
    // Trimming the right end first leaves fewer bytes for TrimLeft's Remove to move.
    TrimRight();
    return TrimLeft();
}

tString& tString::Upper() {
    if (ref_->length == 0) return *this;
    if (constant_) {
        WarnIfConstant();
        // Re-assigning its own characters keeps the text of an attached buffer.
        AssignChars(c_str());
    }
    EnsureUniqueSize(std::int64_t(ref_->length) + 1);
    char* chars = ref_->Chars();
    for (int i = 0; i < ref_->length; ++i)
        chars[i] = AsciiUpper(chars[i]);
    return *this;
}

tString& tString::Lower() {
    if (ref_->length == 0) return *this;
    WarnIfConstant();
    EnsureUniqueSize(std::int64_t(ref_->length) + 1);
    char* chars = ref_->Chars();
    for (int i = 0; i < ref_->length; ++i)
        chars[i] = AsciiLower(chars[i]);
    return *this;
}

// --- replacing

tString& tString::Replace(const char* search, const char* replacement) {
    // An empty search text would match everywhere without advancing: change nothing.
    if (search == nullptr || replacement == nullptr || *search == '\0') return *this;
    const std::size_t s = std::strlen(search);
    const std::size_t r = std::strlen(replacement);
    const std::int64_t delta = std::int64_t(r) - std::int64_t(s);

    // Without a match the string is left untouched, so a shared buffer stays shared.
    if (std::strstr(c_str(), search) == nullptr) return *this;
    WarnIfConstant();
    // Either text may lie in this string's own buffer.
    const tString keepSearch(search);
    const tString keepReplacement(replacement);
    search = keepSearch.c_str();
    replacement = keepReplacement.c_str();

    if (delta > 0) {
        // Matches are counted as the loop below will find them, each search starting past the
        // last: "a.b.c" with "." to "::" counts 2 and asks for 5 + 2 + 1 = 8 bytes.
        std::int64_t count = 0;
        for (const char* p = std::strstr(c_str(), search); p != nullptr;
             p = std::strstr(p + s, search))
            ++count;
        EnsureUniqueSize(std::int64_t(ref_->length) + count * delta + 1);
    } else {
        EnsureUniqueSize(std::int64_t(ref_->length) + 1);
    }

    char* chars = ref_->Chars();
    std::size_t offset = 0;
    if (delta == 0) {
        while (char* p = std::strstr(chars + offset, search)) {
            std::memcpy(p, replacement, r);
            offset = static_cast<std::size_t>(p - chars) + r;
        }
        return *this;
    }
    int length = ref_->length;
    while (char* p = std::strstr(chars + offset, search)) {
        const std::size_t at = static_cast<std::size_t>(p - chars);
        // The tail from past the match, terminator included, moves by delta before the replacement
        // is copied. The search goes on after the replacement, so replacing "a" with "aa" never
        // matches its own output.
        std::memmove(p + r, p + s, static_cast<std::size_t>(length) - at - s + 1);
        std::memcpy(p, replacement, r);
        length += static_cast<int>(delta);
        offset = at + r;
    }
    SetLength(length);
    return *this;
}

tString& tString::Replace(const tString& search, const tString& replacement) {
    return Replace(search.c_str(), replacement.c_str());
}

// search and replacement are taken by value, so they stay intact while this string changes, even
// when they were made from it.
tString& tString::ReplaceFirst(tString search, tString replacement) {
    // Removing a 0-byte match would remove everything after it.
    if (search.Length() == 0) return *this;
    // Remove and InsertString swap the first match at its position: "x=1" with "=" to ": " gives
    // "x: 1".
    const int at = Find(search.c_str(), 0);
    if (at >= 0) {
        Remove(at, search.Length());
        InsertString(at, replacement);
    }
    return *this;
}

int tString::ReplaceChar(char from, char to) {
    WarnIfConstant();
    // The buffer is made private even when no byte matches, and the result is the length, not the
    // number of changes.
    EnsureUniqueSize(std::int64_t(ref_->length) + 1);
    char* chars = ref_->Chars();
    for (int i = 0; i < ref_->length; ++i)
        if (chars[i] == from) chars[i] = to;
    return ref_->length;
}
