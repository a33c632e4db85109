/*
 * Implements TConnectionSocketReader by forwarding each read to the input stream and each write to
 * the output stream. Scalars come from one macro expansion per kind, while strings, binaries,
 * lists and variants call the matching stream primitive directly. Only the typed-value pair, the
 * string-list writer and the raw-stream pair add steps of their own: a type letter before a
 * payload, a count before the items, and whole-buffer copies.
 */
#include "remote/tconnectionsocketreader.h"

#include "lib_base/memstream.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "remote/tvalue.h"

TConnectionSocketReader::TConnectionSocketReader(TMemoryStream* input, TMemoryStream* output)
    : output(output), input(input) {}

// --- scalars: one stream primitive each

#define NEXAL_READER_SCALAR(Type, Read, Write, StreamRead, StreamWrite)                            \
    void TConnectionSocketReader::Read(Type* value, int32_t position, bool fatal) {                \
        *value = input->StreamRead(position, fatal);                                               \
    }                                                                                              \
    void TConnectionSocketReader::Write(Type value, int32_t position) {                            \
        output->StreamWrite(value, position);                                                      \
    }

// Each line defines a Read that stores into *value what the named input primitive returns for
// (position, fatal), and a Write that hands value and position to the output primitive. Several
// kinds share a C++ type but call distinct primitives: HandleF, HandleT and HandleW are all
// uint32_t, yet they use ReadYBHandleF, ReadYBHandleT and ReadYBHandleW. Keep each new name with
// its own primitive.
NEXAL_READER_SCALAR(uint16_t, ReadHandleC, WriteHandleC, ReadYBHandleC, WriteYBHandleC)
NEXAL_READER_SCALAR(uint32_t, ReadHandleF, WriteHandleF, ReadYBHandleF, WriteYBHandleF)
NEXAL_READER_SCALAR(uint32_t, ReadHandleT, WriteHandleT, ReadYBHandleT, WriteYBHandleT)
NEXAL_READER_SCALAR(uint32_t, ReadHandleW, WriteHandleW, ReadYBHandleW, WriteYBHandleW)
NEXAL_READER_SCALAR(uint16_t, ReadMsg, WriteMsg, ReadYBMsg, WriteYBMsg)
NEXAL_READER_SCALAR(int32_t, ReadInt32, WriteInt32, ReadYBInt, WriteYBInt)
NEXAL_READER_SCALAR(uint32_t, ReadUint32, WriteUint32, ReadYBUint, WriteYBUint)
NEXAL_READER_SCALAR(int64_t, ReadInt64, WriteInt64, ReadYBInt64, WriteYBInt64)
NEXAL_READER_SCALAR(uint64_t, ReadUint64, WriteUint64, ReadYBUint64, WriteYBUint64)
NEXAL_READER_SCALAR(uint16_t, ReadUint16, WriteUint16, ReadYBUint16, WriteYBUint16)
NEXAL_READER_SCALAR(uint32_t, ReadColor, WriteColor, ReadYBColor, WriteYBColor)
NEXAL_READER_SCALAR(char, ReadChar, WriteChar, ReadYBChar, WriteYBChar)
NEXAL_READER_SCALAR(bool, ReadBoolean, WriteBoolean, ReadYBBoolean, WriteYBBoolean)
NEXAL_READER_SCALAR(double, ReadDatetime, WriteDatetime, ReadYBDatetime, WriteYBDatetime)
NEXAL_READER_SCALAR(double, ReadDouble, WriteDouble, ReadYBDouble, WriteYBDouble)
NEXAL_READER_SCALAR(char, ReadDbgact, WriteDbgact, ReadYBDbgact, WriteYBDbgact)
NEXAL_READER_SCALAR(char, ReadDbgenv, WriteDbgenv, ReadYBDbgenv, WriteYBDbgenv)
NEXAL_READER_SCALAR(int16_t, ReadCoords, WriteCoords, ReadYBCoords, WriteYBCoords)
NEXAL_READER_SCALAR(uint8_t, ReadByte, WriteByte, ReadYBByte, WriteYBByte)
NEXAL_READER_SCALAR(uint16_t, ReadKeyCode, WriteKeyCode, ReadYBkeyCode, WriteYBkeyCode)
NEXAL_READER_SCALAR(uint16_t, ReadWord, WriteWord, ReadYbWord, WriteYbWord)
NEXAL_READER_SCALAR(uint64_t, ReadFileTime, WriteFileTime, ReadYbFileTime, WriteYbFileTime)

#undef NEXAL_READER_SCALAR

// --- binaries and strings

int32_t TConnectionSocketReader::PeekBinLength(int32_t position, bool fatal) {
    return input->PeekYBBinLength(position, fatal);
}

int32_t TConnectionSocketReader::ReadBin(void* destination, uint32_t capacity, int32_t position,
                                         bool fatal) {
    return input->ReadYBBin(destination, capacity, position, fatal);
}

void TConnectionSocketReader::WriteBin(const void* data, int32_t length, int32_t position) {
    output->WriteYBBin(data, length, position);
}

void TConnectionSocketReader::ReadString(tString* value, int32_t position, bool fatal) {
    input->ReadYBStringInto(value, position, fatal);
}

void TConnectionSocketReader::WriteString(const char* value, int32_t position) {
    output->WriteYBString(value, position);
}

void TConnectionSocketReader::WriteString(const tString& value, int32_t position) {
    output->WriteYBString(value, position);
}

void TConnectionSocketReader::WriteStringList(tStringList* list) {
    const int count = list->Count();
    // The count goes out first through WriteInt32, so it has the same encoding as an Int32 field,
    // and every string follows at -1. For a list of two names, the body is the count 2 and then
    // the two strings.
    WriteInt32(count, -1);
    for (int i = 0; i < count; ++i)
        output->WriteYBString(list->Get(i), -1);
}

void TConnectionSocketReader::ReadStringList(tStringList* list, bool fatal) {
    // No position is taken here, and ReadYBStringList parses both the count and the items. The
    // write side, by contrast, is assembled above from WriteInt32 and WriteYBString.
    input->ReadYBStringList(list, fatal);
}

// --- typed values

void TConnectionSocketReader::ReadTValue(TValue* value, int32_t position, bool fatal) {
    // Only the type letter is read at the caller's position, and the payload after it is read at
    // -1. The letter picks the setter: for 'N' a double follows and SetNumeric stores it, so a
    // body of 'N' then 2.5 leaves the value numeric 2.5.
    switch (input->ReadYBChar(position, fatal)) {
    case 'C':
        value->SetString(input->ReadYBString(-1, fatal).c_str());
        break;
    case 'D':
        value->SetDate(input->ReadYBDatetime(-1, fatal));
        break;
    case 'L':
        value->SetBoolean(input->ReadYBBoolean(-1, fatal));
        break;
    case 'N':
        value->SetNumeric(input->ReadYBDouble(-1, fatal));
        break;
    default:
        break; // any other letter leaves the value as it was
    }
}

// Mirrors ReadTValue. The letter from GetType is always written at the caller's position, and a
// payload at -1 follows only for 'C', 'D', 'L' and 'N'. Any other type puts just its letter into
// the body.
void TConnectionSocketReader::WriteTValue(const TValue& value, int32_t position) {
    const char type = value.GetType();
    output->WriteYBChar(type, position);
    switch (type) {
    case 'C':
        output->WriteYBString(value.asString(), -1);
        break;
    case 'D':
        output->WriteYBDatetime(value.asDate(), -1);
        break;
    case 'L':
        output->WriteYBBoolean(value.asBoolean(), -1);
        break;
    case 'N':
        output->WriteYBDouble(value.asNumeric(), -1);
        break;
    default:
        break;
    }
}

// --- binary fields, streams, lists and variants

void TConnectionSocketReader::ReadBinData(tBinaryData* value, int32_t position, bool fatal) {
    input->ReadYBBinData(value, position, fatal);
}

void TConnectionSocketReader::WriteBinData(tBinaryData* value, int32_t position) {
    output->WriteYBBinData(value, position);
}

// Both position and fatal are unused, because the whole input stream is assigned to value.
void TConnectionSocketReader::ReadStream(TMemoryStream* value, int32_t /*position*/,
                                         bool /*fatal*/) {
    *value = *input;
}

void TConnectionSocketReader::WriteStream(TMemoryStream* value, int32_t /*position*/) {
    // Appends the raw buffer of value at -1 through the plain Write primitive rather than a YB
    // one, and the caller's position is ignored.
    output->Write(value->GetRawBuffer(), value->GetRawSize(), -1);
}

void TConnectionSocketReader::ReadBinaryList(tBinaryList* list, int32_t position, bool fatal) {
    input->ReadYBBinaryList(list, position, fatal);
}

void TConnectionSocketReader::WriteBinaryList(tBinaryList* list, int32_t position) {
    output->WriteYBBinaryList(list, position);
}

void TConnectionSocketReader::ReadVariant(tVariant* value, int32_t position, bool fatal) {
    input->ReadYBVariant(value, position, fatal);
}

void TConnectionSocketReader::WriteVariant(tVariant* value, int32_t position) {
    output->WriteYBVariant(value, position);
}

void TConnectionSocketReader::ReadVariantList(tVariantList* list, int32_t position, bool fatal) {
    // Variant lists travel as the stream's YB array.
    input->ReadYBArray(list, position, fatal);
}

void TConnectionSocketReader::WriteVariantList(tVariantList* list, int32_t position) {
    output->WriteYBArray(list, position);
}
