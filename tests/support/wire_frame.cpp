/*
 * Builds and takes apart the test server's packets on top of BodyWriter and BodyReader, using zlib
 * for the compressed form. EncodePack lays records into a data pack and EncodePacket wraps that
 * pack. DecodePacket undoes the wrapping and hands the pack to DecodePack, which checks every
 * length against the bytes present before slicing. ParseHello and MakeAnswer handle the handshake
 * blocks at fixed offsets.
 */
#include "support/wire_frame.h"

#include "support/wire_body.h"

#include <algorithm>

#include <zlib.h>

namespace testserver {

namespace {

// Reading through a BodyReader over a clamped window gives 0, not bytes past the end, when fewer
// than 4 bytes remain.
uint32_t GetU32(std::string_view bytes, size_t at) {
    BodyReader r(bytes.substr(at, 4));
    return r.U32();
}

uint16_t GetU16(std::string_view bytes, size_t at) {
    BodyReader r(bytes.substr(at, 2));
    return r.U16();
}

// A field that starts past the end is empty; otherwise it is cut at the first 0 or at the end of
// the bytes.
std::string Field(std::string_view bytes, size_t from, size_t to) {
    if (bytes.size() <= from) return {};
    std::string_view f = bytes.substr(from, to - from);
    return std::string(f.substr(0, f.find('\0')));
}

// At most room bytes are copied and no terminator is written, so the block must already be
// zero-filled.
void PutText(std::string& block, size_t at, size_t room, std::string_view text) {
    std::copy_n(text.begin(), std::min(room, text.size()), block.begin() + at);
}

} // namespace

bool operator==(const Record& a, const Record& b) {
    return a.channel == b.channel && a.code == b.code && a.body == b.body;
}

std::string EncodePack(const std::vector<Record>& records) {
    BodyWriter w;
    for (const auto& r : records) {
        // The record length counts the channel and code along with the body, so a 4-byte body
        // gives 8.
        w.U32(static_cast<uint32_t>(4 + r.body.size())).U16(r.channel).U16(r.code).Raw(r.body);
    }
    BodyWriter pack;
    // The pack length includes its own 6-byte header.
    pack.U16(kPackMagic).U32(static_cast<uint32_t>(6 + w.Bytes().size())).Raw(w.Bytes());
    return pack.Bytes();
}

std::string EncodePacket(const std::vector<Record>& records, Framing framing) {
    const std::string pack = EncodePack(records);
    // Auto counts the length word: a 124-byte pack makes a 128-byte packet and stays plain, while
    // a 125-byte pack makes 129 and is compressed.
    const bool zipped = framing == Framing::Compressed ||
                        (framing == Framing::Auto && pack.size() + 4 > kPlainPacketLimit);
    BodyWriter packet;
    if (!zipped) {
        packet.U32(static_cast<uint32_t>(pack.size())).Raw(pack);
        return packet.Bytes();
    }
    // compressBound gives the worst case, and the string is then shrunk to what zlib reports it
    // wrote.
    uLongf size = compressBound(pack.size());
    std::string data(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(data.data()), &size,
               reinterpret_cast<const Bytef*>(pack.data()), pack.size());
    data.resize(size);
    // The length word counts the zlib bytes plus the 4-byte uncompressed size that follows it.
    packet.U32(static_cast<uint32_t>(data.size() + 4) | kCompressedBit)
        .U32(static_cast<uint32_t>(pack.size()))
        .Raw(data);
    return packet.Bytes();
}

bool DecodePack(std::string_view pack, std::vector<Record>* records, std::string* error) {
    if (pack.size() < 6) {
        *error = "data pack shorter than its 6-byte header";
        return false;
    }
    if (GetU16(pack, 0) != kPackMagic) {
        *error = "data pack without the magic 0xAB21";
        return false;
    }
    // The stated length must match exactly, so a cut pack and a pack with trailing bytes both
    // fail.
    if (GetU32(pack, 2) != pack.size()) {
        *error = "data pack length " + std::to_string(GetU32(pack, 2)) + " but " +
                 std::to_string(pack.size()) + " bytes";
        return false;
    }
    size_t at = 6;
    while (at < pack.size()) {
        if (pack.size() - at < 8) {
            *error = "record header cut at the end of the pack";
            return false;
        }
        const uint32_t length = GetU32(pack, at);
        // The length must cover the channel and code and fit in what follows its own word: in an
        // 18-byte pack, a record at 6 may claim at most 18 - 6 - 4 = 8.
        if (length < 4 || length > pack.size() - at - 4) {
            *error = "record length " + std::to_string(length) + " does not fit the pack";
            return false;
        }
        Record r;
        r.channel = GetU16(pack, at + 4);
        r.code = GetU16(pack, at + 6);
        r.body = std::string(pack.substr(at + 8, length - 4));
        records->push_back(std::move(r));
        at += 4 + length;
    }
    return true;
}

bool DecodePacket(uint32_t lengthWord, std::string_view following, Packet* packet,
                  std::string* error) {
    packet->compressed = (lengthWord & kCompressedBit) != 0;
    packet->wireSize = 4 + following.size();
    if (!packet->compressed) return DecodePack(following, &packet->records, error);
    if (following.size() < 4) {
        *error = "compressed packet without its uncompressed size";
        return false;
    }
    const uint32_t plainSize = GetU32(following, 0);
    // The claimed size is capped before a buffer of that size is allocated.
    if (plainSize == 0 || plainSize > kMaxPacketBytes) {
        *error = "compressed packet claims " + std::to_string(plainSize) + " bytes";
        return false;
    }
    std::string pack(plainSize, '\0');
    uLongf size = plainSize;
    const int rc =
        uncompress(reinterpret_cast<Bytef*>(pack.data()), &size,
                   reinterpret_cast<const Bytef*>(following.data() + 4), following.size() - 4);
    // zlib must succeed and inflate to exactly the claimed size.
    if (rc != Z_OK || size != plainSize) {
        *error = "compressed packet does not inflate to its size (zlib " + std::to_string(rc) + ")";
        return false;
    }
    return DecodePack(pack, &packet->records, error);
}

Hello ParseHello(std::string_view bytes) {
    Hello h;
    h.magic = Field(bytes, 0, 15);
    // Each single-byte field reads as 0 when the hello is too short to hold it.
    h.flags = bytes.size() > 15 ? static_cast<uint8_t>(bytes[15]) : 0;
    h.user = Field(bytes, 16, 82);
    h.machine = Field(bytes, 82, 115);
    h.build = Field(bytes, 115, 131);
    h.os = bytes.size() > 132 ? static_cast<uint8_t>(bytes[132]) : 0;
    h.first = bytes.size() > 133 ? static_cast<uint8_t>(bytes[133]) : 0;
    return h;
}

std::string MakeAnswer(uint8_t attribute, uint8_t refusal, std::string_view redirectName,
                       std::string_view portText, bool switchToTls) {
    std::string a(kAnswerSize, '\0');
    a[16] = static_cast<char>(attribute);
    a[17] = static_cast<char>(refusal);
    // The room stops one byte short of the next field, so a text cut to 254 bytes still leaves a 0
    // at byte 272; the port text likewise always leaves byte 537 at 0.
    PutText(a, 18, 273 - 18 - 1, redirectName);
    PutText(a, 273, 538 - 273 - 1, portText);
    a[538] = switchToTls ? 1 : 0;
    return a;
}

} // namespace testserver
