// The 7z archive engine: the 7z format handler as a reader and a writer, driven through callback
// objects of the caller's, in the shape of the COM-style engine the archive wrapper was written
// for: reference-counted interfaces found by an interface query, HRESULT answers, item properties
// as tagged values, and wide texts. The coders come from libarchive.
//
// What libarchive gives (and so what this engine can do): reading LZMA, LZMA2, BCJ, BCJ2 in
// 7-Zip's usual layout (main stream LZMA or LZMA2, call and jump streams LZMA), Delta, the branch
// filters with LZMA2, Copy, BZip2 and Deflate; writing new archives (LZMA2 here) without filters,
// encryption or volumes. Encrypted items and encrypted headers cannot be read: the engine asks
// the caller's password interface, as the 7-Zip engine does, and fails either way. Item paths
// come with '\' between folders and leave with '/', and the attribute word of an item that is
// read is rebuilt from the Unix mode libarchive reports (folder, read-only, archive).
//
// A 7z archive stores its paths with '/' between folders (7zz and libarchive's writer write them
// so), so a '\' in a stored path is a character of the name, which the engine's form cannot tell
// from a separator: kpidListedPath gives the path as the archive stores it, for words about it.
#pragma once

#include "platform/filetime.h"

#include <cstdint>
#include <string>

namespace sevenzip {

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// A Windows error code as an HRESULT (the engine's answer for a failed system call).
constexpr HRESULT HresultFromWin32(std::uint32_t code) {
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// --- item properties
using PROPID = std::uint32_t;
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidIsAnti = 21,
    // Of this engine's own (the range 7-Zip leaves to its users): the path as the archive stores
    // it, '/' between folders, any '\' a character of its name, without a trailing '/'.
    kpidListedPath = 0x10000,
};

using VARTYPE = std::uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI4 = 19,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};

// A tagged property value; vt says which member holds it.
struct PropVariant {
    VARTYPE vt = VT_EMPTY;
    bool boolVal = false;
    std::uint32_t ulVal = 0;
    std::uint64_t uhVal = 0;
    platform::FileTime filetime{};
    std::wstring bstrVal;

    void Clear() { *this = PropVariant{}; }
    static PropVariant Text(std::wstring text);
    static PropVariant Bool(bool value);
    static PropVariant UInt32(std::uint32_t value);
    static PropVariant UInt64(std::uint64_t value);
    static PropVariant Time(platform::FileTime value);
};

// The value as text: a text as it is, numbers in decimal, a Boolean as "+" or "-", a time as
// "YYYY-MM-DD hh:mm:ss", nothing as the empty text.
std::wstring ConvertPropertyToString(const PropVariant& value);

// --- interfaces
enum class Iid {
    IUnknown,
    IProgress,
    IArchiveOpenCallback,
    IArchiveExtractCallback,
    IArchiveUpdateCallback,
    IArchiveUpdateCallback2,
    ICryptoGetTextPassword,
    ICryptoGetTextPassword2,
    ISequentialInStream,
    IInStream,
    ISequentialOutStream,
    IInArchive,
    IOutArchive,
};

class IUnknown {
public:
    // On success *out holds the interface with one reference added; otherwise E_NOINTERFACE.
    virtual HRESULT QueryInterface(Iid iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    // The release that brings the count to 0 deletes the object.
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class ISequentialInStream : public IUnknown {
public:
    // Up to size bytes; *processed 0 at the end.
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

class IInStream : public ISequentialInStream {
public:
    // origin: 0 start, 1 current position, 2 end.
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) = 0;
};

class ISequentialOutStream : public IUnknown {
public:
    virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

class IProgress : public IUnknown {
public:
    virtual HRESULT SetTotal(std::uint64_t total) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* completed) = 0;
};

class IArchiveOpenCallback : public IUnknown {
public:
    virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
};

// Ask modes of an extraction and the results of one item.
enum : std::int32_t { kExtract = 0, kTest = 1, kSkip = 2 };
enum : std::int32_t { kOK = 0, kUnsupportedMethod = 1, kDataError = 2, kCRCError = 3 };

class IArchiveExtractCallback : public IProgress {
public:
    // The stream the item's data goes to; none (with S_OK) skips the data.
    virtual HRESULT GetStream(std::uint32_t index, ISequentialOutStream** out,
                              std::int32_t askExtractMode) = 0;
    virtual HRESULT PrepareOperation(std::int32_t askExtractMode) = 0;
    virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};

class IArchiveUpdateCallback : public IProgress {
public:
    virtual HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData,
                                      std::int32_t* newProperties,
                                      std::uint32_t* indexInArchive) = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propId, PropVariant* value) = 0;
    // S_FALSE passes over the item.
    virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** in) = 0;
    virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};

class IArchiveUpdateCallback2 : public IArchiveUpdateCallback {
public:
    virtual HRESULT GetVolumeSize(std::uint32_t index, std::uint64_t* size) = 0;
    virtual HRESULT GetVolumeStream(std::uint32_t index, ISequentialOutStream** stream) = 0;
};

class ICryptoGetTextPassword : public IUnknown {
public:
    virtual HRESULT CryptoGetTextPassword(std::wstring* password) = 0;
};

class ICryptoGetTextPassword2 : public IUnknown {
public:
    virtual HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined,
                                           std::wstring* password) = 0;
};

class IInArchive : public IUnknown {
public:
    virtual HRESULT Open(IInStream* stream, const std::uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(std::uint32_t* count) = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propId, PropVariant* value) = 0;
    // indices null with count 0xFFFFFFFF: every item. Answers S_OK when every item was handed to
    // the callback, whatever its result; an answer of the callback other than S_OK stops the run
    // and is returned.
    virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t count,
                            std::int32_t testMode, IArchiveExtractCallback* callback) = 0;
};

class IOutArchive : public IUnknown {
public:
    // Writes a new archive of count items described by the callback.
    virtual HRESULT UpdateItems(ISequentialOutStream* out, std::uint32_t count,
                                IArchiveUpdateCallback* callback) = 0;
};

// --- the handler
enum class ClassId { Format7z };

// The engine's one-time start; S_OK when the coders are there.
HRESULT Initialize();
// The 7z handler as an IInArchive or IOutArchive, with one reference for the caller.
HRESULT CreateObject(ClassId classId, Iid iid, void** out);

// --- a counted reference
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : p_(p) {
        if (p_ != nullptr) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ~ComPtr() { Release(); }
    ComPtr& operator=(T* p) {
        if (p != nullptr) p->AddRef();
        Release();
        p_ = p;
        return *this;
    }
    ComPtr& operator=(const ComPtr& other) { return *this = other.p_; }

    void Release() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
    // Hands the reference over to the caller's out pointer.
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    // For out parameters that already carry a reference.
    T** operator&() {
        Release();
        return &p_;
    }
    T* operator->() const { return p_; }
    operator T*() const { return p_; }

private:
    T* p_ = nullptr;
};

// The reference count of an object made of one or more interfaces: it starts at 0, and the
// release that brings it back to 0 deletes the object. Objects live on one thread at a time.
template <class... Bases>
class RefCounted : public Bases... {
public:
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        if (--refs_ != 0) return refs_;
        delete this;
        return 0;
    }

protected:
    std::uint32_t refs_ = 0;
};

} // namespace sevenzip
