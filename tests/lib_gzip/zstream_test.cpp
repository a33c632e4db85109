// The kept streams against zlib's one-shot compress and uncompress: the same bytes, lengths and
// statuses, packet after packet on one stream, whatever the packet before left behind.
#include "lib_gzip/zstream.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Fills n bytes from a Mersenne Twister seeded with seed and keeps the low byte of each draw, so
// the same seed always gives the same packet. Random bytes like these do not shrink under deflate,
// which is why 100 bytes of room is too small for 4000 of them in the second test.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(g());
    return s;
}

// Text of the kind a pack carries: names, numbers, a few repeats.
std::string Records(size_t n) {
    // Appends whole records until the size reaches n, then cuts the last one short. The first
    // record, cCustomer0\0ACME 0\0, is 18 bytes and the next ones are 19 or 20, so the first six
    // make 116 bytes and Records(129) ends part way through the seventh. Names repeat every 13
    // records, and std::string keeps the NUL that ends each field.
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "cCustomer" + std::to_string(i % 13) + '\0' + "ACME " + std::to_string(i * 37) + '\0';
    s.resize(n);
    return s;
}

struct OneShot {
    int status;
    std::string bytes;
};

// Runs zlib's one-shot compress into exactly capacity bytes; length goes in as the room and comes
// back as the bytes written. On any status but Z_OK the bytes are emptied, so a failure can only
// be compared by its status.
OneShot Compress(const std::string& in, size_t capacity) {
    std::string out(capacity, '\0');
    uLongf length = capacity;
    const int rc = compress(reinterpret_cast<Bytef*>(out.data()), &length,
                            reinterpret_cast<const Bytef*>(in.data()), in.size());
    out.resize(rc == Z_OK ? length : 0);
    return {rc, out};
}

// Has the same shape over uncompress: capacity is the room for the plain bytes, and a failed call
// returns its status with no bytes.
OneShot Uncompress(const std::string& in, size_t capacity) {
    std::string out(capacity, '\0');
    uLongf length = capacity;
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                              reinterpret_cast<const Bytef*>(in.data()), in.size());
    out.resize(rc == Z_OK ? length : 0);
    return {rc, out};
}

// Packets of every kind the layer meets, in an order where each follows a different one.
std::vector<std::string> Packets() {
    // Compressible text, a long zero run, random bytes, a single byte and an empty packet
    // alternate, so each packet finds a stream that was just used on a different kind of input.
    return {Records(129),        std::string(200000, '\0'), RandomBytes(3000, 1), Records(70000),
            std::string(1, 'x'), RandomBytes(129, 2),       Records(129),         std::string(),
            Records(5000)};
}

TEST(ZDeflateStreamTest, WritesTheBytesOfTheOneShotFormPacketAfterPacket) {
    ZDeflateStream stream;
    // The second round puts Records(129) straight after Records(5000), so even the first packet
    // runs on a used stream.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& plain : Packets()) {
            SCOPED_TRACE(std::to_string(plain.size()) + " bytes, round " + std::to_string(round));
            // The packet layer's room: the plain size plus a thousandth plus 20.
            const int room = static_cast<int>(plain.size() + 4 + (plain.size() + 4) / 1000 + 20);
            // The one-shot call gets the same room, so a room too small for a packet must fail the
            // same way on both sides.
            const OneShot expected = Compress(plain, static_cast<size_t>(room));
            std::string out(static_cast<size_t>(room), '\0');
            // The room goes in through length, and the compressed size is read back from it.
            int length = room;
            ASSERT_EQ(
                stream.Compress(out.data(), &length, plain.data(), static_cast<int>(plain.size())),
                expected.status);
            out.resize(static_cast<size_t>(length));
            EXPECT_EQ(out, expected.bytes);
        }
    }
}

TEST(ZDeflateStreamTest, ARoomTooSmallFailsAsTheOneShotFormDoesAndTheNextPacketIsWhole) {
    ZDeflateStream stream;
    // 4000 random bytes cannot fit in 100 bytes of room, so both forms must fail alike.
    const std::string random = RandomBytes(4000, 3);
    int length = 100;
    std::string out(100, '\0');
    EXPECT_EQ(stream.Compress(out.data(), &length, random.data(), 4000),
              Compress(random, 100).status);
    // Pins that the case above really fails, because two successes would also pass the comparison
    // before it.
    EXPECT_EQ(Compress(random, 100).status, Z_BUF_ERROR);

    // After that failure the same stream must turn a new packet into exactly the one-shot bytes,
    // so the failed call must leave nothing behind.
    const std::string plain = Records(3000);
    out.assign(4000, '\0');
    length = 4000;
    ASSERT_EQ(stream.Compress(out.data(), &length, plain.data(), 3000), Z_OK);
    out.resize(static_cast<size_t>(length));
    EXPECT_EQ(out, Compress(plain, 4000).bytes);

    // A negative room is rejected with Z_STREAM_ERROR.
    int negative = -1;
    EXPECT_EQ(stream.Compress(out.data(), &negative, plain.data(), 3000), Z_STREAM_ERROR);
    // length still holds the compressed size that out was cut to, so the room is valid and only
    // the negative input length is wrong.
    EXPECT_EQ(stream.Compress(out.data(), &length, plain.data(), -1), Z_STREAM_ERROR);
}

TEST(ZInflateStreamTest, GivesTheResultsOfTheOneShotFormPacketAfterPacket) {
    const std::string records = Records(20000);
    const std::string zipped = Compress(records, 30000).bytes;
    std::string corrupt = zipped;
    // XOR with 0x55 changes four bits of the middle byte, which damages the stream without
    // shortening it.
    corrupt[zipped.size() / 2] = static_cast<char>(corrupt[zipped.size() / 2] ^ 0x55);
    // Each case pairs input bytes with an output room. "room too small" is one byte short of the
    // 20000 plain bytes, "no room" has none, and "zeros" must inflate to fill exactly its
    // 100000-byte room.
    const struct {
        const char* name;
        std::string in;
        size_t capacity;
    } cases[] = {
        {"whole, exact room", zipped, records.size()},
        {"whole, more room than needed", zipped, records.size() + 100},
        {"room too small", zipped, records.size() - 1},
        {"cut short", zipped.substr(0, zipped.size() / 2), records.size()},
        {"corrupt", corrupt, records.size()},
        {"not zlib", "notzlib!", 40},
        {"bytes after the stream", zipped + "trailing", records.size()},
        {"no room", zipped, 0},
        {"no bytes", "", 40},
        {"zeros", Compress(std::string(100000, '\0'), 1000).bytes, 100000},
    };
    // A single stream serves every case in both rounds, so a failing case must not leave state
    // that changes the next one.
    ZInflateStream stream;
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const OneShot expected = Uncompress(c.in, c.capacity);
            std::string out(c.capacity, '\0');
            int length = static_cast<int>(c.capacity);
            ASSERT_EQ(
                stream.Uncompress(out.data(), &length, c.in.data(), static_cast<int>(c.in.size())),
                expected.status);
            // Output is compared only on success, because Uncompress keeps no bytes on failure;
            // whatever the stream wrote in that case goes unchecked.
            if (expected.status == Z_OK) {
                out.resize(static_cast<size_t>(length));
                EXPECT_EQ(out, expected.bytes);
            }
        }
    }
}

} // namespace
