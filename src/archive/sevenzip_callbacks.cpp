/*
 * Implements the engine's callbacks for opening, extracting and creating 7z archives. Opening
 * declares the engine's running file count to the budget. Extracting turns each item into a folder
 * or a new file under the destination and records the first failure with its item name. The engine
 * calls GetStream, then PrepareOperation, then SetOperationResult for each item; the state
 * GetStream reads is used in SetOperationResult, and the item's output stream lives between them
 * in outFileStream_. Creating hands CDirItems and their files to the engine and keeps the files it
 * could not open.
 */
#include "archive/sevenzip_callbacks.h"
#include "archive/wide_text.h"

#include <cwchar>

using namespace sevenzip;

namespace {

// Tells the engine an item has no counterpart in an existing archive, so each item is written as
// new.
constexpr std::uint32_t kNoIndexInArchive = 0xFFFFFFFF;

// The cast comes before the pointer is stored, so the engine gets that interface's address within
// the object; the AddRef is the reference the caller later releases.
template <class Interface, class Self>
HRESULT Answer(Self* self, void** out) {
    *out = static_cast<Interface*>(self);
    self->AddRef();
    return S_OK;
}

// The answer of a property read that must be empty or of one type.
enum class Kind { Empty, Expected, Wrong };
// An empty property means the archive does not hold it and is accepted; only a value of another
// type is refused.
Kind KindOf(const PropVariant& value, VARTYPE expected) {
    if (value.vt == VT_EMPTY) return Kind::Empty;
    return value.vt == expected ? Kind::Expected : Kind::Wrong;
}

} // namespace

// --- opening

HRESULT CArchiveOpenCallback::QueryInterface(Iid iid, void** out) {
    *out = nullptr;
    // IUnknown is answered with the password interface's pointer.
    if (iid == Iid::IUnknown || iid == Iid::ICryptoGetTextPassword)
        return Answer<ICryptoGetTextPassword>(this, out);
    return E_NOINTERFACE;
}

HRESULT CArchiveOpenCallback::SetTotal(const std::uint64_t*, const std::uint64_t*) {
    return S_OK;
}

// files is the count the engine has reached so far; each report is declared, so a passed budget
// stops the open part way with E_ABORT.
HRESULT CArchiveOpenCallback::SetCompleted(const std::uint64_t* files, const std::uint64_t*) {
    if (budget != nullptr && files != nullptr && !budget->DeclareCount(archiveName, *files))
        return E_ABORT;
    return S_OK;
}

HRESULT CArchiveOpenCallback::CryptoGetTextPassword(std::wstring* text) {
    // With no password defined, an encrypted header aborts the open instead of being tried with an
    // empty one.
    if (!passwordIsDefined) return E_ABORT;
    *text = password;
    return S_OK;
}

// --- extracting

void CArchiveExtractCallback::Init(IInArchive* archive, const std::wstring& outputFolder,
                                   int held) {
    // Reset so NumErrors counts this extraction only.
    numErrors_ = 0;
    archive_ = archive;
    outputFolder_ = outputFolder;
    // The trailing separator lets itemPath_ be appended directly: "out" becomes "out\" and an
    // empty folder becomes "\".
    if (outputFolder_.empty() || outputFolder_.back() != L'\\') outputFolder_ += L'\\';
    // When the folder cannot be had, every file item is refused in GetStream.
    if (held >= 0)
        folder_.Adopt(held);
    else
        folder_.Open(TextFromWide(outputFolder).c_str(), true);
}

HRESULT CArchiveExtractCallback::QueryInterface(Iid iid, void** out) {
    *out = nullptr;
    if (iid == Iid::IUnknown || iid == Iid::ICryptoGetTextPassword)
        return Answer<ICryptoGetTextPassword>(this, out);
    return E_NOINTERFACE;
}

HRESULT CArchiveExtractCallback::SetTotal(std::uint64_t) {
    return S_OK;
}

HRESULT CArchiveExtractCallback::SetCompleted(const std::uint64_t*) {
    return S_OK;
}

HRESULT CArchiveExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** out,
                                           std::int32_t askExtractMode) {
    *out = nullptr;
    // Any stream still held from the previous item is released before this item is set up.
    outFileStream_.Release();

    PropVariant prop;
    HRESULT hr = archive_->GetProperty(index, kpidPath, &prop);
    if (hr != S_OK) return hr;
    // A path of the wrong type fails the item with E_FAIL and notes no failure reason.
    switch (KindOf(prop, VT_BSTR)) {
    case Kind::Empty:
        itemPath_ = L"[Content]"; // an item stored without a name
        break;
    case Kind::Expected:
        itemPath_ = prop.bstrVal;
        break;
    case Kind::Wrong:
        return E_FAIL;
    }
    // Cleared for each item, so a stored name from the previous item never names this one.
    listedPath_.clear();
    if ((hr = archive_->GetProperty(index, kpidListedPath, &prop)) != S_OK) return hr;
    if (KindOf(prop, VT_BSTR) == Kind::Expected) listedPath_ = prop.bstrVal;
    // The names are set first, so an item that is tested or skipped, which gets no stream, can
    // still be named in a failure.
    if (askExtractMode != kExtract) return S_OK;

    if ((hr = archive_->GetProperty(index, kpidAttrib, &prop)) != S_OK) return hr;
    const Kind attrib = KindOf(prop, VT_UI4);
    if (attrib == Kind::Wrong) return E_FAIL;
    attribDefined_ = attrib == Kind::Expected;
    // An absent attribute reads as 0, with attribDefined_ false.
    attrib_ = attribDefined_ ? prop.ulVal : 0;

    if ((hr = archive_->GetProperty(index, kpidIsDir, &prop)) != S_OK) return hr;
    const Kind dir = KindOf(prop, VT_BOOL);
    if (dir == Kind::Wrong) return E_FAIL;
    // A missing IsDir property means a file.
    isDir_ = dir == Kind::Expected && prop.boolVal;

    if ((hr = archive_->GetProperty(index, kpidMTime, &prop)) != S_OK) return hr;
    const Kind time = KindOf(prop, VT_FILETIME);
    if (time == Kind::Wrong) return E_FAIL;
    mTimeDefined_ = time == Kind::Expected;
    mTime_ = mTimeDefined_ ? prop.filetime : platform::FileTime{};

    // The size is read as the engine expects it to be, though nothing here needs it.
    if ((hr = archive_->GetProperty(index, kpidSize, &prop)) != S_OK) return hr;

    // The extraction takes either separator.
    const std::string relative = WrittenPath(itemPath_);
    diskFilePath_ = outputFolder_ + itemPath_;
    // The name is checked before anything is made, and its refusal is not a writing failure, so no
    // system error text is added to it.
    if (!winfs::IsSafeEntryName(relative)) return Refuse("its name leaves the folder", false);
    if (isDir_)
        return folder_.MakeFolders(relative) ? S_OK : Refuse("its folder cannot be made", true);
    // An existing file of that name is deleted first, so its old contents do not carry into the
    // new one.
    const winfs::Handle handle = folder_.CreateFile(relative, winfs::Existing::DeleteFirst);
    if (handle == winfs::kInvalidHandle) return Refuse("its file cannot be made", true);
    COutFileStream* stream = new COutFileStream();
    stream->Attach(handle);
    // outFileStream_ keeps one reference for SetOperationResult, and the AddRef below gives the
    // engine its own.
    outFileStream_ = stream;
    *out = stream;
    stream->AddRef();
    return S_OK;
}

HRESULT CArchiveExtractCallback::PrepareOperation(std::int32_t askExtractMode) {
    // Kept for SetOperationResult, which marks a file read-only only when it was really extracted.
    extractMode_ = askExtractMode == kExtract;
    return S_OK;
}

std::string CArchiveExtractCallback::ItemName() const {
    // The archive's own form is preferred for words; without it the engine's path is shown in its
    // written form.
    return listedPath_.empty() ? WrittenPath(itemPath_) : ListedName(listedPath_);
}

HRESULT CArchiveExtractCallback::Refuse(const std::string& reason, bool writing) {
    // Only the first failure is kept, but every refusal still returns E_ABORT, which stops the
    // engine.
    if (failureReason_.empty()) {
        failedItem_ = ItemName();
        // For a writing failure the system error text is appended, as in "its file cannot be made:
        // " followed by that text.
        failureReason_ = writing ? reason + ": " + winfs::LastErrorText() : reason;
        writeFailed_ = writing;
    }
    return E_ABORT;
}

void CArchiveExtractCallback::NoteStreamFailure() {
    // Does nothing when a failure is already noted or no stream is open, so an earlier reason is
    // never overwritten.
    if (!failureReason_.empty() || outFileStream_ == nullptr ||
        outFileStream_->Failure().empty())
        return;
    failedItem_ = ItemName();
    failureReason_ = outFileStream_->Failure();
    writeFailed_ = true;
}

HRESULT CArchiveExtractCallback::SetOperationResult(std::int32_t result) {
    // Every non-OK result is counted, but only the first failure gets a reason: a CRC error, an
    // unsupported method, or damage for anything else.
    if (result != kOK) {
        ++numErrors_;
        if (failureReason_.empty()) {
            failedItem_ = ItemName();
            failureReason_ = result == kCRCError            ? "its data does not match its CRC"
                             : result == kUnsupportedMethod ? "it is encrypted or packed with a "
                                                              "method that cannot be read here"
                                                            : "its data is damaged";
        }
    }
    if (outFileStream_ != nullptr) {
        // The time and the read-only bit are given to the stream before it is closed.
        if (mTimeDefined_) outFileStream_->SetMTime(&mTime_);
        // Only the read-only bit means something for a file here; a folder's read-only bit
        // does not stop files being made in it on Windows, so folders are left writable.
        if (extractMode_ && attribDefined_ && (attrib_ & 0x01) != 0)
            outFileStream_->SetReadOnly();
        // A failed close is recorded as a writing failure through NoteStreamFailure and returned
        // to the engine; the stream is then not released.
        const HRESULT hr = outFileStream_->Close();
        if (hr != S_OK) {
            NoteStreamFailure();
            return hr;
        }
        outFileStream_.Release();
    }
    return S_OK;
}

HRESULT CArchiveExtractCallback::CryptoGetTextPassword(std::wstring* text) {
    // The reason is noted before the abort, so an encrypted item is named as encrypted rather than
    // as damaged when a later result arrives.
    if (!passwordIsDefined && failureReason_.empty()) {
        failedItem_ = ItemName();
        failureReason_ = "it is encrypted, and encrypted 7z archives cannot be read here";
    }
    if (!passwordIsDefined) return E_ABORT;
    *text = password;
    return S_OK;
}

// --- creating

HRESULT CArchiveUpdateCallback::QueryInterface(Iid iid, void** out) {
    *out = nullptr;
    // The update interface answers IUnknown; the second password interface is answered on its own
    // query.
    if (iid == Iid::IUnknown || iid == Iid::IArchiveUpdateCallback2)
        return Answer<IArchiveUpdateCallback2>(this, out);
    if (iid == Iid::ICryptoGetTextPassword2) return Answer<ICryptoGetTextPassword2>(this, out);
    return E_NOINTERFACE;
}

HRESULT CArchiveUpdateCallback::SetTotal(std::uint64_t) {
    return S_OK;
}

HRESULT CArchiveUpdateCallback::SetCompleted(const std::uint64_t*) {
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetUpdateItemInfo(std::uint32_t, std::int32_t* newData,
                                                  std::int32_t* newProperties,
                                                  std::uint32_t* indexInArchive) {
    // Every item is marked as new data with new properties, since nothing is carried over from an
    // existing archive.
    if (newData != nullptr) *newData = 1;
    if (newProperties != nullptr) *newProperties = 1;
    if (indexInArchive != nullptr) *indexInArchive = kNoIndexInArchive;
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetProperty(std::uint32_t index, PROPID propId,
                                            PropVariant* value) {
    value->Clear();
    // Answered false for any index, before the range check.
    if (propId == kpidIsAnti) {
        *value = PropVariant::Bool(false);
        return S_OK;
    }
    // A property not handled below is left empty after Clear and still answered S_OK.
    if (dirItems == nullptr || index >= dirItems->size()) return E_INVALIDARG;
    const CDirItem& item = (*dirItems)[index];
    switch (propId) {
    case kpidPath:
        *value = PropVariant::Text(item.name);
        break;
    case kpidIsDir:
        *value = PropVariant::Bool(item.IsDir());
        break;
    case kpidSize:
        *value = PropVariant::UInt64(item.size);
        break;
    case kpidAttrib:
        *value = PropVariant::UInt32(item.attrib);
        break;
    case kpidCTime:
        *value = PropVariant::Time(item.cTime);
        break;
    case kpidATime:
        *value = PropVariant::Time(item.aTime);
        break;
    case kpidMTime:
        *value = PropVariant::Time(item.mTime);
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetStream(std::uint32_t index, ISequentialInStream** in) {
    *in = nullptr;
    // Clears needsFinish each time a stream is asked for; SetOperationResult sets it again.
    Finish();
    if (dirItems == nullptr || index >= dirItems->size()) return E_INVALIDARG;
    const CDirItem& item = (*dirItems)[index];
    // A folder item returns S_OK with a null stream, so the engine stores it without data.
    if (item.IsDir()) return S_OK;
    const std::wstring path = dirPrefix + item.fullPath;
    CInFileStream* stream = new CInFileStream();
    ComPtr<ISequentialInStream> hold(stream);
    // The error code and the path go to the same index of their two lists, and S_FALSE lets the
    // engine pass over the file.
    if (!stream->Open(TextFromWide(path).c_str())) {
        failedCodes.push_back(winfs::LastError());
        failedFiles.push_back(path);
        return S_FALSE;
    }
    *in = hold.Detach();
    return S_OK;
}

HRESULT CArchiveUpdateCallback::SetOperationResult(std::int32_t) {
    needsFinish = true;
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetVolumeSize(std::uint32_t index, std::uint64_t* size) {
    // With no sizes there are no volumes, and S_FALSE tells the engine so.
    if (volumesSizes.empty()) return S_FALSE;
    // Past the last size, the last one repeats: sizes {100, 200} give 200 for index 5.
    if (index >= volumesSizes.size()) index = static_cast<std::uint32_t>(volumesSizes.size() - 1);
    *size = volumesSizes[index];
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetVolumeStream(std::uint32_t index,
                                                ISequentialOutStream** stream) {
    *stream = nullptr;
    wchar_t number[16];
    // Volume numbers start at 1 and are padded to two digits: index 2 with volName "a" and volExt
    // "x" names "a.03x".
    std::swprintf(number, 16, L"%02u", index + 1);
    const std::wstring name = volName + L"." + number + volExt;
    COutFileStream* file = new COutFileStream();
    ComPtr<ISequentialOutStream> hold(file);
    if (!file->Create(TextFromWide(name).c_str(), false))
        return HresultFromWin32(winfs::LastError());
    *stream = hold.Detach();
    return S_OK;
}

HRESULT CArchiveUpdateCallback::CryptoGetTextPassword2(std::int32_t* defined,
                                                       std::wstring* text) {
    // Aborts only when a password is demanded and none is defined; otherwise the engine learns
    // whether one is defined and gets the text as it is.
    if (!passwordIsDefined && askPassword) return E_ABORT;
    *defined = passwordIsDefined ? 1 : 0;
    *text = password;
    return S_OK;
}
