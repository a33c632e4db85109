#include "lib_base/strhash.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct ElfCase {
    const char* text;
    std::uint32_t hash;
};

// 0x077905A6 is the ELF object format's own example; the others come from the published
// (unsigned) algorithm, which agrees with ours for bytes below 0x80.
TEST(ElfHashTest, PublishedValuesForAsciiAndSignedBytesAbove) {
    const ElfCase cases[] = {
        {"", 0},
        {"A", 0x41},
        {"abc", 0x6783},
        {"printf", 0x077905A6},
        {"The quick brown fox jumps over the lazy dog", 0x04280C57},
        {"\xE9", 0x0FFFFF19},             // unsigned form: 0xE9
        {"Caf\xE9 cr\xE8me", 0x0B6E9A75}, // unsigned form: 0x0B6F9775
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.hash, ElfHash(c.text));
        EXPECT_EQ(c.hash, ElfHash(c.text, static_cast<std::int64_t>(std::strlen(c.text))));
    }
}

TEST(ElfHashTest, LengthFormHashesEmbeddedNulsAndZeroLengthIsZero) {
    const char data[] = {'a', '\0', 'b'};
    EXPECT_NE(ElfHash(data, 3), ElfHash(data));
    EXPECT_EQ(ElfHash("a"), ElfHash(data, 1));
    EXPECT_EQ(0u, ElfHash("abc", 0));
}

TEST(ElfHashTest, NoCaseFoldsLettersAndShiftsOtherLowBytes) {
    EXPECT_EQ(ElfHashNoCase("Hello"), ElfHashNoCase("hello"));
    EXPECT_EQ(0x006EC32Fu, ElfHashNoCase("Hello"));
    EXPECT_EQ(ElfHashNoCase("HELLO", 5), ElfHashNoCase("hello"));
    // A digit is shifted by 32 too, so it hashes as the byte 0x51 would.
    EXPECT_EQ(ElfHash("\x51"), ElfHashNoCase("1"));
    // A byte of 0x80 and above is negative as signed and shifted: 0xC9 hashes as 0xE9.
    EXPECT_EQ(ElfHash("\xE9"), ElfHashNoCase("\xC9"));
    EXPECT_EQ(0u, ElfHashNoCase("abc", 0));
}

struct MurmurCase {
    std::string data;
    std::uint32_t seed;
    std::uint32_t hash;
};

// Reference values of MurmurHash3_x86_32.
TEST(MurmurHash3Test, MatchesReferenceValues) {
    const MurmurCase cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {std::string(4, '\0'), 0, 0x2362F9DE},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"aaa", 0x9747B28C, 0x283E0130},
        {"aa", 0x9747B28C, 0x5D211726},
        {"a", 0x9747B28C, 0x7FA09EA6},
        {"abcd", 0x9747B28C, 0xF0478627},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(c.hash, strhash_detail::Murmur3(
                              c.data.data(), static_cast<std::int64_t>(c.data.size()), c.seed));
    }
}

TEST(MurmurHash3Test, UsesTheLibrarySeed) {
    EXPECT_EQ(strhash_detail::Murmur3Fmix(0x70700511u), MurmurHash3("", 0));
    EXPECT_EQ(strhash_detail::Murmur3("Hello, world!", 13, 0x70700511u),
              MurmurHash3("Hello, world!"));
    EXPECT_EQ(MurmurHash3("abc"), MurmurHash3("abc", 3));
}

TEST(MurmurHash3Test, NoCaseFoldsLowerCaseLetters) {
    // Same as the plain hash when nothing is lower case and the tail has no high byte.
    for (const char* t : {"", "A", "HELLO, WORLD!", "ABCD1234", "\xE9\xE9\xE9\xE9X"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(MurmurHash3(t), MurmurHash3NoCase(t));
    }
    EXPECT_EQ(MurmurHash3("HELLO, WORLD!"), MurmurHash3NoCase("Hello, world!"));
    EXPECT_EQ(MurmurHash3NoCase("HELLO"), MurmurHash3NoCase("hello", 5));
    // Folding touches only a..z: 0xE9 is not folded to 0xC9.
    EXPECT_NE(MurmurHash3NoCase("\xC9\xC9\xC9\xC9"), MurmurHash3NoCase("\xE9\xE9\xE9\xE9"));
}

TEST(MurmurHash3Test, NoCaseTailBytesAboveTheRangeEnterSignExtended) {
    // A one-byte tail 0x80 mixes the word 0xFFFFFF80 in the no-case form and 0x80 in the plain.
    EXPECT_NE(MurmurHash3("\x80"), MurmurHash3NoCase("\x80"));
    std::uint32_t k = 0xFFFFFF80u;
    k *= 0xCC9E2D51u;
    k = (k << 15) | (k >> 17);
    k *= 0x1B873593u;
    const std::uint32_t h = (0x70700511u ^ k) ^ 1u;
    EXPECT_EQ(strhash_detail::Murmur3Fmix(h), MurmurHash3NoCase("\x80"));
    // In a whole block the same byte stays unsigned.
    EXPECT_EQ(MurmurHash3("\x80\x80\x80\x80"), MurmurHash3NoCase("\x80\x80\x80\x80"));
}

} // namespace
