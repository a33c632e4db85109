/*
 * Reads and writes the header fields of the two packet-layer streams at fixed offsets, gives
 * received records a decode budget, and checks a data pack's magic and length word.
 */
#include "lib_comm/msgpack.h"

namespace {

uint16_t RawU16(const TMemoryStream& s, uint32_t at) {
    const uint8_t* raw = s.GetRawBuffer();
    // Little-endian: bytes 0x34 0x12 read as 0x1234.
    return static_cast<uint16_t>(raw[at] | raw[at + 1] << 8);
}

} // namespace

TMsgPack::TMsgPack() : TMemoryStream(HEADER_SIZE) {
    SetChannel(0);
    SetCode(0);
}

void TMsgPack::BudgetDecode() {
    // A 100-byte record gets 4 MiB plus 400 bytes of budget.
    budget_.left = DECODE_FLOOR + DECODE_PER_BYTE * GetSize();
    SetDecodeBudget(&budget_);
}

void TMsgPack::SetChannel(uint16_t channel) {
    WriteYBUint16(channel, 0);
}

void TMsgPack::SetCode(uint16_t code) {
    WriteYBUint16(code, 2);
}

// The header area is always present (a stream never shrinks below it), so these reads cannot
// fail.
uint16_t TMsgPack::GetChannel() const {
    return RawU16(*this, 0);
}

uint16_t TMsgPack::GetCode() const {
    return RawU16(*this, 2);
}

TDataPack::TDataPack() : TMemoryStream(HEADER_SIZE) {
    Grow(4096);
}

void TDataPack::WriteMagic() {
    WriteYBUint16(MAGIC, 0);
}

void TDataPack::WriteLength() {
    WriteYBUint(GetRawSize(), 2);
}

bool TDataPack::IsValid() {
    const bool magic = ReadYBUint16(0, true) == MAGIC;
    return magic && ReadYBUint(2, true) == GetRawSize();
}
