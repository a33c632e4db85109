// Byte-level helpers for the memory stream's tests.
#pragma once

#include "lib_base/memstream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace streamtest {

using Bytes = std::vector<uint8_t>;

// Copies GetSize bytes starting at GetBuffer, the stream's data as a comparable vector.
inline Bytes Data(const TMemoryStream& s) {
    return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetSize());
}

// Copies GetRawSize bytes from GetRawBuffer, so a test can compare the raw buffer with Data.
inline Bytes Raw(const TMemoryStream& s) {
    return Bytes(s.GetRawBuffer(), s.GetRawBuffer() + s.GetRawSize());
}

// A stream whose data are the bytes, positioned at their start.
inline TMemoryStream StreamOf(const Bytes& bytes, uint32_t header = 0) {
    TMemoryStream s(header);
    // Nothing is written for an empty vector, which leaves an empty stream.
    if (!bytes.empty()) s.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), -1);
    // Rewinding puts the position back at the first byte, ready to read.
    s.Rewind();
    return s;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Least significant byte first: 0x01020304 gives {0x04, 0x03, 0x02, 0x01}.
inline Bytes Le32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

} // namespace streamtest
