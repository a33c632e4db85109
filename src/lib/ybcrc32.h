// The standard CRC-32 (reflected polynomial 0xEDB88320, as zlib, PKZIP and Ethernet compute it).
//
// One difference from the standard: an empty buffer gives 0xFFFFFFFF, not 0. The server compares
// the file checksums we send it against that value, so it stays.
#pragma once

#include <cstdint>

class AutoChar;
class tString;

class ybcrc32 {
public:
    ybcrc32();

    std::uint32_t Calc(const void* data, int length) const;

    // The same checksum over data that comes in blocks: start from kStart, Update with each
    // block in order, and Finish with the total length (so that no block at all still gives
    // 0xFFFFFFFF).
    static constexpr std::uint32_t kStart = 0xFFFFFFFFu;
    std::uint32_t Update(std::uint32_t running, const void* data, int length) const;
    static std::uint32_t Finish(std::uint32_t running, std::int64_t totalLength);
    // Over the string's bytes, embedded NULs included.
    std::uint32_t CalcString(const tString& text) const;
    std::uint32_t CalcAutoChar(const AutoChar& buffer) const;
    // The CRC of input as lower-case hex without leading zeros ("%x").
    void CalcHex(const tString& input, tString& output) const;

private:
    std::uint32_t table_[256];
};
