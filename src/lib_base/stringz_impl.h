// Helpers shared by the files that implement tString; not for use outside them.
#pragma once

#include "lib_base/stringz.h"

#include <cstdint>

namespace stringz {

// A buffer made for a text of n characters: the next multiple of 16 strictly above n.
std::int64_t CapacityForText(std::int64_t n);
// A request for n bytes: the smallest multiple of 16 that is at least n (16 for n <= 0).
std::int64_t CapacityForRoom(std::int64_t n);

// One reference fewer on a counted buffer, freed at 0; the empty buffer is skipped.
void Drop(tStrRef* ref);

// Keeps a string's buffer alive while an operation copies from a pointer into that same buffer
// (s += s, s.Append(s.c_str() + 2)): growing would otherwise free the bytes being copied. While
// held, the buffer counts as shared, so the operation works on a fresh copy.
class BufferHold {
public:
    BufferHold(tStrRef* ref, bool counted, const void* pointer);
    ~BufferHold();
    BufferHold(const BufferHold&) = delete;
    BufferHold& operator=(const BufferHold&) = delete;

private:
    tStrRef* ref_ = nullptr;
};

} // namespace stringz
