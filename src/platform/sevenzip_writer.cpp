// The 7z handler as a writer, on libarchive: a new archive, LZMA2 as 7-Zip writes by default,
// one solid stream, no filters, no encryption, no volumes.
#include "platform/sevenzip_internal.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace sevenzip {

namespace {

// The size of each piece handed to the output stream and of each read from an item's input stream.
constexpr std::uint32_t kPiece = 64 * 1024;

// The deleters make every early return in UpdateItems free the archive and the entry.
struct ArchiveFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback. A length is passed to Write in pieces of at most kPiece, looping
// over partial writes. For example, 150000 bytes go as 65536, 65536 and 18928. A failed or
// zero-byte write returns -1, so a stream that stops taking bytes ends the loop.
la_ssize_t WriteBlock(struct archive*, void* self, const void* buffer, std::size_t length) {
    auto* out = static_cast<ISequentialOutStream*>(self);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(length - done, kPiece));
        std::uint32_t written = 0;
        if (out->Write(bytes + done, piece, &written) != S_OK || written == 0) return -1;
        done += written;
    }
    // The full length is reported only once every byte has been written.
    return static_cast<la_ssize_t>(length);
}

// What the callback says of one item.
struct ItemProperties {
    std::wstring path;
    bool isDir = false;
    bool isAnti = false;
    std::uint64_t size = 0;
    bool hasAttributes = false;
    std::uint32_t attributes = 0;
    PropVariant cTime, aTime, mTime;
};

// A property of any other type leaves its default. A path that is neither text nor empty fails
// with E_INVALIDARG. The times stay variants so DescribeEntry can tell set from unset. Backslashes
// become '/', so "dir\a.txt" is stored as "dir/a.txt".
HRESULT ReadProperties(IArchiveUpdateCallback* callback, std::uint32_t index,
                       ItemProperties& item) {
    PropVariant v;
    HRESULT hr;
    if ((hr = callback->GetProperty(index, kpidPath, &v)) != S_OK) return hr;
    if (v.vt == VT_BSTR) item.path = v.bstrVal;
    else if (v.vt != VT_EMPTY) return E_INVALIDARG;
    if ((hr = callback->GetProperty(index, kpidIsDir, &v)) != S_OK) return hr;
    if (v.vt == VT_BOOL) item.isDir = v.boolVal;
    if ((hr = callback->GetProperty(index, kpidIsAnti, &v)) != S_OK) return hr;
    if (v.vt == VT_BOOL) item.isAnti = v.boolVal;
    if ((hr = callback->GetProperty(index, kpidSize, &v)) != S_OK) return hr;
    if (v.vt == VT_UI8) item.size = v.uhVal;
    if ((hr = callback->GetProperty(index, kpidAttrib, &v)) != S_OK) return hr;
    if ((item.hasAttributes = v.vt == VT_UI4)) item.attributes = v.ulVal;
    if ((hr = callback->GetProperty(index, kpidCTime, &item.cTime)) != S_OK) return hr;
    if ((hr = callback->GetProperty(index, kpidATime, &item.aTime)) != S_OK) return hr;
    if ((hr = callback->GetProperty(index, kpidMTime, &item.mTime)) != S_OK) return hr;
    for (wchar_t& c : item.path)
        if (c == L'\\') c = L'/';
    return S_OK;
}

// Of the attributes, only read-only is carried, by dropping the write bits: 0555 or 0755 for
// directories, 0444 or 0644 for files. A time is set only when its variant holds a FILETIME, and
// the creation time is stored as the birth time.
void DescribeEntry(struct archive_entry* entry, const ItemProperties& item) {
    archive_entry_copy_pathname_w(entry, item.path.c_str());
    const bool readOnly = item.hasAttributes && (item.attributes & 0x01) != 0;
    if (item.isDir) {
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, readOnly ? 0555 : 0755);
        archive_entry_set_size(entry, 0);
    } else {
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, readOnly ? 0444 : 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.size));
    }
    // Shared by the three times; each set call uses them right after its own UnixOf.
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    if (item.mTime.vt == VT_FILETIME) {
        detail::UnixOf(item.mTime.filetime, &seconds, &nanoseconds);
        archive_entry_set_mtime(entry, seconds, nanoseconds);
    }
    if (item.aTime.vt == VT_FILETIME) {
        detail::UnixOf(item.aTime.filetime, &seconds, &nanoseconds);
        archive_entry_set_atime(entry, seconds, nanoseconds);
    }
    if (item.cTime.vt == VT_FILETIME) {
        detail::UnixOf(item.cTime.filetime, &seconds, &nanoseconds);
        archive_entry_set_birthtime(entry, seconds, nanoseconds);
    }
}

class Writer final : public RefCounted<IOutArchive> {
public:
    HRESULT QueryInterface(Iid iid, void** out) override {
        *out = nullptr;
        if (iid != Iid::IUnknown && iid != Iid::IOutArchive) return E_NOINTERFACE;
        *out = static_cast<IOutArchive*>(this);
        AddRef();
        return S_OK;
    }

    // Always builds a new archive from the callback's items, in index order, writing it through
    // WriteBlock into out.
    HRESULT UpdateItems(ISequentialOutStream* out, std::uint32_t count,
                        IArchiveUpdateCallback* callback) override {
        if (out == nullptr || callback == nullptr) return E_INVALIDARG;
        // Covers libarchive's conversion of each UTF-16 path while entries are written.
        detail::Utf8Names names;
        std::unique_ptr<struct archive, ArchiveFree> archive(archive_write_new());
        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        if (!archive || !entry) return E_OUTOFMEMORY;
        // The archive is opened with out as its client data and WriteBlock as its only callback. A
        // failure in the format, the option or the open fails the whole call.
        if (archive_write_set_format_7zip(archive.get()) != ARCHIVE_OK ||
            archive_write_set_format_option(archive.get(), "7zip", "compression", "lzma2") !=
                ARCHIVE_OK ||
            archive_write_open(archive.get(), out, nullptr, &WriteBlock, nullptr) != ARCHIVE_OK)
            return E_FAIL;

        // The total is announced as 0 and then reused as the running count of bytes written,
        // reported after each item.
        std::uint64_t total = 0;
        callback->SetTotal(total);
        std::vector<char> data(kPiece);
        for (std::uint32_t index = 0; index < count; ++index) {
            std::int32_t newData = 0, newProperties = 0;
            std::uint32_t indexInArchive = 0;
            HRESULT hr = callback->GetUpdateItemInfo(index, &newData, &newProperties,
                                                     &indexInArchive);
            if (hr != S_OK) return hr;
            ItemProperties item;
            if ((hr = ReadProperties(callback, index, item)) != S_OK) return hr;
            // A new archive has nothing for a deletion mark to delete.
            if (item.isAnti) continue;

            ComPtr<ISequentialInStream> in;
            hr = callback->GetStream(index, &in);
            if (hr == S_FALSE) continue; // the caller passes over this item
            if (hr != S_OK) return hr;
            // A file needs a stream, while a directory may have none.
            if (!item.isDir && in == nullptr) return E_FAIL;

            // A single entry object serves every item; clearing it keeps nothing of the previous
            // item.
            archive_entry_clear(entry.get());
            DescribeEntry(entry.get(), item);
            // Warnings are accepted; only ARCHIVE_FAILED or ARCHIVE_FATAL fails the update.
            if (archive_write_header(archive.get(), entry.get()) < ARCHIVE_WARN) return E_FAIL;
            std::uint64_t written = 0;
            // Directories have no data to write.
            while (!item.isDir) {
                std::uint32_t got = 0;
                if ((hr = in->Read(data.data(), kPiece, &got)) != S_OK) return hr;
                if (got == 0) break;
                // libarchive keeps to the size in the header: more bytes than that are cut.
                if (archive_write_data(archive.get(), data.data(), got) < 0) return E_FAIL;
                written += got;
            }
            // Counts every byte read from the stream, including any beyond the declared size that
            // libarchive cut.
            total += written;
            callback->SetCompleted(&total);
            // Every item that got this far is reported as kOK.
            if ((hr = callback->SetOperationResult(kOK)) != S_OK) return hr;
        }
        // Closing finishes the archive, writing what libarchive still holds through WriteBlock. A
        // failure here fails the whole update.
        if (archive_write_close(archive.get()) != ARCHIVE_OK) return E_FAIL;
        return S_OK;
    }
};

} // namespace

namespace detail {

IOutArchive* NewWriter() {
    return new Writer();
}

} // namespace detail

} // namespace sevenzip
