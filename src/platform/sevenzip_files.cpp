/*
 * Adapts the files layer's handles to the 7z engine's stream interfaces: CInFileStream reads and
 * seeks an archive, COutFileStream writes an archive or an extracted item and keeps the text of
 * its first failure, and FindFile reports what a name's lookup finds. Each stream owns one handle
 * and closes any earlier one before taking a new one. Failed calls answer with the files layer's
 * last error as an HRESULT.
 */
#include "platform/files_extract.h"
#include "platform/sevenzip_files.h"

namespace sevenzip {

namespace {

// A failure with no recorded error still comes back as E_FAIL, never as S_OK, since
// HresultFromWin32 maps 0 to S_OK.
HRESULT LastErrorResult() {
    const std::uint32_t code = winfs::LastError();
    return code != 0 ? HresultFromWin32(code) : E_FAIL;
}

// Keeps the QueryInterface rule: the pointer handed out carries one added reference.
template <class Self>
HRESULT Answer(Self* self, void* as, void** out) {
    *out = as;
    self->AddRef();
    return S_OK;
}

} // namespace

CInFileStream::~CInFileStream() {
    if (handle_ != winfs::kInvalidHandle) winfs::CloseHandle(handle_);
}

bool CInFileStream::Open(const char* name) {
    // Closing the earlier handle first lets a stream be opened again without leaking a handle.
    if (handle_ != winfs::kInvalidHandle) winfs::CloseHandle(handle_);
    // Others may keep the file open for reading or writing while the archive is read.
    handle_ = winfs::CreateFile(name, winfs::kGenericRead, winfs::kShareRead | winfs::kShareWrite,
                                winfs::kOpenExisting);
    return handle_ != winfs::kInvalidHandle;
}

bool CInFileStream::Adopt(int fd) {
    if (handle_ != winfs::kInvalidHandle) winfs::CloseHandle(handle_);
    // A handle of the stream's own, so closing the stream leaves the caller's fd open.
    handle_ = winfs::DuplicateForReading(fd);
    return handle_ != winfs::kInvalidHandle;
}

HRESULT CInFileStream::QueryInterface(Iid iid, void** out) {
    *out = nullptr;
    switch (iid) {
    case Iid::IUnknown:
    case Iid::ISequentialInStream:
    case Iid::IInStream:
        // IInStream derives from the other two, so one pointer answers all three.
        return Answer(this, static_cast<IInStream*>(this), out);
    default:
        return E_NOINTERFACE;
    }
}

HRESULT CInFileStream::Read(void* data, std::uint32_t size, std::uint32_t* processed) {
    std::uint32_t done = 0;
    const bool ok = winfs::ReadFile(handle_, data, size, &done);
    if (processed != nullptr) *processed = done;
    return ok ? S_OK : LastErrorResult();
}

HRESULT CInFileStream::Seek(std::int64_t offset, std::uint32_t origin,
                            std::uint64_t* newPosition) {
    std::int64_t position = 0;
    if (!winfs::SetFilePointerEx(handle_, offset, &position, static_cast<int>(origin)))
        return LastErrorResult();
    if (newPosition != nullptr) *newPosition = static_cast<std::uint64_t>(position);
    return S_OK;
}

COutFileStream::~COutFileStream() {
    Close();
}

bool COutFileStream::Create(const char* name, bool createAlways) {
    Close();
    handle_ = winfs::CreateFile(name, winfs::kGenericWrite, winfs::kShareRead,
                                createAlways ? winfs::kCreateAlways : winfs::kCreateNew);
    return handle_ != winfs::kInvalidHandle;
}

void COutFileStream::Attach(winfs::Handle handle) {
    Close();
    handle_ = handle;
}

bool COutFileStream::SetMTime(const platform::FileTime* time) {
    return winfs::SetFileTime(handle_, nullptr, nullptr, time);
}

bool COutFileStream::SetReadOnly() {
    return winfs::SetHandleReadOnly(handle_);
}

HRESULT COutFileStream::Close() {
    if (handle_ == winfs::kInvalidHandle) return S_OK;
    // The member is cleared before the close, so a second Close, as from the destructor, returns
    // S_OK.
    const winfs::Handle handle = handle_;
    handle_ = winfs::kInvalidHandle;
    if (winfs::CloseHandle(handle)) return S_OK;
    // Only the first failure's text is kept; later failures pass on only their code.
    if (failure_.empty()) failure_ = "closing its file failed: " + winfs::LastErrorText();
    return LastErrorResult();
}

HRESULT COutFileStream::QueryInterface(Iid iid, void** out) {
    *out = nullptr;
    switch (iid) {
    case Iid::IUnknown:
    case Iid::ISequentialOutStream:
        return Answer(this, static_cast<ISequentialOutStream*>(this), out);
    default:
        return E_NOINTERFACE;
    }
}

HRESULT COutFileStream::Write(const void* data, std::uint32_t size, std::uint32_t* processed) {
    std::uint32_t done = 0;
    const bool ok = winfs::WriteFile(handle_, data, size, &done);
    if (processed != nullptr) *processed = done;
    if (ok) return S_OK;
    if (failure_.empty()) failure_ = "writing its file failed: " + winfs::LastErrorText();
    return LastErrorResult();
}

bool FindFile(const char* name, FileInfo* info) {
    winfs::FindData data;
    winfs::Find* find = winfs::FindFirstFile(name, &data);
    if (find == nullptr) return false;
    // Only the first match is reported, and the search is closed before the fields are copied.
    winfs::FindClose(find);
    info->attributes = data.attributes;
    info->size = data.size;
    info->cTime = data.creationTime;
    info->aTime = data.lastAccessTime;
    info->mTime = data.lastWriteTime;
    return true;
}

} // namespace sevenzip
