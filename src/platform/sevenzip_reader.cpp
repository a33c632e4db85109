// The 7z handler as a reader, on libarchive. libarchive reads an archive front to back, while
// the engine's callers ask for item properties by index before anything is extracted: so Open
// reads every header once and keeps what it found, and Extract reads the archive again from its
// start.
#include "platform/sevenzip_internal.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <memory>
#include <vector>

namespace sevenzip {

namespace {

// The count that stands for every item: Extract then marks all items wanted and never reads
// indices.
constexpr std::uint32_t kAllItems = 0xFFFFFFFF;
// 64 KiB, the size of the buffer each ReadBlock fills for libarchive and of each archive_read_data
// call in Extract.
constexpr std::size_t kBlock = 64 * 1024;

// One libarchive reading session over the caller's stream.
class Session {
public:
    // The stream is not owned here, only borrowed for the session's life. The one buffer is reused
    // by every ReadBlock, since libarchive needs a block only until its next read call.
    explicit Session(IInStream* stream) : stream_(stream), buffer_(new unsigned char[kBlock]) {}
    ~Session() {
        if (archive_ != nullptr) archive_read_free(archive_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Seeking to 0 first lets a second session, as in Extract, read the same stream from the
    // archive's start again. Only the 7z format is enabled, so any other archive fails to open.
    // Any result but ARCHIVE_OK, warnings included, counts as failure. this is the callback data,
    // and the class can be neither copied nor moved, so the pointer libarchive holds stays valid.
    bool Open() {
        if (stream_->Seek(0, 0, nullptr) != S_OK) return false;
        archive_ = archive_read_new();
        if (archive_ == nullptr) return false;
        archive_read_support_format_7zip(archive_);
        archive_read_set_read_callback(archive_, &Session::ReadBlock);
        archive_read_set_seek_callback(archive_, &Session::SeekTo);
        archive_read_set_callback_data(archive_, this);
        return archive_read_open1(archive_) == ARCHIVE_OK;
    }

    struct archive* Archive() const { return archive_; }

private:
    // Asks for up to kBlock bytes. A count of 0 tells libarchive the data has ended, and -1
    // reports a failed read.
    static la_ssize_t ReadBlock(struct archive*, void* self, const void** block) {
        auto* s = static_cast<Session*>(self);
        std::uint32_t got = 0;
        if (s->stream_->Read(s->buffer_.get(), kBlock, &got) != S_OK) return -1;
        *block = s->buffer_.get();
        return static_cast<la_ssize_t>(got);
    }

    // Returns the stream's new absolute position, which libarchive takes as the result of the
    // seek.
    static la_int64_t SeekTo(struct archive*, void* self, la_int64_t offset, int whence) {
        auto* s = static_cast<Session*>(self);
        std::uint64_t position = 0;
        // Maps SEEK_SET, SEEK_CUR and SEEK_END to the stream's origins 0, 1 and 2. Any other
        // whence is treated as the end.
        const std::uint32_t origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
        if (s->stream_->Seek(offset, origin, &position) != S_OK) return ARCHIVE_FATAL;
        return static_cast<la_int64_t>(position);
    }

    IInStream* stream_;
    std::unique_ptr<unsigned char[]> buffer_; // not cleared: every byte read is written first
    struct archive* archive_ = nullptr;
};

// One entry as Open saw it, kept so GetProperty can answer by index without going back to
// libarchive.
struct Item {
    bool hasPath = false;
    std::wstring path;   // with '\' between folders, no trailing separator
    std::wstring listed; // as the archive stores it ('/' between folders), no trailing '/'
    bool isDir = false;
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
    bool encrypted = false;
    bool hasMTime = false, hasCTime = false, hasATime = false;
    platform::FileTime mTime{}, cTime{}, aTime{};
};

// Example: "a/b/" gives listed "a/b" and path "a\b". When libarchive yields no wide name, hasPath
// stays false and both path properties stay empty.
Item ItemOf(struct archive_entry* entry) {
    Item item;
    if (const wchar_t* path = archive_entry_pathname_w(entry)) {
        item.hasPath = true;
        item.listed = path;
        while (!item.listed.empty() && item.listed.back() == L'/')
            item.listed.pop_back();
        item.path = path;
        for (wchar_t& c : item.path)
            if (c == L'/') c = L'\\';
        while (!item.path.empty() && item.path.back() == L'\\')
            item.path.pop_back();
    }
    // Directories get 0x10 and files 0x20. A clear owner-write bit adds 0x01, so a file of mode
    // 0444 ends up with 0x21.
    const mode_t mode = archive_entry_mode(entry);
    item.isDir = archive_entry_filetype(entry) == AE_IFDIR;
    item.size = item.isDir ? 0 : static_cast<std::uint64_t>(archive_entry_size(entry));
    item.attributes = item.isDir ? 0x10 : 0x20;
    if (!(mode & 0200)) item.attributes |= 0x01;
    // Extract uses this to skip reading an encrypted file's data.
    item.encrypted = archive_entry_is_encrypted(entry) != 0;
    // Each time is taken only when libarchive marks it set. The birth time goes into cTime.
    if ((item.hasMTime = archive_entry_mtime_is_set(entry) != 0))
        item.mTime = detail::FileTimeOf(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    if ((item.hasCTime = archive_entry_birthtime_is_set(entry) != 0))
        item.cTime = detail::FileTimeOf(archive_entry_birthtime(entry),
                                        archive_entry_birthtime_nsec(entry));
    if ((item.hasATime = archive_entry_atime_is_set(entry) != 0))
        item.aTime = detail::FileTimeOf(archive_entry_atime(entry), archive_entry_atime_nsec(entry));
    return item;
}

// The password interface of a callback, asked as the 7-Zip engine asks it when it meets
// encrypted data. libarchive cannot decrypt 7z, so a password changes nothing: the answer
// matters only when it refuses (E_ABORT), which ends the operation with that answer.
HRESULT AskPassword(IUnknown* callback) {
    // Gives S_FALSE, meaning carry on, when there is no callback or it offers no password
    // interface. The text typed is discarded.
    void* found = nullptr;
    if (callback == nullptr || callback->QueryInterface(Iid::ICryptoGetTextPassword, &found) != S_OK)
        return S_FALSE;
    ComPtr<ICryptoGetTextPassword> password;
    *&password = static_cast<ICryptoGetTextPassword*>(found);
    std::wstring text;
    const HRESULT hr = password->CryptoGetTextPassword(&text);
    // S_OK becomes S_FALSE. Any other answer, E_ABORT included, is returned so that it ends the
    // operation.
    return hr == S_OK ? S_FALSE : hr;
}

// libarchive says what failed in its error text only.
std::int32_t ResultOf(struct archive* archive) {
    // "nsupported" matches both "Unsupported" and "unsupported". Missing text and any text with
    // neither match give kDataError.
    const char* text = archive_error_string(archive);
    if (text == nullptr) return kDataError;
    if (std::strstr(text, "nsupported") != nullptr) return kUnsupportedMethod;
    if (std::strstr(text, "CRC") != nullptr) return kCRCError;
    return kDataError;
}

class Reader final : public RefCounted<IInArchive> {
public:
    // Only IUnknown and IInArchive are answered.
    HRESULT QueryInterface(Iid iid, void** out) override {
        *out = nullptr;
        if (iid != Iid::IUnknown && iid != Iid::IInArchive) return E_NOINTERFACE;
        *out = static_cast<IInArchive*>(this);
        AddRef();
        return S_OK;
    }

    // Close runs first and items go into a local vector, so a failed or aborted Open leaves the
    // reader empty. Only a complete walk of the headers stores the items and keeps the stream for
    // Extract.
    HRESULT Open(IInStream* stream, const std::uint64_t* /*maxCheckStartPosition*/,
                 IArchiveOpenCallback* callback) override {
        Close();
        if (stream == nullptr) return E_INVALIDARG;
        // Covers every name conversion that ItemOf triggers through archive_entry_pathname_w.
        detail::Utf8Names names;
        Session session(stream);
        std::vector<Item> items;
        const bool opened = session.Open();
        bool ok = opened;
        struct archive_entry* entry = nullptr;
        while (ok) {
            const int rc = archive_read_next_header(session.Archive(), &entry);
            if (rc == ARCHIVE_EOF) break;
            // Only ARCHIVE_FAILED and ARCHIVE_FATAL stop the walk. An entry read with a warning is
            // still taken.
            if (rc < ARCHIVE_WARN) {
                ok = false;
                break;
            }
            items.push_back(ItemOf(entry));
            // The callback hears of each item, so that it can stop an archive of too many.
            const std::uint64_t files = items.size();
            if (callback != nullptr && callback->SetCompleted(&files, nullptr) != S_OK)
                return E_ABORT;
        }
        if (!ok) {
            // An archive whose headers are encrypted needs the password to be opened at all.
            // Only an opened archive can say: when no format took the bytes, libarchive leaves
            // its pointer to the active format past the end of its table.
            if (opened && archive_read_has_encrypted_entries(session.Archive()) > 0) {
                const HRESULT hr = AskPassword(callback);
                if (hr != S_FALSE) return hr;
            }
            // S_FALSE: this reader cannot open the bytes as a 7z archive.
            return S_FALSE;
        }
        items_ = std::move(items);
        stream_ = stream;
        return S_OK;
    }

    HRESULT Close() override {
        items_.clear();
        stream_.Release();
        return S_OK;
    }

    HRESULT GetNumberOfItems(std::uint32_t* count) override {
        *count = static_cast<std::uint32_t>(items_.size());
        return S_OK;
    }

    // The value is cleared first, so an unknown propId or an absent property (a directory's size,
    // an unset time) leaves it empty. The call still returns S_OK in those cases.
    HRESULT GetProperty(std::uint32_t index, PROPID propId, PropVariant* value) override {
        value->Clear();
        if (index >= items_.size()) return E_INVALIDARG;
        const Item& item = items_[index];
        switch (propId) {
        case kpidPath:
            if (item.hasPath) *value = PropVariant::Text(item.path);
            break;
        case kpidListedPath:
            if (item.hasPath) *value = PropVariant::Text(item.listed);
            break;
        case kpidIsDir:
            *value = PropVariant::Bool(item.isDir);
            break;
        case kpidSize:
            if (!item.isDir) *value = PropVariant::UInt64(item.size);
            break;
        case kpidAttrib:
            *value = PropVariant::UInt32(item.attributes);
            break;
        case kpidEncrypted:
            *value = PropVariant::Bool(item.encrypted);
            break;
        case kpidMTime:
            if (item.hasMTime) *value = PropVariant::Time(item.mTime);
            break;
        case kpidCTime:
            if (item.hasCTime) *value = PropVariant::Time(item.cTime);
            break;
        case kpidATime:
            if (item.hasATime) *value = PropVariant::Time(item.aTime);
            break;
        default:
            break;
        }
        return S_OK;
    }

    // libarchive cannot jump to an item, so this reopens the stream and walks the headers in
    // order. The nth header is matched to items_[n], and unwanted entries are passed over by
    // simply asking for the next header.
    HRESULT Extract(const std::uint32_t* indices, std::uint32_t count, std::int32_t testMode,
                    IArchiveExtractCallback* callback) override {
        if (stream_ == nullptr || callback == nullptr) return E_FAIL;
        // Out-of-range indices are ignored and duplicates mark an item once. For example, indices
        // {3, 3, 99} with 5 items want only item 3.
        std::vector<bool> wanted(items_.size(), count == kAllItems);
        if (count != kAllItems) {
            for (std::uint32_t i = 0; i < count; ++i)
                if (indices[i] < wanted.size()) wanted[indices[i]] = true;
        }
        // The total is the sum of the wanted items' sizes, directories adding 0.
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (wanted[i]) total += items_[i].size;
        callback->SetTotal(total);

        detail::Utf8Names names;
        Session session(stream_);
        if (!session.Open()) return S_FALSE;
        const std::unique_ptr<char[]> data(new char[kBlock]);
        std::uint64_t completed = 0;
        struct archive_entry* entry = nullptr;
        for (std::uint32_t index = 0; index < items_.size(); ++index) {
            const int rc = archive_read_next_header(session.Archive(), &entry);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) return S_FALSE; // the archive changed or broke since Open
            if (!wanted[index]) continue;

            // In test mode the callback is asked for a stream in kTest mode.
            std::int32_t askMode = testMode != 0 ? kTest : kExtract;
            ComPtr<ISequentialOutStream> out;
            HRESULT hr = callback->GetStream(index, &out, askMode);
            if (hr != S_OK) return hr;
            // A null stream in extract mode turns into kSkip, and the data is then not read. In
            // test mode a null stream still has its data read, which checks it without writing.
            if (out == nullptr && askMode == kExtract) askMode = kSkip;
            if ((hr = callback->PrepareOperation(askMode)) != S_OK) return hr;

            std::int32_t result = kOK;
            bool fatal = false;
            // An encrypted file is never read: the password is asked for only so the callback can
            // abort, and the item is reported as an unsupported method.
            if (items_[index].encrypted && !items_[index].isDir) {
                if ((hr = AskPassword(callback)) != S_FALSE) return hr;
                result = kUnsupportedMethod;
            } else if (askMode != kSkip && !items_[index].isDir) {
                for (;;) {
                    // Reading runs until 0, the entry's end, or a negative error code.
                    const la_ssize_t n = archive_read_data(session.Archive(), data.get(), kBlock);
                    if (n == 0) break;
                    if (n < 0) {
                        result = ResultOf(session.Archive());
                        // Only ARCHIVE_FATAL ends the extraction. Other errors are reported for
                        // this item and the walk goes on.
                        fatal = n == ARCHIVE_FATAL;
                        break;
                    }
                    // Counts bytes read even when there is no stream to write them to, as in test
                    // mode.
                    completed += static_cast<std::uint64_t>(n);
                    if (out != nullptr) {
                        std::uint32_t written = 0;
                        hr = out->Write(data.get(), static_cast<std::uint32_t>(n), &written);
                        if (hr != S_OK) return hr;
                        // A short write is treated as a failure.
                        if (written != static_cast<std::uint32_t>(n)) return E_FAIL;
                    }
                }
                // Progress is reported once per item, after its data.
                callback->SetCompleted(&completed);
            }
            // The output stream is dropped before the result is reported, so this side holds no
            // reference to it when the callback hears the result.
            out.Release();
            if ((hr = callback->SetOperationResult(result)) != S_OK) return hr;
            // libarchive cannot go on after a fatal error.
            if (fatal) return S_FALSE;
        }
        // This is also reached when the archive ends before items_ does; wanted items past that
        // point then get no calls.
        return S_OK;
    }

private:
    // Items are kept in archive order: an index is the position in this vector.
    std::vector<Item> items_;
    // Held from a successful Open until Close; Extract fails with E_FAIL without it.
    ComPtr<IInStream> stream_;
};

} // namespace

namespace detail {

IInArchive* NewReader() {
    return new Reader();
}

} // namespace detail

} // namespace sevenzip
