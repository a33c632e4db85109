// The server protocol's framing, written for the test server alone: the handshake blocks,
// packets (plain, or zlib-compressed with bit 31 of the length word), data packs and records.
//
//   packet, plain       u32 L (bit 31 clear), then the data pack (L bytes)
//   packet, compressed  u32 (C + 4) | 0x80000000, u32 L, then C bytes of zlib data
//   data pack           u16 0xAB21, u32 L (the whole pack), then records
//   record              u32 R (= 4 + body), u16 channel, u16 code, body
//
// A packet goes compressed when the plain packet, length word included, is over 128 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

constexpr uint16_t kBitCommit = 0x8000;
constexpr uint16_t kBitEnd = 0x4000;
constexpr uint16_t kPackMagic = 0xAB21;
constexpr uint32_t kCompressedBit = 0x80000000u;
constexpr size_t kPlainPacketLimit = 128;
constexpr size_t kHelloSize = 134;
constexpr size_t kAnswerSize = 539;
// The test server refuses to believe a client's packet beyond this size.
constexpr uint32_t kMaxPacketBytes = 64u << 20;

struct Record {
    uint16_t channel = 0;
    uint16_t code = 0;
    std::string body;
};

bool operator==(const Record& a, const Record& b);

enum class Framing { Auto, Plain, Compressed };

// The data pack holding the records.
std::string EncodePack(const std::vector<Record>& records);

// One packet holding the records. Auto compresses when the plain packet is over 128 bytes.
std::string EncodePacket(const std::vector<Record>& records, Framing framing = Framing::Auto);

// Splits a data pack into its records; false with a reason when the magic, the pack length or a
// record length does not fit.
bool DecodePack(std::string_view pack, std::vector<Record>* records, std::string* error);

struct Packet {
    bool compressed = false;
    size_t wireSize = 0; // bytes on the wire, the length word included
    std::vector<Record> records;
};

// Decodes a packet from its length word and the bytes that followed it (as many as the word
// asks for). False with a reason on any fault.
bool DecodePacket(uint32_t lengthWord, std::string_view following, Packet* packet,
                  std::string* error);

// The fields of a client's 134-byte hello.
struct Hello {
    std::string magic;   // bytes 0-14 up to the first 0
    uint8_t flags = 0;   // byte 15
    std::string user;    // bytes 16-81 up to the first 0 (at most 32 bytes are ever written)
    std::string machine; // bytes 82-114 up to the first 0
    std::string build;   // bytes 115-130 up to the first 0
    uint8_t os = 0;      // byte 132
    uint8_t first = 0;   // byte 133: 1 until a redirect was followed
};

Hello ParseHello(std::string_view bytes);

// The 539-byte answer: byte 16 attribute, 17 refusal code, 18.. redirect name, 273.. port text,
// 538 the switch to TLS; every other byte 0.
std::string MakeAnswer(uint8_t attribute, uint8_t refusal, std::string_view redirectName,
                       std::string_view portText, bool switchToTls);

} // namespace testserver
