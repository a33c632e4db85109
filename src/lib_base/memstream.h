// TMemoryStream: the growable byte buffer through which every value of the binary client/server
// protocol is written and read.
//
// The raw buffer starts with a reserved header area (the packet layer keeps a record's channel
// and code, or a data pack's magic and length, there); the data follows it. Every primitive takes
// a position: -1 means the current position, which then advances past the value; 0 or more is an
// offset into the raw buffer, header area included, and leaves the current position alone. Any
// other negative position is an offset beyond the raw length: reads there give zeros.
//
// Multi-byte values are little-endian at fixed widths; doubles are IEEE 754 binary64.
//
// The scalar primitives are what every message body calls for most of its fields, so they are
// defined here and marked final: no stream overrides them, a call through a stream pointer binds
// without a virtual dispatch, and a read or write at the current position that fits the block is
// a bounds check and a copy. Only a write that must grow the block, or a position other than -1,
// goes through Read and Write (a write at -1 never touches the header area, the one place a
// derived stream could want to see written).
//
// Reads take a fatal flag. When the data holds too few bytes, true throws tAssertException
// through AssertThrow (source "lib_base/memstream"); false hands the same text to the log hook as
// a warning and the read yields 0 or an empty text without moving the position. Lengths and
// counts read from the data are checked against the bytes present before anything is allocated
// or copied, and a bad one is a failed read like any other.
#pragma once

#include "lib_base/stringz.h"

#include <cstdint>
#include <cstring>
#include <functional>

class tStringList;
class tFileList;
class tVariant;
class tVariantList;
class tBinaryBuffer;
class tBinaryList;
class tBinaryData;
class tMonitorUserInfo;
class tMonitorUserInfoList;
class tSymTab;

// Reverses the n bytes at p in place.
void SwapBytes(uint32_t n, uint8_t* p);

// Combines the buffer with the key by exclusive or, cyclically, leaving one buffer byte as it is
// after each full pass of the key; applied twice it restores the buffer.
void XorBuffer(const uint8_t* key, uint32_t keyLength, uint8_t* buffer, uint32_t length);
// The container's form: the flag byte is not read; returns the length.
uint32_t XorBuffer(const uint8_t* key, uint32_t keyLength, uint8_t flag, uint8_t* buffer,
                   uint32_t length);

namespace memstream_detail {
// The capacity a block grows to for a need: the need rounded down to 512, plus 512, plus half of
// that. Computed in 64 bits and kept within 32, so the block is never smaller than the need.
uint32_t GrowCapacity(uint32_t needed);
// Variant arrays nested deeper than this are refused.
constexpr int kMaxVariantDepth = 64;
// What a list item costs a decode budget: about the heap its objects take, with the list's slot
// and its growth (a variant; a binary's buffer and block, beside its bytes; a string's node,
// beside its text).
constexpr uint64_t kVariantItemCost = 80;
constexpr uint64_t kBinaryItemCost = 96;
constexpr uint64_t kStringItemCost = 32;
} // namespace memstream_detail

// The heap that the list items read from some data may take. The smallest real list item is one
// byte on the wire (an undefined value, an empty string) and tens of bytes in memory, so data
// read under no budget makes up to some 70 times its size in objects; the packet layer gives each
// record a budget proportional to its bytes.
struct DecodeBudget {
    uint64_t left = UINT64_MAX;
};

class TMemoryStream {
public:
    TMemoryStream();
    explicit TMemoryStream(uint32_t headerSize);
    // Independent copies: no two streams ever share a block.
    TMemoryStream(const TMemoryStream& other);
    TMemoryStream& operator=(const TMemoryStream& other);
    virtual ~TMemoryStream();

    // --- the buffer
    uint8_t* GetRawBuffer() const { return block->Bytes(); }
    uint32_t GetRawSize() const { return block->rawLength; }
    uint8_t* GetBuffer() const { return block->Bytes() + headerSize; }
    uint32_t GetSize() const { return block->rawLength - headerSize; }
    uint32_t GetCapacity() const { return block->capacity; }
    uint32_t GetHeaderSize() const { return headerSize; }
    uint32_t Remaining() const { return GetSize() - position; }
    bool AtEnd() const { return Remaining() == 0; }
    bool GetSwap() const { return swap; }

    uint32_t Seek(uint32_t p);
    uint32_t Rewind() { return Seek(0); }
    uint32_t Skip(int32_t d);
    uint32_t SeekFromEnd(int32_t d);
    void SetRawSize(uint32_t n);
    void SetSize(uint32_t n);
    void Clear();
    void Grow(uint32_t needed);
    // The data becomes a copy of the other stream's data (not its header area); position 0.
    void CopyFrom(TMemoryStream* other);

    // --- positions and raw bytes
    virtual uint32_t Read(void* destination, uint32_t n, int32_t position);
    virtual uint32_t Write(const void* source, uint32_t n, int32_t position);
    virtual uint32_t SetPosition(uint32_t p) { return Seek(p); }
    virtual uint32_t GetPosition() const { return position; }

    // --- scalars: (position, fatal) reads and (value, position) writes, with the failure text
    // and line of each read
#define NEXAL_SCALAR_READ(Name, Type, Line, Text)                                                  \
    virtual Type Name(int32_t position, bool fatal) final {                                        \
        return GetScalar<Type>(position, fatal, Line, Text);                                       \
    }
#define NEXAL_SCALAR_WRITE(Name, Type)                                                             \
    virtual uint32_t Name(Type value, int32_t position) final {                                    \
        return PutScalar<Type>(value, position);                                                   \
    }
    NEXAL_SCALAR_READ(ReadYBHandleC, uint16_t, 537, "Invalid ReadYBHandleC")
    NEXAL_SCALAR_WRITE(WriteYBHandleC, uint16_t)
    NEXAL_SCALAR_READ(ReadYBHandleF, uint32_t, 560, "Invalid ReadYBHandleF")
    NEXAL_SCALAR_WRITE(WriteYBHandleF, uint32_t)
    NEXAL_SCALAR_READ(ReadYBHandleT, uint32_t, 585, "Invalid ReadYBHandleT")
    NEXAL_SCALAR_WRITE(WriteYBHandleT, uint32_t)
    NEXAL_SCALAR_READ(ReadYBHandleW, uint32_t, 609, "Invalid ReadYBHandleW")
    NEXAL_SCALAR_WRITE(WriteYBHandleW, uint32_t)
    NEXAL_SCALAR_READ(ReadYBMsg, uint16_t, 632, "Invalid ReadYBMsg")
    NEXAL_SCALAR_WRITE(WriteYBMsg, uint16_t)
    NEXAL_SCALAR_READ(ReadYBInt, int32_t, 655, "Invalid ReadYBInt")
    // The 64-bit form of ReadYBInt (same failure text).
    NEXAL_SCALAR_READ(ReadYBInt64, int64_t, 672, "Invalid ReadYBInt")
    NEXAL_SCALAR_WRITE(WriteYBInt, int32_t)
    NEXAL_SCALAR_WRITE(WriteYBLargeInt, int64_t)
    NEXAL_SCALAR_WRITE(WriteYBInt64, int64_t)
    NEXAL_SCALAR_WRITE(WriteYBShort, int16_t)
    NEXAL_SCALAR_READ(ReadYBUint, uint32_t, 732, "Invalid ReadYBUint")
    NEXAL_SCALAR_READ(ReadYBUint64, uint64_t, 748, "Invalid ReadYBUint64")
    NEXAL_SCALAR_WRITE(WriteYBUint, uint32_t)
    NEXAL_SCALAR_WRITE(WriteYBUint64, uint64_t)
    NEXAL_SCALAR_READ(ReadYBUint16, uint16_t, 786, "Invalid ReadYBUint16")
    NEXAL_SCALAR_WRITE(WriteYBUint16, uint16_t)
    NEXAL_SCALAR_READ(ReadYBint16, int16_t, 811, "Invalid ReadYBint16")
    NEXAL_SCALAR_WRITE(WriteYBint16, int16_t)
    NEXAL_SCALAR_READ(ReadYBColor, uint32_t, 835, "Invalid ReadYBColor")
    NEXAL_SCALAR_WRITE(WriteYBColor, uint32_t)
    NEXAL_SCALAR_READ(ReadYBChar, char, 860, "Invalid ReadYBChar")
    NEXAL_SCALAR_WRITE(WriteYBChar, char)
    // A Boolean travels as one byte; any byte but 0 is true.
    virtual bool ReadYBBoolean(int32_t position, bool fatal) final {
        return GetScalar<uint8_t>(position, fatal, 888, "Invalid ReadYBBoolean") != 0;
    }
    virtual uint32_t WriteYBBoolean(bool value, int32_t position) final {
        return PutScalar<uint8_t>(value ? 1 : 0, position);
    }
    NEXAL_SCALAR_READ(ReadYBDatetime, double, 907, "Invalid ReadYBDatetime")
    NEXAL_SCALAR_WRITE(WriteYBDatetime, double)
    NEXAL_SCALAR_READ(ReadYBDouble, double, 935, "Invalid ReadYBDouble")
    NEXAL_SCALAR_WRITE(WriteYBDouble, double)
    NEXAL_SCALAR_READ(ReadYBDbgact, char, 961, "Invalid ReadYBDbgact")
    NEXAL_SCALAR_WRITE(WriteYBDbgact, char)
    NEXAL_SCALAR_READ(ReadYBDbgenv, char, 987, "Invalid ReadYBDbgenv")
    NEXAL_SCALAR_WRITE(WriteYBDbgenv, char)
    NEXAL_SCALAR_READ(ReadYBCoords, int16_t, 1013, "Invalid ReadYBCoords")
    NEXAL_SCALAR_WRITE(WriteYBCoords, int16_t)
    NEXAL_SCALAR_READ(ReadYBByte, uint8_t, 1039, "Invalid ReadYBByte")
    NEXAL_SCALAR_READ(ReadYBShort, int16_t, 1053, "Invalid ReadYBShort")
    NEXAL_SCALAR_WRITE(WriteYBByte, uint8_t)
    NEXAL_SCALAR_READ(ReadYBkeyCode, uint16_t, 1077, "Invalid ReadYBkeyCode")
    NEXAL_SCALAR_WRITE(WriteYBkeyCode, uint16_t)
    NEXAL_SCALAR_READ(ReadYbWord, uint16_t, 1103, "Invalid ReadYbWord")
    NEXAL_SCALAR_WRITE(WriteYbWord, uint16_t)
    NEXAL_SCALAR_READ(ReadYbFileTime, uint64_t, 1129, "Invalid ReadYbFileTime")
    NEXAL_SCALAR_WRITE(WriteYbFileTime, uint64_t)
#undef NEXAL_SCALAR_READ
#undef NEXAL_SCALAR_WRITE

    // --- composite values
    // A 32-bit count, then that many strings appended to the list. Only a missing count obeys
    // the flag; the count and the strings are read fatally.
    virtual void ReadStringList(tStringList* list, int32_t position, bool fatal);
    virtual void WriteStringList(const tStringList& list, int32_t position);
    virtual void ReadYBVariant(tVariant* variant, int32_t position, bool fatal);
    virtual void WriteYBVariant(const tVariant* variant, int32_t position);
    // Appends to the list; returns the count read.
    virtual int32_t ReadYBArray(tVariantList* list, int32_t position, bool fatal);
    virtual int32_t WriteYBArray(const tVariantList* list, int32_t position);
    virtual uint32_t WriteYBBinaryBuffer(const tBinaryBuffer* buffer, int32_t position);
    // The buffer gets a new block of n + 1 bytes: the n bytes read and a 0 byte.
    virtual void ReadYBBinaryBuffer(tBinaryBuffer* buffer, int32_t position, bool fatal);
    virtual void WriteYBFileList(tFileList* list, int32_t position);
    // Empties the list first.
    virtual void ReadYBFileList(tFileList* list, int32_t position, bool fatal);
    // The length word of the binary at the position, not consumed.
    virtual int32_t PeekYBBinLength(int32_t position, bool fatal);
    // A 32-bit length, then that many bytes copied to the destination, which holds capacity
    // bytes. Returns the bytes copied.
    virtual int32_t ReadYBBin(void* destination, uint32_t capacity, int32_t position, bool fatal);
    virtual uint32_t WriteYBBin(const void* source, int32_t length, int32_t position);
    // The text up to its 0 byte, in the stream's scratch text (valid until the next string
    // read on this stream: callers copy what they keep).
    virtual const tString& ReadYBString(int32_t position, bool fatal);
    // The same read, reporting its failures under other lines.
    virtual const tString& ReadYBStringEx(int32_t position, bool fatal);
    // The same read straight into the destination, which ends up holding the text (empty after
    // a failed read). A destination whose buffer is its own and large enough is written over:
    // reading into the same member again and again allocates nothing.
    void ReadYBStringInto(tString* destination, int32_t position, bool fatal);
    virtual uint32_t WriteYBString(const char* text, int32_t position);
    virtual uint32_t WriteYBString(const tString& text, int32_t position);
    // The bytes without a terminator.
    virtual uint32_t WriteYBText(const tString& text, int32_t position);
    virtual uint32_t WriteYBShortBin(const void* source, uint8_t n, int32_t position);
    virtual uint8_t ReadYBShortBinLen(int32_t position, bool fatal);
    virtual uint32_t ReadYBShortBinData(void* destination, uint8_t n, int32_t position);
    // One length byte (at most 254), then the bytes.
    virtual uint32_t WriteYBShortString(const char* text, int32_t position);
    virtual uint32_t WriteYBShortString(const tString& text, int32_t position);
    virtual const tString& ReadYBShortString(int32_t position, bool fatal);

    // --- binary fields of messages
    // A 32-bit count, then per item a binary held as its n bytes and a 0 byte (length n + 1).
    void ReadYBBinaryList(tBinaryList* list, int32_t position, bool fatal);
    void WriteYBBinaryList(tBinaryList* list, int32_t position);
    // A 32-bit count, then that many strings appended to the list, every part read with the
    // flag; the list stops at the first string that fails.
    void ReadYBStringList(tStringList* list, bool fatal);
    // A binary into the field: its n bytes followed by a 0 byte, length n.
    void ReadYBBinData(tBinaryData* data, int32_t position, bool fatal);
    void WriteYBBinData(const tBinaryData* data, int32_t position);

    // --- records of a data pack: a 32-bit length, then a pack's whole raw buffer
    void AppendPack(TMemoryStream* pack);
    void ExtractPack(TMemoryStream* pack, bool fatal);
    bool NextPack(TMemoryStream* pack);

    // --- the decode budget that list reads charge (none: unlimited); not owned, not copied.
    // An item beyond it fails like a list count that the bytes cannot hold.
    void SetDecodeBudget(DecodeBudget* budget) { decodeBudget = budget; }

    // --- hexadecimal form of the raw buffer
    tString HexDump() const;
    // Trims and upper-cases the text in place, then writes its bytes at the start of the data.
    void FromHex(tString& text);

    // --- the monitor's user list
    void ReadMonitorUserInfoList(tMonitorUserInfoList* list, int32_t position, bool fatal);
    void WriteMonitorUserInfoList(tMonitorUserInfoList* list, int32_t position);
    void ReadMonitorUserInfo(tMonitorUserInfo* info, int32_t position, bool fatal);
    void WriteMonitorUserInfo(const tMonitorUserInfo* info, int32_t position);

    // --- shared copies of texts from a symbol table
    const char* ReadYBSymbol(tSymTab* table, bool upper, bool fatal);
    // The text up to the next backslash; the position moves past the backslash.
    const char* ReadYBSymbolPart(tSymTab* table, bool upper, bool fatal);

private:
    struct Block {
        uint32_t capacity;
        uint32_t rawLength;
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    static Block* NewBlock(uint32_t capacity, int failureLine);
    static void FreeBlock(Block* block);
    void GrowTo(uint64_t needed);
    void SetRawSizeTo(uint64_t n);

    // A failed read: throws when fatal, else warns through the log hook.
    [[gnu::cold]] void Fail(bool fatal, int line, const char* text);

    template <class T>
    T GetScalar(int32_t at, bool fatal, int line, const char* text) {
        T value{};
        if (at == -1) {
            if (GetSize() - position < sizeof(T)) {
                Fail(fatal, line, text);
                return value;
            }
            std::memcpy(&value, GetBuffer() + position, sizeof(T));
            position += sizeof(T);
        } else {
            // Bytes that an explicit position cannot supply stay 0.
            Read(&value, sizeof(T), at);
        }
        if (sizeof(T) > 1 && swap) SwapBytes(sizeof(T), reinterpret_cast<uint8_t*>(&value));
        return value;
    }

    template <class T>
    uint32_t PutScalar(T value, int32_t at) {
        if (sizeof(T) > 1 && swap) SwapBytes(sizeof(T), reinterpret_cast<uint8_t*>(&value));
        if (at == -1) {
            const uint64_t end = static_cast<uint64_t>(headerSize) + position + sizeof(T);
            if (end <= block->capacity) {
                std::memcpy(block->Bytes() + headerSize + position, &value, sizeof(T));
                position += sizeof(T);
                if (end > block->rawLength) block->rawLength = static_cast<uint32_t>(end);
                return sizeof(T);
            }
        }
        return Write(&value, sizeof(T), at);
    }

    // Where the text of a string read lies; false when the read yields an empty text, after
    // reporting the failure when there is one.
    bool LocateString(int32_t position, bool fatal, int emptyLine, int lengthLine,
                      const uint8_t** text, uint32_t* length);

    // Reads a 32-bit length or count at the position without moving; false after a failed read.
    bool PeekInt(int32_t position, bool fatal, int32_t* value);
    // Whether n bytes lie wholly after a length word of 4 bytes at the position.
    bool FitsAfterLength(int32_t n, int32_t position) const;
    // The one place where a binary's length decides an allocation and a copy: reserve(n) is called
    // only with a length that the bytes present can satisfy, and returns where n bytes may go
    // (null refuses the length). Returns the bytes copied, -1 after a failed read.
    int32_t ReadBinInto(int32_t position, bool fatal, const std::function<void*(int32_t)>& reserve);
    const tString& ReadString(int32_t position, bool fatal, int emptyLine, int lengthLine);
    // False when the count is refused.
    bool ReadStrings(tStringList* list, int32_t count, bool fatal);
    bool ReadVariantAt(tVariant* variant, int32_t position, bool fatal, int depth);
    // Takes one list item's cost from the budget; false (after the failure with the list's count
    // text) when the budget cannot pay it.
    bool ChargeListItem(uint64_t cost, bool fatal, const char* text);
    int32_t ReadArrayAt(tVariantList* list, bool fatal, int depth);
    const char* ReadSymbol(tSymTab* table, bool upper, bool fatal, char end, int emptyLine,
                           int lengthLine);

    uint32_t position = 0;
    uint32_t headerSize = 0;
    tString scratch;
    Block* block = nullptr;
    bool swap = false;
    // Failed reads with fatal false so far: a list read stops at the first item that fails.
    uint32_t softFailures = 0;
    DecodeBudget* decodeBudget = nullptr;
};
