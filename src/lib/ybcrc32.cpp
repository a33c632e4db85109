/*
 * Computes the standard reflected CRC-32 over byte buffers. The constructor fills a 256-entry
 * table once, and every other method reads it through Update. Calc runs Update from kStart and
 * then Finish. CalcString, CalcAutoChar and CalcHex only choose the bytes and the output form
 * before calling Calc.
 */
#include "lib/ybcrc32.h"

#include "lib_base/autochar.h"
#include "lib_base/stringz.h"

#include <cstdio>

namespace {

// Mirrors the low `bits` bits of value and drops any higher ones. For example, Reflect(1, 8) gives
// 0x80 and Reflect(0x80, 8) gives 1.
std::uint32_t Reflect(std::uint32_t value, int bits) {
    std::uint32_t out = 0;
    for (int i = 0; i < bits; ++i)
        if (value & (1u << i)) out |= 1u << (bits - 1 - i);
    return out;
}

} // namespace

ybcrc32::ybcrc32() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Each entry divides the mirrored index MSB-first by 0x04C11DB7 over eight shifts, then
        // mirrors the 32-bit result. This yields the table for the right-shifting loop in Update.
        std::uint32_t v = Reflect(i, 8) << 24;
        for (int bit = 0; bit < 8; ++bit)
            v = (v << 1) ^ ((v & 0x80000000u) ? 0x04C11DB7u : 0u);
        table_[i] = Reflect(v, 32);
    }
}

std::uint32_t ybcrc32::Calc(const void* data, int length) const {
    // A zero or negative length returns kStart without reading data, so data may be null in that
    // case.
    if (length <= 0) return Finish(kStart, 0);
    return Finish(Update(kStart, data, length), length);
}

std::uint32_t ybcrc32::Update(std::uint32_t running, const void* data, int length) const {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i)
        running = (running >> 8) ^ table_[(running ^ bytes[i]) & 0xFF];
    return running;
}

std::uint32_t ybcrc32::Finish(std::uint32_t running, std::int64_t totalLength) {
    // The final value is all-ones XOR the running value, except that any total length of zero or
    // less gives kStart whatever running holds.
    return totalLength <= 0 ? kStart : running ^ 0xFFFFFFFFu;
}

std::uint32_t ybcrc32::CalcString(const tString& text) const {
    return Calc(text.c_str(), text.Length());
}

std::uint32_t ybcrc32::CalcAutoChar(const AutoChar& buffer) const {
    // AutoChar hands out its data only through a non-const accessor; nothing is written.
    AutoChar& data = const_cast<AutoChar&>(buffer);
    // Covers all Size() bytes, not just the text up to a NUL.
    return Calc(data.GetBuffer(), data.Size());
}

void ybcrc32::CalcHex(const tString& input, tString& output) const {
    // Nine bytes hold up to eight hex digits plus the NUL, which is enough for any 32-bit value.
    // The tag and number are what AutoChar reports on a failure.
    AutoChar text(9, "lib/ybcrc32", 82);
    std::snprintf(text.GetBuffer(), 9, "%x", CalcString(input));
    output.AssignChars(text.GetBuffer());
}
