// The typed interface through which every message body is read and written.
//
// A message's ReadBody and WriteBody make one call per field, in the field order of that
// message, and never touch a stream themselves; the connection supplies the implementation
// (TConnectionSocketReader) over its received and outgoing message packs.
//
// Conventions shared by every operation:
//  - position: -1 reads or writes at the stream's current position and then advances past the
//    value; 0 or more addresses that offset of the raw buffer (header area included) and leaves
//    the current position alone. Message bodies always pass -1.
//  - fatal: when the input holds too few bytes, true throws tAssertException (through
//    AssertThrow), false hands the same text to the log hook as a warning and stores 0 (an empty
//    text for strings).
//  - A read stores through the destination pointer; a write appends to the output stream.
#pragma once

#include <cstdint>

class tString;
class tStringList;
class TValue;
class tBinaryData;
class tBinaryList;
class TMemoryStream;
class tVariant;
class tVariantList;

class TConnectionReader {
public:
    // Scalar pairs: for each wire type the read, then the write. Little-endian, fixed widths.
    virtual void ReadHandleC(uint16_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteHandleC(uint16_t value, int32_t position) = 0;
    virtual void ReadHandleF(uint32_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteHandleF(uint32_t value, int32_t position) = 0;
    virtual void ReadHandleT(uint32_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteHandleT(uint32_t value, int32_t position) = 0;
    virtual void ReadHandleW(uint32_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteHandleW(uint32_t value, int32_t position) = 0;
    virtual void ReadMsg(uint16_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteMsg(uint16_t value, int32_t position) = 0;
    virtual void ReadInt32(int32_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteInt32(int32_t value, int32_t position) = 0;
    virtual void ReadUint32(uint32_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteUint32(uint32_t value, int32_t position) = 0;
    virtual void ReadInt64(int64_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteInt64(int64_t value, int32_t position) = 0;
    virtual void ReadUint64(uint64_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteUint64(uint64_t value, int32_t position) = 0;
    virtual void ReadUint16(uint16_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteUint16(uint16_t value, int32_t position) = 0;
    virtual void ReadColor(uint32_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteColor(uint32_t value, int32_t position) = 0;
    virtual void ReadChar(char* value, int32_t position, bool fatal) = 0;
    virtual void WriteChar(char value, int32_t position) = 0;
    virtual void ReadBoolean(bool* value, int32_t position, bool fatal) = 0;
    virtual void WriteBoolean(bool value, int32_t position) = 0;
    virtual void ReadDatetime(double* value, int32_t position, bool fatal) = 0;
    virtual void WriteDatetime(double value, int32_t position) = 0;
    virtual void ReadDouble(double* value, int32_t position, bool fatal) = 0;
    virtual void WriteDouble(double value, int32_t position) = 0;
    virtual void ReadDbgact(char* value, int32_t position, bool fatal) = 0;
    virtual void WriteDbgact(char value, int32_t position) = 0;
    virtual void ReadDbgenv(char* value, int32_t position, bool fatal) = 0;
    virtual void WriteDbgenv(char value, int32_t position) = 0;
    virtual void ReadCoords(int16_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteCoords(int16_t value, int32_t position) = 0;
    virtual void ReadByte(uint8_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteByte(uint8_t value, int32_t position) = 0;
    virtual void ReadKeyCode(uint16_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteKeyCode(uint16_t value, int32_t position) = 0;
    virtual void ReadWord(uint16_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteWord(uint16_t value, int32_t position) = 0;
    // The 8-byte file time record, low 32 bits first.
    virtual void ReadFileTime(uint64_t* value, int32_t position, bool fatal) = 0;
    virtual void WriteFileTime(uint64_t value, int32_t position) = 0;

    // The 32-bit length word of the binary at the position, without consuming it.
    virtual int32_t PeekBinLength(int32_t position, bool fatal) = 0;
    // A 32-bit length, then that many bytes copied to the destination. A length that is
    // negative, beyond the bytes present or beyond capacity is refused as a failed read.
    // Returns the bytes copied.
    virtual int32_t ReadBin(void* destination, uint32_t capacity, int32_t position, bool fatal) = 0;
    // The 32-bit length, then the bytes; a negative length is refused.
    virtual void WriteBin(const void* data, int32_t length, int32_t position) = 0;
    // The text up to its terminating 0 byte, copied into the destination.
    virtual void ReadString(tString* value, int32_t position, bool fatal) = 0;
    // The bytes and a terminating 0 byte; a null pointer writes the 0 byte alone.
    virtual void WriteString(const char* value, int32_t position) = 0;
    virtual void WriteString(const tString& value, int32_t position) = 0;
    // Unlike every other pair, the string-list write comes first and neither takes a position:
    // both work at the current position.
    virtual void WriteStringList(tStringList* list) = 0;
    // Appends to the list; it is not emptied first.
    virtual void ReadStringList(tStringList* list, bool fatal) = 0;
    // A type letter (C, D, L, N), then the value. Any other letter reads nothing more and leaves
    // the destination as it was.
    virtual void ReadTValue(TValue* value, int32_t position, bool fatal) = 0;
    virtual void WriteTValue(const TValue& value, int32_t position) = 0;
    // A 32-bit length n, then n bytes; the destination holds them followed by a 0 byte.
    virtual void ReadBinData(tBinaryData* value, int32_t position, bool fatal) = 0;
    virtual void WriteBinData(tBinaryData* value, int32_t position) = 0;
    // Makes the destination an independent copy of the whole input stream (header area and
    // current position included). The input's position does not move.
    virtual void ReadStream(TMemoryStream* value, int32_t position, bool fatal) = 0;
    // Appends the given stream's whole raw buffer, header area included, with no length.
    virtual void WriteStream(TMemoryStream* value, int32_t position) = 0;
    // A 32-bit count, then per item a binary; each item holds its n bytes and a 0 byte (length
    // n + 1). Appends to the list.
    virtual void ReadBinaryList(tBinaryList* list, int32_t position, bool fatal) = 0;
    virtual void WriteBinaryList(tBinaryList* list, int32_t position) = 0;
    virtual void ReadVariant(tVariant* value, int32_t position, bool fatal) = 0;
    virtual void WriteVariant(tVariant* value, int32_t position) = 0;
    // A 32-bit count, then that many variants appended to the list.
    virtual void ReadVariantList(tVariantList* list, int32_t position, bool fatal) = 0;
    virtual void WriteVariantList(tVariantList* list, int32_t position) = 0;

protected:
    TConnectionReader() = default;
    TConnectionReader(const TConnectionReader&) = default;
    TConnectionReader& operator=(const TConnectionReader&) = default;
    // Readers are freed through their concrete type by their owner.
    ~TConnectionReader() = default;
};
