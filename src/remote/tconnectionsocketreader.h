// The connection's TConnectionReader: reads from the received message pack, writes into the
// outgoing one. Every operation is a thin mapping onto the typed primitives of TMemoryStream,
// and that mapping is what fixes the wire layout of every message body.
#pragma once

#include "remote/tconnectionreader.h"

// Every TConnectionReader operation is overridden, and the reader keeps no state beyond the two
// stream pointers. An instance is therefore usable only while both streams live.
class TConnectionSocketReader final : public TConnectionReader {
public:
    // Neither stream is owned; both belong to the connection's message manager.
    TConnectionSocketReader(TMemoryStream* input, TMemoryStream* output);
    ~TConnectionSocketReader() = default;

    // The stream that WriteBody fills; the connection clears it before each body.
    TMemoryStream* GetOutput() const { return output; }

    // Each handle kind (C, F, T and W) keeps its own stream primitive; C is 16-bit and the others
    // are 32-bit.
    void ReadHandleC(uint16_t* value, int32_t position, bool fatal) override;
    void WriteHandleC(uint16_t value, int32_t position) override;
    void ReadHandleF(uint32_t* value, int32_t position, bool fatal) override;
    void WriteHandleF(uint32_t value, int32_t position) override;
    void ReadHandleT(uint32_t* value, int32_t position, bool fatal) override;
    void WriteHandleT(uint32_t value, int32_t position) override;
    void ReadHandleW(uint32_t* value, int32_t position, bool fatal) override;
    void WriteHandleW(uint32_t value, int32_t position) override;
    // Msg codes are 16-bit, the same width as the code arguments of the packet layer.
    void ReadMsg(uint16_t* value, int32_t position, bool fatal) override;
    void WriteMsg(uint16_t value, int32_t position) override;
    void ReadInt32(int32_t* value, int32_t position, bool fatal) override;
    void WriteInt32(int32_t value, int32_t position) override;
    void ReadUint32(uint32_t* value, int32_t position, bool fatal) override;
    void WriteUint32(uint32_t value, int32_t position) override;
    void ReadInt64(int64_t* value, int32_t position, bool fatal) override;
    void WriteInt64(int64_t value, int32_t position) override;
    void ReadUint64(uint64_t* value, int32_t position, bool fatal) override;
    void WriteUint64(uint64_t value, int32_t position) override;
    void ReadUint16(uint16_t* value, int32_t position, bool fatal) override;
    void WriteUint16(uint16_t value, int32_t position) override;
    void ReadColor(uint32_t* value, int32_t position, bool fatal) override;
    void WriteColor(uint32_t value, int32_t position) override;
    // Char, Dbgact and Dbgenv all carry a char but map to distinct primitives (ReadYBChar,
    // ReadYBDbgact, ReadYBDbgenv), so the stream decides each encoding.
    void ReadChar(char* value, int32_t position, bool fatal) override;
    void WriteChar(char value, int32_t position) override;
    void ReadBoolean(bool* value, int32_t position, bool fatal) override;
    void WriteBoolean(bool value, int32_t position) override;
    // Datetime and Double are both double values, each with its own primitive.
    void ReadDatetime(double* value, int32_t position, bool fatal) override;
    void WriteDatetime(double value, int32_t position) override;
    void ReadDouble(double* value, int32_t position, bool fatal) override;
    void WriteDouble(double value, int32_t position) override;
    void ReadDbgact(char* value, int32_t position, bool fatal) override;
    void WriteDbgact(char value, int32_t position) override;
    void ReadDbgenv(char* value, int32_t position, bool fatal) override;
    void WriteDbgenv(char value, int32_t position) override;
    void ReadCoords(int16_t* value, int32_t position, bool fatal) override;
    void WriteCoords(int16_t value, int32_t position) override;
    void ReadByte(uint8_t* value, int32_t position, bool fatal) override;
    void WriteByte(uint8_t value, int32_t position) override;
    void ReadKeyCode(uint16_t* value, int32_t position, bool fatal) override;
    void WriteKeyCode(uint16_t value, int32_t position) override;
    void ReadWord(uint16_t* value, int32_t position, bool fatal) override;
    void WriteWord(uint16_t value, int32_t position) override;
    void ReadFileTime(uint64_t* value, int32_t position, bool fatal) override;
    void WriteFileTime(uint64_t value, int32_t position) override;

    // PeekBinLength reports the next binary length through PeekYBBinLength. ReadBin returns the
    // stream's own result for a read into a destination of capacity bytes.
    int32_t PeekBinLength(int32_t position, bool fatal) override;
    int32_t ReadBin(void* destination, uint32_t capacity, int32_t position, bool fatal) override;
    void WriteBin(const void* data, int32_t length, int32_t position) override;
    void ReadString(tString* value, int32_t position, bool fatal) override;
    void WriteString(const char* value, int32_t position) override;
    void WriteString(const tString& value, int32_t position) override;
    // This is the only writer without a position: it writes an Int32 count and then each string,
    // all at -1.
    void WriteStringList(tStringList* list) override;
    // It has no position either, since the stream reads the whole list in one call.
    void ReadStringList(tStringList* list, bool fatal) override;
    // A typed value is a type letter followed, for 'C', 'D', 'L' or 'N', by its string, date,
    // boolean or number.
    void ReadTValue(TValue* value, int32_t position, bool fatal) override;
    void WriteTValue(const TValue& value, int32_t position) override;
    void ReadBinData(tBinaryData* value, int32_t position, bool fatal) override;
    void WriteBinData(tBinaryData* value, int32_t position) override;
    // Stream transfer ignores position, and ReadStream also ignores fatal: reading copies the
    // whole input stream, and writing appends the raw bytes of value.
    void ReadStream(TMemoryStream* value, int32_t position, bool fatal) override;
    void WriteStream(TMemoryStream* value, int32_t position) override;
    void ReadBinaryList(tBinaryList* list, int32_t position, bool fatal) override;
    void WriteBinaryList(tBinaryList* list, int32_t position) override;
    void ReadVariant(tVariant* value, int32_t position, bool fatal) override;
    void WriteVariant(tVariant* value, int32_t position) override;
    void ReadVariantList(tVariantList* list, int32_t position, bool fatal) override;
    void WriteVariantList(tVariantList* list, int32_t position) override;

private:
    // Every Write and WriteStringList writes here, and GetOutput returns it.
    TMemoryStream* output;
    // Every Read and PeekBinLength takes from here, and ReadStream assigns it whole to its target.
    TMemoryStream* input;
};
