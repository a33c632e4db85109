#include "archive/zip.h"
#include "archive/entry_names.h"
#include "lib_base/diskman.h"
#include "lib_base/strlist.h"
#include "lib_base/utils.h"
#include "platform/files_extract.h"

#include <QFile>

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include <quazip/zip.h>

namespace {

constexpr unsigned kPiece = 8192;
// Entry names are read into a buffer of this size and cut to one character less.
constexpr int kNameBuffer = 256;
constexpr int kOutOfMemory = -104; // minizip's internal error

// An archive file of the files layer, seen by minizip as a Qt device. The layer's handle stays
// ours: the device never closes it, so the layer's table of open handles stays right.
class ArchiveDevice {
public:
    ArchiveDevice() = default;
    ~ArchiveDevice() {
        device_.close();
        if (handle_ != winfs::kInvalidHandle) winfs::CloseHandle(handle_);
    }
    ArchiveDevice(const ArchiveDevice&) = delete;
    ArchiveDevice& operator=(const ArchiveDevice&) = delete;

    // The archive the caller holds open (held >= 0), or else the one the name leads to.
    bool OpenForReading(const char* name, int held = -1) {
        handle_ = held >= 0 ? winfs::DuplicateForReading(held)
                            : winfs::CreateFile(name, winfs::kGenericRead,
                                                winfs::kShareRead | winfs::kShareWrite,
                                                winfs::kOpenExisting);
        return Attach(QIODevice::ReadOnly);
    }
    // A new, empty file, replacing any file of that name.
    bool Create(const char* name) {
        handle_ = winfs::CreateFile(name, winfs::kGenericRead | winfs::kGenericWrite,
                                    winfs::kShareRead, winfs::kCreateAlways);
        return Attach(QIODevice::ReadWrite);
    }
    QFile* Device() { return &device_; }

private:
    bool Attach(QIODevice::OpenMode mode) {
        return handle_ != winfs::kInvalidHandle &&
               device_.open(handle_, mode, QFileDevice::DontCloseHandle);
    }

    winfs::Handle handle_ = winfs::kInvalidHandle;
    QFile device_;
};

unsigned long DosTime(std::int64_t seconds) {
    const std::time_t value = static_cast<std::time_t>(seconds);
    std::tm t{};
    LocalTimeOf(&value, &t);
    int year = t.tm_year + 1900;
    if (year < 1980) year = 1980; // the earliest DOS date
    if (year > 2107) year = 2107;
    const unsigned long date = static_cast<unsigned long>(((year - 1980) << 9) |
                                                          ((t.tm_mon + 1) << 5) | t.tm_mday);
    const unsigned long time =
        static_cast<unsigned long>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return (date << 16) | time;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Reads the whole open file for its CRC-32 and goes back to its start.
bool CrcOf(winfs::Handle file, char* buffer, unsigned size, unsigned long* crc) {
    unsigned long value = crc32(0L, Z_NULL, 0);
    for (;;) {
        std::uint32_t got = 0;
        if (!winfs::ReadFile(file, buffer, size, &got)) return false;
        if (got == 0) break;
        value = crc32(value, reinterpret_cast<const Bytef*>(buffer), got);
    }
    *crc = value;
    return winfs::SetFilePointerEx(file, 0, nullptr, 0);
}

// Adds one open file as an entry; the status of the step that decides.
int AddEntry(zipFile zip, winfs::Handle source, const tString& stored, const char* password,
             char* buffer) {
    zip_fileinfo info{};
    platform::FileTime written{};
    if (winfs::GetFileTime(source, nullptr, nullptr, &written))
        info.dosDate = DosTime(platform::UnixFromFileTime(written));
    unsigned long crc = 0;
    if (password != nullptr && !CrcOf(source, buffer, kPiece, &crc)) return -1;
    if (zipOpenNewFileInZip3(zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                             Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                             Z_DEFAULT_STRATEGY, password, crc) != ZIP_OK)
        return -1;
    for (;;) {
        std::uint32_t got = 0;
        if (!winfs::ReadFile(source, buffer, kPiece, &got)) return -1;
        if (got == 0) break;
        if (zipWriteInFileInZip(zip, buffer, got) < 0) return -1;
    }
    return zipCloseFileInZip(zip);
}

} // namespace

tZip::tZip(tDiskManLocal* diskMan) : diskMan_(diskMan) {}

int tZip::Compress(tString archive, const tStringList& files, tString prefix, tString password) {
    const char* key = password.Length() > 0 ? password.c_str() : nullptr;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
    if (!buffer) return kOutOfMemory;
    const bool prefixFolder = prefix.Length() > 0 && diskMan_->DirExists(prefix.c_str());

    tString name(archive.c_str(), tString::Bounded{kNameBuffer});
    if (name.FindChar('.') < 0) name.AppendChars(".zip");
    ArchiveDevice device;
    zipFile zip = device.Create(name.c_str()) ? zipOpen(device.Device(), APPEND_STATUS_CREATE)
                                              : nullptr;
    int status = zip != nullptr ? 0 : -1;
    // Without the flag minizip marks encrypted entries in a way other tools reject.
    if (zip != nullptr) zipClearFlags(zip, ZIP_WRITE_DATA_DESCRIPTOR);

    for (int i = 0; i < files.Count() && status == 0; ++i) {
        const tString path(files.Get(i));
        const tString source = SourcePath(path, prefix, prefixFolder);
        // One open file gives the entry's time, its CRC for the password header and its data.
        const winfs::Handle file = winfs::CreateFile(
            source.c_str(), winfs::kGenericRead, winfs::kShareRead | winfs::kShareWrite,
            winfs::kOpenExisting);
        if (file == winfs::kInvalidHandle) {
            status = -1;
            break;
        }
        status = AddEntry(zip, file, StoredName(path, prefix), key, buffer.get());
        winfs::CloseHandle(file);
    }
    if (zip != nullptr) zipClose(zip, nullptr);
    return status;
}

int tZip::Decompress(tString archive, tString folder, tString password) {
    ClearFailure();
    ArchiveDevice device;
    unzFile zip = device.OpenForReading(archive.c_str(), ArchiveFile())
                      ? unzOpen(device.Device())
                      : nullptr;
    if (zip == nullptr) NoteFailure("", "it cannot be opened as a zip archive");
    winfs::ExtractFolder target;
    // A missing folder is refused rather than writing into whatever folder is current.
    const bool opened =
        TargetFolder() >= 0 ? target.Adopt(TargetFolder()) : target.Open(folder.c_str(), false);
    if (zip != nullptr && !opened) {
        NoteFailure("", "the folder to extract into cannot be opened");
        unzClose(zip);
        return -1;
    }
    target.SetBudget(Budget());
    target_ = &target;
    const int status =
        ExtractEntries(zip, false, true, password.Length() > 0 ? password.c_str() : nullptr);
    target_ = nullptr;
    if (zip != nullptr) unzClose(zip);
    return status;
}

int tZip::ExtractEntries(unzFile zip, bool withoutPath, bool overwrite, const char* password) {
    unz_global_info64 global{};
    int status = unzGetGlobalInfo64(zip, &global);
    if (status != UNZ_OK) return status;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if ((status = ExtractCurrentEntry(zip, withoutPath, overwrite, password)) != 0)
            return status;
        if (i + 1 < global.number_entry && (status = unzGoToNextFile(zip)) != UNZ_OK)
            return status;
    }
    return 0;
}

namespace {

// The reason of a failed read of an entry's data, from minizip's or zlib's status.
std::string ReadFailure(int status) {
    switch (status) {
    case Z_DATA_ERROR:
        return "its compressed data is damaged (zlib's data error, -3)";
    case UNZ_CRCERROR:
        return "its data does not match its CRC-32 or its size (-105)";
    case UNZ_BADZIPFILE:
        return "its header is damaged (-103)";
    default:
        return "its data cannot be read (status " + std::to_string(status) + ")";
    }
}

} // namespace

int tZip::ExtractCurrentEntry(unzFile zip, bool withoutPath, bool /*overwrite*/,
                              const char* password) {
    unz_file_info64 info{};
    char name[kNameBuffer] = {};
    int status =
        unzGetCurrentFileInfo64(zip, &info, name, kNameBuffer - 1, nullptr, 0, nullptr, 0);
    if (status != UNZ_OK) {
        NoteFailure("",
                    "its table of entries cannot be read (status " + std::to_string(status) + ")");
        return status;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
    if (!buffer) return kOutOfMemory;

    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (IsSeparator(*p)) last = p + 1;
    winfs::ExtractFolder current;
    winfs::ExtractFolder* folder = target_;
    if (folder == nullptr) {
        if (!current.Open("", false)) return -1;
        folder = &current;
    }
    const auto cannotWrite = [&](const char* what) {
        NoteWriteFailure(name, std::string(what) + ": " + winfs::LastErrorText());
        return -1;
    };
    if (*last == '\0') { // a folder entry
        if (!withoutPath && !folder->MakeFolders(name))
            return cannotWrite("its folder cannot be made");
        return 0;
    }
    const char* targetName = withoutPath ? last : name;
    if (!winfs::IsSafeEntryName(targetName)) {
        NoteFailure(name, "its name leaves the folder");
        return -1;
    }

    // minizip decrypts whenever it is given a password; an entry stored without encryption
    // would then read as garbage, so the password goes to encrypted entries only.
    const bool encrypted = (info.flag & 1) != 0;
    const char* key = encrypted ? password : nullptr;
    if ((status = unzOpenCurrentFilePassword(zip, key)) != UNZ_OK) {
        NoteFailure(name, ReadFailure(status));
        return status;
    }
    const winfs::Handle out = folder->CreateFile(targetName, winfs::Existing::Replace);
    if (out == winfs::kInvalidHandle) {
        unzCloseCurrentFile(zip);
        return cannotWrite("its file cannot be made");
    }
    std::uint64_t total = 0;
    for (;;) {
        const int got = unzReadCurrentFile(zip, buffer.get(), kPiece);
        if (got < 0) {
            status = got;
            break;
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        std::uint32_t done = 0;
        if (!winfs::WriteFile(out, buffer.get(), static_cast<std::uint32_t>(got), &done) ||
            done != static_cast<std::uint32_t>(got)) {
            cannotWrite("writing its file failed");
            status = -1;
            break;
        }
    }
    // The close reports what the file system could not take after all (a file system that writes
    // on close, a quota).
    if (!winfs::CloseHandle(out) && status == 0) status = cannotWrite("closing its file failed");
    // minizip checks the CRC-32 only when the entry delivered all its bytes. Data decrypted with
    // a wrong password can hold an early end of the deflate stream, which ends the reads with
    // nothing checked: an entry that comes out short is damaged, whatever the close says.
    if (status == 0 && total != info.uncompressed_size) status = UNZ_CRCERROR;
    // Closing the entry checks its CRC-32; an earlier failure keeps its own status.
    const int closed = unzCloseCurrentFile(zip);
    if (status == 0) status = closed;
    // Traditional zip encryption has no check of its own that minizip reports: a wrong password
    // shows only as data that does not inflate or does not match its CRC.
    if (status != 0 && status != -1) NoteFailure(name, ReadFailure(status), encrypted);
    return status;
}

int tZip::ExtractNamedEntry(unzFile zip, const char* name, bool withoutPath, bool overwrite,
                            const char* password) {
    constexpr int kCaseInsensitive = 2;
    if (unzLocateFile(zip, name, kCaseInsensitive) != UNZ_OK) return 2;
    return ExtractCurrentEntry(zip, withoutPath, overwrite, password) != 0 ? 1 : 0;
}

int tZip::List(tString archive, tStringList& listing, tString /*password*/) {
    // A zip archive's names are listed as it stores them.
    Listed().clear();
    ArchiveDevice device;
    unzFile zip = device.OpenForReading(archive.c_str(), ArchiveFile())
                      ? unzOpen(device.Device())
                      : nullptr;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        if (zip != nullptr) unzClose(zip);
        return -1;
    }
    winfs::ExtractBudget* budget = Budget();
    // The count is declared first: an archive that holds too many entries is not listed at all.
    if (budget != nullptr && !budget->DeclareCount(archive.c_str(), global.number_entry)) {
        unzClose(zip);
        return -1;
    }
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info{};
        char name[kNameBuffer] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, kNameBuffer - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            unzClose(zip);
            return -2;
        }
        listing.Add(name);
        tString size;
        size.sprintf("%llu", static_cast<unsigned long long>(info.uncompressed_size));
        listing.Add(size.c_str());
        if (budget != nullptr && !budget->Declare(name, info.uncompressed_size)) {
            unzClose(zip);
            return -2;
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            unzClose(zip);
            return -2;
        }
    }
    unzClose(zip);
    return 0;
}

int tZip::MakeDirPath(const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    std::string copy(path);
    if (copy.back() == '/') copy.pop_back();
    if (winfs::MakeDirectory(copy.c_str())) return 1;
    for (std::size_t i = 1; i <= copy.size(); ++i) {
        if (i < copy.size() && !IsSeparator(copy[i])) continue;
        // Levels that exist fail too and are passed over; only a missing parent stops the walk.
        if (!winfs::MakeDirectory(copy.substr(0, i).c_str()) && winfs::LastRuntimeError() == ENOENT)
            return 0;
    }
    return 1;
}

int tZip::MakeOneDir(const char* path) {
    return winfs::MakeDirectory(path) ? 0 : -1;
}

int tZip::FileReadable(const char* path) {
    const winfs::Handle file = winfs::CreateFile(
        path, winfs::kGenericRead, winfs::kShareRead | winfs::kShareWrite, winfs::kOpenExisting);
    if (file == winfs::kInvalidHandle) return 0;
    winfs::CloseHandle(file);
    return 1;
}

int tZip::FileCrc(const char* path, void* buffer, unsigned size, unsigned long* crc) {
    const winfs::Handle file = winfs::CreateFile(
        path, winfs::kGenericRead, winfs::kShareRead | winfs::kShareWrite, winfs::kOpenExisting);
    if (file == winfs::kInvalidHandle) return -1;
    const bool ok = CrcOf(file, static_cast<char*>(buffer), size, crc);
    winfs::CloseHandle(file);
    return ok ? 0 : -1;
}

int DosFileTime(const char* path, unsigned long* dosDateTime) {
    winfs::StatData data{};
    if (!winfs::Stat(path, &data)) return 0;
    *dosDateTime = DosTime(data.modificationTime);
    return 1;
}
