// The two streams of the packet layer. A TMsgPack holds one record without its length word: the
// channel and the code in its 4-byte header area, the body as its data. A TDataPack holds one
// data pack: the magic 0xAB21 and the pack's length in its 6-byte header area, the records (each
// a 32-bit length and a TMsgPack's raw bytes) as its data.
#pragma once

#include "lib_base/memstream.h"

#include <cstdint>

class TMsgPack : public TMemoryStream {
public:
    static constexpr uint32_t HEADER_SIZE = 4;

    // Empty, with channel and code 0.
    TMsgPack();

    void SetChannel(uint16_t channel);
    void SetCode(uint16_t code);
    uint16_t GetChannel() const;
    uint16_t GetCode() const;

    // What the list items of a received record may take: 4 MiB of heap, plus four bytes per byte
    // of the record. Its messages are handled one at a time, so this bounds what one packet makes
    // at once, whatever it holds. The floor leaves room for a real array of some 50,000 undefined
    // values (one byte each on the wire, a whole variant each in memory).
    static constexpr uint64_t DECODE_FLOOR = 4u * 1024u * 1024u;
    static constexpr uint64_t DECODE_PER_BYTE = 4;
    // Gives the record, as it now is, its own budget.
    void BudgetDecode();

private:
    DecodeBudget budget_;
};

class TDataPack : public TMemoryStream {
public:
    static constexpr uint32_t HEADER_SIZE = 6;
    static constexpr uint16_t MAGIC = 0xAB21;

    // Empty, with room for 4,096 bytes.
    TDataPack();

    void WriteMagic();
    // The pack's raw length, header included.
    void WriteLength();
    // The magic is there and the length word equals the raw length. Both reads are fatal: a
    // pack shorter than its header raises the stream's read error.
    bool IsValid();
};
