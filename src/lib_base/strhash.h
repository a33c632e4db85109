// String hashes of the base library.
//
// The ELF hashes take each byte as a signed char, so bytes of 0x80 and above give other values
// than the textbook (unsigned) form. That is the library's hash, not a slip to correct.
#pragma once

#include <cstdint>

std::uint32_t ElfHash(const char* text);
std::uint32_t ElfHash(const char* data, std::int64_t length);
std::uint32_t ElfHashNoCase(const char* text);
std::uint32_t ElfHashNoCase(const char* data, std::int64_t length);

// MurmurHash3, x86 32-bit variant, with the library's fixed seed.
std::uint32_t MurmurHash3(const void* data, std::int64_t length);
std::uint32_t MurmurHash3(const char* text);
std::uint32_t MurmurHash3NoCase(const void* data, std::int64_t length);
std::uint32_t MurmurHash3NoCase(const char* text);

namespace strhash_detail {
constexpr std::uint32_t kMurmurSeed = 0x70700511u;
// The published algorithm with any seed, so that it can be checked against its reference values.
std::uint32_t Murmur3(const void* data, std::int64_t length, std::uint32_t seed);
std::uint32_t Murmur3Fmix(std::uint32_t h);
} // namespace strhash_detail
