/*
 * Drives the 7z engine for t7zip: each operation builds engine objects, gives them one of the
 * callback objects and turns the outcome into the statuses 0 and 1. Listing and extraction open
 * through OpenArchive, which first checks the header's counts against the budget and then creates
 * the reader over the held descriptor or the named file. Packing gathers every file's metadata
 * into CDirItems before the archive file is created. Failures go to tArchiveReport, where the
 * first reason noted is kept.
 */
#include "archive/sevenzip.h"

#include "archive/entry_names.h"
#include "archive/sevenzip_callbacks.h"
#include "archive/wide_text.h"
#include "lib_base/diskman.h"
#include "lib_base/logmsg.h"
#include "lib_base/strlist.h"
#include "platform/files_extract.h"
#include "platform/sevenzip_header.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace sevenzip;

namespace {

// Passed as the item count together with a null index list, it asks Extract for every item.
constexpr std::uint32_t kAllItems = 0xFFFFFFFF;

// Only logs; nothing is returned, so the operation goes on with the password unused, and an empty
// password logs nothing.
void DropPassword(const tString& password, const char* format) {
    if (password.Length() > 0)
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
               format, "does not support password protected archives, password will be ignored");
}

// Whether the header's numbers fit the budget, read before the engine reserves memory for them.
bool FitsBudget(const tString& archive, int held, winfs::ExtractBudget* budget) {
    if (budget == nullptr) return true;
    // A real header takes well under a kilobyte an entry.
    const std::uint64_t entries = budget->Limits().entries;
    // The header read is capped at 4096 bytes plus 1024 for each allowed entry, counting at most
    // 1<<20 entries: a limit of 1000 entries gives 4096 + 1,024,000 = 1,028,096 bytes, and any
    // limit of 1,048,576 or more gives 1,073,745,920.
    const std::uint64_t headerBytes = 4096 + std::min<std::uint64_t>(entries, 1u << 20) * 1024;
    sevenzip::HeaderCounts counts;
    std::string why;
    if (!sevenzip::ReadHeaderCounts(archive.c_str(), held, headerBytes, &counts, &why)) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
               "\n[WARN ][SERVER] LZMA %s: %s", archive.c_str(), why.c_str());
        // A header larger than the entries allowed could need names more of them.
        if (counts.headerTooLarge) budget->DeclareCount(archive.c_str(), UINT64_MAX);
        // A header that cannot be read within that cap refuses the archive, whatever its counts
        // would have been.
        return false;
    }
    // The largest of the four counts stands for the archive's size in items, so a header with few
    // files but many streams is still bounded.
    const std::uint64_t most =
        std::max({counts.files, counts.folders, counts.packStreams, counts.unpackStreams});
    return budget->DeclareCount(archive.c_str(), most);
}

// The archive opened for reading (the one held open, when held >= 0), or null (also when it
// holds more items than the budget).
ComPtr<IInArchive> OpenArchive(const tString& archive, int held, winfs::ExtractBudget* budget) {
    // The budget check runs on the raw header before CreateObject, so a refused archive never
    // reaches the engine.
    if (!FitsBudget(archive, held, budget)) return ComPtr<IInArchive>();
    ComPtr<IInArchive> reader;
    void* made = nullptr;
    if (CreateObject(ClassId::Format7z, Iid::IInArchive, &made) != S_OK) return reader;
    *&reader = static_cast<IInArchive*>(made);
    // The stream is held by the ComPtr from here on, so the early returns below leave no reference
    // behind.
    CInFileStream* file = new CInFileStream();
    ComPtr<IInStream> stream(file);
    // A held descriptor is adopted instead of opening the name, so the archive read is the one the
    // caller holds.
    if (!(held >= 0 ? file->Adopt(held) : file->Open(archive.c_str())))
        return ComPtr<IInArchive>();
    CArchiveOpenCallback* open = new CArchiveOpenCallback();
    ComPtr<IArchiveOpenCallback> callback(open);
    // These let the open callback check the engine's running file count against the same budget
    // while the header is parsed.
    open->budget = budget;
    open->archiveName = archive.c_str();
    // The callback's password stays undefined, so an archive whose header is encrypted fails to
    // open here.
    if (reader->Open(stream, nullptr, callback) != S_OK) return ComPtr<IInArchive>();
    return reader;
}

} // namespace

t7zip::t7zip(tDiskManLocal* diskMan) : diskMan_(diskMan) {
    Initialize();
}

int t7zip::Compress(tString archive, const tStringList& files, tString prefix, tString password) {
    DropPassword(password, "\n[WARN ][SERVER] LZMA %s");
    // The prefix counts as a folder only when it names an existing one; otherwise SourcePath
    // leaves each path as given and the prefix only trims stored names.
    const bool prefixFolder = prefix.Length() > 0 && diskMan_->DirExists(prefix.c_str());
    std::vector<CDirItem> items;
    for (int i = 0; i < files.Count(); ++i) {
        const tString path(files.Get(i));
        const tString source = SourcePath(path, prefix, prefixFolder);
        FileInfo found;
        // A file that cannot be found stops the packing before the archive file is created.
        if (!FindFile(source.c_str(), &found)) return 1;
        CDirItem item;
        item.size = found.size;
        item.cTime = found.cTime;
        item.aTime = found.aTime;
        item.mTime = found.mTime;
        item.attrib = found.attributes;
        // The stored name drops the prefix and any drive while the path read keeps them, e.g.
        // "a.txt" under folder prefix "C:\d" is stored as "a.txt" and read from "C:\d\a.txt".
        item.name = WideFromText(StoredName(path, prefix).c_str());
        item.fullPath = WideFromText(source.c_str());
        items.push_back(item);
    }

    COutFileStream* file = new COutFileStream();
    ComPtr<ISequentialOutStream> stream(file);
    if (!file->Create(archive.c_str(), false)) return 1;
    ComPtr<IOutArchive> writer;
    void* made = nullptr;
    if (CreateObject(ClassId::Format7z, Iid::IOutArchive, &made) != S_OK) return 1;
    *&writer = static_cast<IOutArchive*>(made);

    CArchiveUpdateCallback* update = new CArchiveUpdateCallback();
    ComPtr<IArchiveUpdateCallback2> callback(update);
    update->dirItems = &items;
    // dirItems points at the local vector, which outlives UpdateItems, and the count given to the
    // engine is its size.
    const HRESULT hr =
        writer->UpdateItems(stream, static_cast<std::uint32_t>(items.size()), callback);
    // Finish and Close run whatever UpdateItems returned, so the output file is closed on failure
    // too.
    update->Finish();
    const bool closed = file->Close() == S_OK;
    // A file the callback could not open was passed over by the engine with S_FALSE, so the engine
    // may report success; a non-empty failedFiles still makes the packing fail.
    if (hr != S_OK || !closed || !update->failedFiles.empty()) return 1;
    return 0;
}

int t7zip::Decompress(tString archive, tString folder, tString password) {
    // Cleared first, so LastFailure tells of this call only; the notes below keep the first reason
    // set.
    ClearFailure();
    DropPassword(password, "\n[WARN ][SERVER] LZMA %s");
    // A null reader covers a budget refusal, a file that cannot be opened and data the engine
    // rejects, so all get one reason.
    ComPtr<IInArchive> reader = OpenArchive(archive, ArchiveFile(), Budget());
    if (reader == nullptr) {
        NoteFailure("", "it cannot be opened as a 7z archive (damaged, encrypted or not 7z)");
        return 1;
    }
    CArchiveExtractCallback* extract = new CArchiveExtractCallback();
    ComPtr<IArchiveExtractCallback> callback(extract);
    extract->SetBudget(Budget());
    extract->Init(reader, WideFromText(folder.c_str()), TargetFolder());
    // A test mode of 0 extracts rather than tests.
    const bool completed = reader->Extract(nullptr, kAllItems, 0, callback) == S_OK;
    // Only when the engine stopped: a write or close failure of the item in progress is recorded
    // before the notes below read the callback.
    if (!completed) extract->NoteStreamFailure();
    // The callback's own first failure is noted before the generic one for a stopped engine, so it
    // is the one kept.
    if (extract->WriteFailed())
        NoteWriteFailure(extract->FailedItem(), extract->FailureReason());
    else if (!extract->FailureReason().empty())
        NoteFailure(extract->FailedItem(), extract->FailureReason());
    if (!completed) NoteFailure("", "the 7z engine stopped: the archive is damaged");
    // An item with a CRC or data error, or without a coder, is a failed extraction too.
    return completed && extract->NumErrors() == 0 ? 0 : 1;
}

int t7zip::List(tString archive, tStringList& listing, tString password) {
    // Cleared so ListedNames holds this listing alone; the listing argument itself is appended to,
    // not cleared.
    Listed().clear();
    DropPassword(password, "\n[WARN ][SERVER] LZMA %s\n");
    winfs::ExtractBudget* budget = Budget();
    ComPtr<IInArchive> reader = OpenArchive(archive, ArchiveFile(), budget);
    if (reader == nullptr) return 1;
    // Each item adds two strings to the listing, its path then its size, while Listed gets one
    // name per item in the same order.
    std::uint32_t count = 0;
    reader->GetNumberOfItems(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        PropVariant value;
        reader->GetProperty(i, kpidPath, &value);
        const std::wstring path = ConvertPropertyToString(value);
        listing.Add(TextFromWide(path).c_str());
        reader->GetProperty(i, kpidListedPath, &value);
        Listed().push_back(ListedName(ConvertPropertyToString(value)));
        // The size text is also the declared size: a folder's empty size parses as 0 with
        // strtoull, and "1048576" declares 1,048,576 bytes.
        reader->GetProperty(i, kpidSize, &value);
        const std::string size = TextFromWide(ConvertPropertyToString(value));
        listing.Add(size.c_str());
        // A bound passed names the entry as the archive lists it.
        if (budget != nullptr &&
            !budget->Declare(Listed().back(), std::strtoull(size.c_str(), nullptr, 10)))
            return 1;
    }
    return 0;
}
