// Operations on the file system without an open handle: folders and trees, deletes, renames,
// copies, attributes, times, status and free space.
#include "lib_base/diskman_local.h"
#include "lib_base/utils.h"
#include "platform/files.h"

#include <cerrno>

namespace {

// These operations work on paths without using the handle table. Each one either clears lastError_
// or records the host error. The return forms differ from call to call: 0 or -1, codes, bools, or
// -1.0 for space. MakeDir, RemoveTree, FileDelete and FileRename pass their paths through
// ToWinPath. The other calls hand the caller's path to the host unchanged.
constexpr const char* kSource = "lib_base/dm_fsops";

} // namespace

// Surrounding blanks are trimmed first. The result is 0 on success, 3 when the runtime error is
// ENOENT, and 5 for any other failure.
int tDiskManLocalAbs::MakeDir(const char* path, bool caseFlag) {
    tString copy(path != nullptr ? path : "");
    copy.Trim();
    ToWinPath(copy, caseFlag);
    lastError_ = 0;
    if (winfs::MakeDirectory(copy.c_str())) return 0;
    RecordHostError(kSource, __LINE__);
    return winfs::LastRuntimeError() == ENOENT ? 3 : 5;
}

int tDiskManLocalAbs::RemoveDir(const char* path) {
    lastError_ = 0;
    if (winfs::RemoveDirectory(path)) return 0;
    RecordHostError(kSource, __LINE__);
    return -1;
}

bool tDiskManLocalAbs::DirExists(const char* path) {
    lastError_ = 0;
    const std::uint32_t attributes = winfs::GetFileAttributes(path);
    if (attributes == winfs::kInvalidFileAttributes) {
        RecordHostError(kSource, __LINE__);
        return false;
    }
    return (attributes & winfs::kAttrDirectory) != 0;
}

bool tDiskManLocalAbs::RemoveTree(const char* path, int, bool caseFlag) {
    tString copy(path != nullptr ? path : "");
    ToWinPath(copy, caseFlag);
    // DirExists records the error when the path is missing.
    if (!DirExists(copy.c_str())) return false;
    // A link to a folder goes as a link: what it leads to belongs to someone else.
    if (winfs::GetFileAttributes(copy.c_str()) & winfs::kAttrReparsePoint)
        return FileDelete(path, caseFlag) == 0;
    // The folder found, emptied through descriptors: a folder below it that someone swaps for a
    // link meanwhile is never followed (the drive's folder may be one others write to).
    if (!winfs::RemoveTree(copy.c_str())) {
        // The tree is removed in one call; a failure partway leaves whatever was not yet deleted.
        RecordHostError(kSource, __LINE__);
        return false;
    }
    lastError_ = 0;
    return true;
}

// lastError_ is not reset beforehand; it changes only on success or on a recorded failure.
int tDiskManLocalAbs::FileDelete(const char* path, bool caseFlag) {
    tString copy(path != nullptr ? path : "");
    ToWinPath(copy, caseFlag);
    if (!winfs::DeleteFile(copy.c_str())) {
        RecordHostError(kSource, __LINE__);
        return -1;
    }
    lastError_ = 0;
    return 0;
}

int tDiskManLocalAbs::FileRename(const char* oldPath, const char* newPath, bool oldCase,
                                 bool newCase) {
    lastError_ = 0;
    tString from(oldPath != nullptr ? oldPath : "");
    tString to(newPath != nullptr ? newPath : "");
    ToWinPath(from, oldCase);
    ToWinPath(to, newCase);
    if (!winfs::MoveFile(from.c_str(), to.c_str())) RecordHostError(kSource, __LINE__);
    return lastError_ == 0 ? 0 : -1;
}

// Both paths go to the host unconverted, and the case flags are ignored. The copy overwrites an
// existing target.
bool tDiskManLocalAbs::FileCopy(const char* from, const char* to, bool, bool) {
    lastError_ = 0;
    if (!winfs::CopyFile(from, to, false))
        RecordHostError(kSource, __LINE__);
    else if (!winfs::SetFileAttributes(to, winfs::kAttrNormal)) // a copy is always writable
        RecordHostError(kSource, __LINE__);
    return lastError_ == 0;
}

// Mode 2 clears every attribute, and any other mode sets read-only. The path is unconverted and
// lastError_ is untouched.
bool tDiskManLocalAbs::FileSetAttr(const char* path, int mode, int, bool) {
    return winfs::SetFileAttributes(path, mode == 2 ? 0 : winfs::kAttrReadOnly);
}

bool tDiskManLocalAbs::FileSetTime(const char* path, const std::int64_t* time) {
    lastError_ = 0;
    // A null path fails with lastError_ left at 0.
    if (path == nullptr) return false;
    if (time == nullptr) {
        lastError_ = hostToFE(winfs::kErrorInvalidParameter, kSource, __LINE__);
        return false;
    }
    if (!winfs::SetFileTimes(path, *time)) RecordHostError(kSource, __LINE__);
    return lastError_ == 0;
}

bool tDiskManLocalAbs::FileStat(const char* path, std::int64_t* modificationTime,
                                std::int64_t* size, std::int64_t* accessTime) {
    if (path == nullptr) return false;
    winfs::StatData data{};
    if (!winfs::Stat(path, &data)) return false;
    if (modificationTime != nullptr) *modificationTime = data.modificationTime;
    if (size != nullptr) *size = data.size;
    if (accessTime != nullptr) *accessTime = data.accessTime;
    return true;
}

double tDiskManLocalAbs::DiskFreeSpace(const char* path) {
    lastError_ = 0;
    winfs::DiskSpace space{};
    // A null path means the current path.
    if (!winfs::GetDiskFreeSpace(path != nullptr ? path : GetCurrentPath(), &space)) {
        RecordHostError(kSource, __LINE__);
        return -1.0;
    }
    // The product is formed before the conversion to double. For example, 1000 free clusters × 8
    // sectors × 512 bytes gives 4096000.
    return static_cast<double>(space.freeClusters * space.sectorsPerCluster * space.bytesPerSector);
}

double tDiskManLocalAbs::DriveFreeSpace(int drive) {
    // Drive 0 passes an empty path rather than null, so the current path is not used. Drive 3
    // becomes "C:\", since 64+3 is 'C'.
    if (drive == 0) return DiskFreeSpace("");
    const char root[] = {static_cast<char>(64 + drive), ':', '\\', '\0'};
    return DiskFreeSpace(root);
}
