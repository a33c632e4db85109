/*
 * Checks the program's gzip and zlib wrappers against zlib itself. GzipCompress output must
 * inflate with zlib's gzip reader, and GzipUncompress must accept only the stream form its flag
 * asks for. It must also fail, with an empty target, on broken or oversized input. The Z wrappers
 * must carry buffer lengths through to zlib and refuse negative ones. Str and T convert by
 * explicit length so NUL bytes survive, and RandomBytes gives incompressible data from a fixed
 * seed, so every run sees the same bytes.
 */
#include "lib_gzip/gzip.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

std::string Str(const tString& s) {
    return std::string(s.c_str(), s.Length());
}

tString T(const std::string& s) {
    return tString(s.data(), static_cast<int>(s.size()));
}

// Each 64-bit draw fills 8 bytes, low byte first. The inner bound stops at n, so for n = 3000
// there are 375 draws, and for an n that is not a multiple of 8 the last draw's upper bytes go
// unused.
std::string RandomBytes(size_t n) {
    std::mt19937_64 g(7);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t v = g();
        for (size_t k = 0; k < 8 && i + k < n; ++k)
            s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

// zlib's own deflate with a window-bits form: 31 gzip, -15 raw.
std::string Deflate(const std::string& in, int windowBits) {
    z_stream s{};
    // Level 1, memLevel 8. The buffer is deflateBound plus 32 spare bytes, so a single Z_FINISH
    // call can end the stream, which the EXPECT below requires.
    deflateInit2(&s, 1, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, in.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// zlib's own inflate of a gzip stream.
std::string Gunzip(const std::string& in) {
    z_stream s{};
    inflateInit2(&s, 31);
    // A fixed 1 MiB output. A stream that inflates to more than that would not reach Z_STREAM_END
    // in this one call.
    std::string out(1 << 20, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

TEST(GzipCompressTest, WritesGzipStreamsThatZlibReads) {
    // Random bytes do not shrink, so they overflow the first buffer and take the second pass.
    const std::string cases[] = {"", "a", std::string(5000, 'z'), "Nexal text\r\n",
                                 RandomBytes(3000)};
    for (const auto& input : cases) {
        // target starts as "stale" so the check shows GzipCompress replaces the old contents. The
        // reported length must equal the target's own length.
        tString target("stale");
        int length = -1;
        ASSERT_TRUE(GzipCompress(T(input), &target, &length)) << input.size();
        EXPECT_EQ(length, target.Length());
        // A gzip member has a 10-byte header and an 8-byte trailer, and even empty input adds
        // deflate bytes, so 20 is a floor for every case.
        ASSERT_GE(length, 20) << "a gzip member has at least its header and trailer";
        EXPECT_EQ(Str(target).substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(Gunzip(Str(target)), input);
    }
}

TEST(GzipUncompressTest, TheFlagChoosesBetweenGzipAndRawDeflate) {
    const std::string text(400, 'k');
    struct Case {
        const char* name;
        std::string stream;
        bool gzip;
        bool ok;
    };
    // Each stream form is tried with each flag value, and only the matching pair may succeed. A
    // zlib-wrapped stream (window bits 15) is not accepted as gzip either.
    const Case cases[] = {
        {"raw as raw", Deflate(text, -15), false, true},
        {"raw as gzip", Deflate(text, -15), true, false},
        {"gzip as gzip", Deflate(text, 31), true, true},
        {"gzip as raw", Deflate(text, 31), false, false},
        {"zlib as gzip", Deflate(text, 15), true, false},
    };
    for (const auto& c : cases) {
        tString out("stale");
        EXPECT_EQ(GzipUncompress(T(c.stream), &out, c.gzip), c.ok) << c.name;
        // On failure the target must be empty, not left holding "stale".
        EXPECT_EQ(Str(out), c.ok ? text : "") << c.name;
    }
}

TEST(GzipUncompressTest, GrowsByHalfTheInputAsOftenAsNeeded) {
    // 200000 equal bytes shrink to a tiny stream, so the 10:1 check holds. An output buffer sized
    // from the input must then grow many times. The random middle keeps the text from being one
    // run.
    const std::string text = std::string(200000, 'a') + RandomBytes(100) + std::string(1000, 'b');
    const std::string stream = Deflate(text, 31);
    ASSERT_LT(stream.size() * 10, text.size());
    tString out;
    ASSERT_TRUE(GzipUncompress(T(stream), &out, true));
    EXPECT_EQ(Str(out), text);
}

TEST(GzipUncompressTest, BrokenOrTinyInputsFailWithAnEmptyTarget) {
    const std::string good = Deflate(std::string(3000, 'q') + RandomBytes(500), 31);
    // Half a stream, its first byte, nothing, and 40 copies of one byte: none of them is a
    // complete gzip member.
    const std::string cases[] = {good.substr(0, good.size() / 2), good.substr(0, 1), "",
                                 std::string(40, '\x55')};
    for (const auto& input : cases) {
        tString out("stale");
        EXPECT_FALSE(GzipUncompress(T(input), &out, true)) << input.size();
        EXPECT_EQ(out.Length(), 0);
    }
}

// Output beyond the largest string would raise out of the string; it fails as a result instead.
TEST(GzipUncompressTest, AStreamBeyondTheLargestStringFails) {
    // The random part makes the input large, and with it the growth step.
    const std::string text = RandomBytes(8 << 20) + std::string(MAX_STRING_SIZE, '\0');
    // The uncompressed size passes MAX_STRING_SIZE by the 8 MiB random prefix. Deflating the
    // random part barely shrinks it, so the stream itself stays large.
    const std::string stream = Deflate(text, 31);
    tString out;
    EXPECT_FALSE(GzipUncompress(T(stream), &out, true));
    EXPECT_EQ(out.Length(), 0);
}

TEST(ZWrappersTest, CarryTheLengthsThroughZlib) {
    const std::string text = std::string(300, 'x') + "tail";
    char zipped[400];
    int zippedLength = sizeof zipped;
    ASSERT_EQ(ZCompress(zipped, &zippedLength, text.data(), static_cast<int>(text.size())), Z_OK);
    EXPECT_EQ(static_cast<unsigned char>(zipped[0]), 0x78) << "zlib format";

    char plain[400];
    int plainLength = sizeof plain;
    ASSERT_EQ(ZUncompress(plain, &plainLength, zipped, zippedLength), Z_OK);
    EXPECT_EQ(std::string(plain, plainLength), text);

    // ZCompress2 takes a level, here 9, and its output must still round-trip through ZUncompress.
    int best = sizeof zipped;
    ASSERT_EQ(ZCompress2(zipped, &best, text.data(), static_cast<int>(text.size()), 9), Z_OK);
    plainLength = sizeof plain;
    ASSERT_EQ(ZUncompress(plain, &plainLength, zipped, best), Z_OK);
    EXPECT_EQ(std::string(plain, plainLength), text);

    // Too small a destination is zlib's -5; the packet layer then sends the data plain.
    int tiny = 4;
    // Four bytes cannot hold the compressed 304-byte text.
    EXPECT_EQ(ZCompress(zipped, &tiny, text.data(), static_cast<int>(text.size())), Z_BUF_ERROR);
    plainLength = 10;
    // A 10-byte destination cannot hold the 304 bytes this stream inflates to.
    EXPECT_EQ(ZUncompress(plain, &plainLength, zipped, best), Z_BUF_ERROR);
    plainLength = sizeof plain;
    // "garbage!" is not a valid zlib stream, so inflate reports Z_DATA_ERROR.
    EXPECT_EQ(ZUncompress(plain, &plainLength, "garbage!", 8), Z_DATA_ERROR);
}

// Each wrapper returns Z_STREAM_ERROR when either the destination length it is given or the source
// length is negative.
TEST(ZWrappersTest, NegativeLengthsNeverReachZlib) {
    char buffer[64] = {};
    int negative = -1;
    int room = sizeof buffer;
    EXPECT_EQ(ZCompress(buffer, &negative, "abc", 3), Z_STREAM_ERROR);
    EXPECT_EQ(ZCompress(buffer, &room, "abc", -3), Z_STREAM_ERROR);
    EXPECT_EQ(ZCompress2(buffer, &room, "abc", -3, 6), Z_STREAM_ERROR);
    EXPECT_EQ(ZUncompress(buffer, &room, "abc", -3), Z_STREAM_ERROR);
    EXPECT_EQ(ZUncompress(buffer, &negative, "abc", 3), Z_STREAM_ERROR);
}

} // namespace
