// Containers of binary message fields.
//
// tBinaryBuffer is a handle on a shared, reference-counted block (tBinaryRef) of at most 2 MiB;
// tBinaryList owns a list of such handles. tBinaryData is the plain binary field of a message: a
// heap block and its length, never shared, with a 0 byte after the data. A message and its
// members are used by one thread at a time, so the count is a plain integer.
#pragma once

#include "lib_base/list.h"

#include <cstdint>

class tBinaryRef {
public:
    // A block of length bytes copied from source, or zeroed when there is none. The count starts
    // at 0: the handle that receives the block takes the first reference.
    tBinaryRef(const void* source, int32_t length);
    virtual ~tBinaryRef();
    tBinaryRef(const tBinaryRef&) = delete;
    tBinaryRef& operator=(const tBinaryRef&) = delete;

    // Replaces the block. A length outside 0..0x200000 is refused and leaves it as it was.
    void SetData(const void* source, int32_t length);

    uint8_t* GetData() const { return data; }
    int32_t GetLength() const { return length; }
    int32_t GetCount() const { return count; }

private:
    friend class tBinaryBuffer;

    uint8_t* data = nullptr; // null exactly when the length is 0
    int32_t length = 0;
    int32_t count = 0;
};

class tBinaryBuffer {
public:
    // Holds a new block (count 1).
    tBinaryBuffer(const void* source, int32_t length);
    virtual ~tBinaryBuffer();
    tBinaryBuffer(const tBinaryBuffer&) = delete;
    tBinaryBuffer& operator=(const tBinaryBuffer&) = delete;

    // Releases the block held, then holds the given one; returns its new count.
    virtual int32_t Attach(tBinaryRef* ref);
    // Lets go of the block; the last handle deletes it.
    void Release();

    uint8_t* GetData() const { return ref ? ref->data : nullptr; }
    int32_t GetLength() const { return ref ? ref->length : 0; }
    tBinaryRef* GetRef() const { return ref; }

private:
    tBinaryRef* ref = nullptr;
};

// Owns its buffers: Clear and the destructor delete them, last first.
class tBinaryList : public tAutoArray<tBinaryBuffer> {};

class tBinaryData {
public:
    tBinaryData() = default;
    ~tBinaryData();
    tBinaryData(const tBinaryData&) = delete;
    tBinaryData& operator=(const tBinaryData&) = delete;

    void Free();
    // A zeroed block of n + 1 bytes with length n (the previous contents are not kept); 0 frees
    // the block. A block that cannot be had, or a negative n, throws tAssertException.
    void Resize(int32_t n);
    // The destination gets the same length and bytes.
    void CopyTo(tBinaryData& destination) const;

    uint8_t* GetData() const { return data; }
    int32_t GetLength() const { return length; }

private:
    uint8_t* data = nullptr;
    int32_t length = 0;
};
