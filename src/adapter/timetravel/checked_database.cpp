#include "adapter/timetravel/checked_database.h"

#include "adapter/replay/forwarding_vfs.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"
#include "platform/read_at.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <string>

#include <sqlite3.h>

namespace timetravel {

namespace {

constexpr char kVfsName[] = "nexal-checked-file";

// The checked file: its own copy of the descriptor, closed with the file.
struct CheckedFile {
    sqlite3_file base;
    int fd;
};

int FileOf(sqlite3_file* file) {
    return reinterpret_cast<CheckedFile*>(file)->fd;
}

int Close(sqlite3_file* file) {
    platform::CloseDescriptor(FileOf(file));
    return SQLITE_OK;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    const long long got =
        platform::ReadAt(FileOf(file), buffer, static_cast<std::size_t>(amount), offset);
    if (got < 0) return SQLITE_IOERR_READ;
    if (got < amount) {
        // SQLite asks for the rest to read as zeros.
        std::memset(static_cast<char*>(buffer) + got, 0, static_cast<std::size_t>(amount - got));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int Write(sqlite3_file*, const void*, int, sqlite3_int64) {
    return SQLITE_IOERR_WRITE;
}

int Truncate(sqlite3_file*, sqlite3_int64) {
    return SQLITE_IOERR_TRUNCATE;
}

int Sync(sqlite3_file*, int) {
    return SQLITE_OK;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    const long long bytes = platform::FileSizeOf(FileOf(file));
    if (bytes < 0) return SQLITE_IOERR_FSTAT;
    *size = bytes;
    return SQLITE_OK;
}

// Nothing writes the file while a session reads it: no lock is needed, and none is taken.
int Lock(sqlite3_file*, int) {
    return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}

int FileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}

int SectorSize(sqlite3_file*) {
    return 4096;
}

int DeviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_IMMUTABLE;
}

const sqlite3_io_methods kMethods = {
    1, // no shared memory, no memory mapping
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock, // xLock
    Lock, // xUnlock
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    nullptr, // xShmMap
    nullptr, // xShmLock
    nullptr, // xShmBarrier
    nullptr, // xShmUnmap
    nullptr, // xFetch
    nullptr, // xUnfetch
};

// The name is the checked descriptor's number (OpenCheckedDatabase gives it): the one file this
// VFS opens, and only for reading. A file without a name is a temporary one.
int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    sqlite3_vfs* const fallback = replay::DefaultOf(vfs);
    if (name == nullptr) return fallback->xOpen(fallback, name, file, flags, outFlags);
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || (flags & SQLITE_OPEN_READONLY) == 0)
        return SQLITE_CANTOPEN;
    const std::string text(name);
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return SQLITE_CANTOPEN;
    const int copy = platform::DuplicateDescriptor(std::stoi(text));
    if (copy < 0) return SQLITE_CANTOPEN;
    auto* checked = reinterpret_cast<CheckedFile*>(file);
    checked->fd = copy;
    checked->base.pMethods = &kMethods;
    if (outFlags != nullptr) *outFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char*, int) {
    return SQLITE_IOERR_DELETE;
}

// No file beside the checked one is there for SQLite: no journal, no write-ahead log.
int Access(sqlite3_vfs*, const char*, int, int* result) {
    *result = 0;
    return SQLITE_OK;
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}

// Registered once, beside (not in place of) the default VFS.
bool Registered() {
    static const bool registered = [] {
        sqlite3_vfs* fallback = sqlite3_vfs_find(nullptr);
        if (fallback == nullptr || fallback->iVersion < 2) return false;
        static sqlite3_vfs vfs;
        replay::ForwardToDefault(vfs, fallback, kVfsName);
        vfs.szOsFile = std::max(static_cast<int>(sizeof(CheckedFile)), fallback->szOsFile);
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered;
}

} // namespace

bool OpenCheckedDatabase(const replay::DatabaseFile& file, ReplayDatabase* database) {
    if (!Registered() || file.descriptor() < 0) return false;
    return database->open(QString::number(file.descriptor()), ReplayDatabase::Access::ReadOnly,
                          kVfsName);
}

} // namespace timetravel
