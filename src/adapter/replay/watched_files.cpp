#include "adapter/replay/watched_files.h"

#include "adapter/replay/forwarding_vfs.h"
#include "platform/plain_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace replay {

namespace {

const char kVfsName[] = "nexal-watched";

thread_local std::string failure;

// The descriptor path of the folder held (ThroughFolder), and the folder's own path for words.
const char kDescriptors[] = "/proc/self/fd/";
thread_local std::string heldPrefix;
thread_local std::string heldShown;

// A file's name as a person knows it.
std::string Shown(const char* name) {
    if (name == nullptr) return "a temporary file";
    const std::string text = name;
    if (!heldPrefix.empty() && text.compare(0, heldPrefix.size(), heldPrefix) == 0 &&
        (text.size() == heldPrefix.size() || text[heldPrefix.size()] == '/'))
        return heldShown + text.substr(heldPrefix.size());
    return text;
}

// The first failure of the default VFS's own open(2) during an xOpen: after a failed creating
// open it tries to open the file read-only, whose failure ("No such file or directory") would hide
// the cause ("No space left on device", "Permission denied").
thread_local int firstOpenError = 0;
sqlite3_syscall_ptr systemOpen = nullptr;

int WatchedSystemOpen(const char* path, int flags, int mode) {
    const int fd = reinterpret_cast<int (*)(const char*, int, int)>(systemOpen)(path, flags, mode);
    if (fd < 0 && errno != EINTR && firstOpenError == 0) firstOpenError = errno;
    return fd;
}

// A file of the default VFS, and the name it was opened by (valid until it is closed).
struct WatchedFile {
    sqlite3_file base;
    const char* name;
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<WatchedFile*>(file)->real; }

// Keeps the first failure: what was done, to which file, and why. errno is read at once, before
// anything else may change it; SQLite's unix VFS keeps none for a full disk.
int Watched(int code, const char* step, const char* name) {
    const int error = errno;
    if (code == SQLITE_OK || !failure.empty()) return code;
    const int cause = (code & 0xff) == SQLITE_FULL ? ENOSPC : error != 0 ? error : EIO;
    // Plain, as every name the import quotes: the console shows it inside a text of several lines.
    failure = std::string(step) + " " + platform::PlainText(Shown(name)) + " failed: " +
              std::strerror(cause);
    return code;
}

int Close(sqlite3_file* file) {
    sqlite3_file* real = Real(file);
    return real->pMethods->xClose(real);
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    errno = 0;
    return Watched(Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset), "writing",
                   reinterpret_cast<WatchedFile*>(file)->name);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    errno = 0;
    return Watched(Real(file)->pMethods->xTruncate(Real(file), size), "truncating",
                   reinterpret_cast<WatchedFile*>(file)->name);
}
int Sync(sqlite3_file* file, int flags) {
    errno = 0;
    return Watched(Real(file)->pMethods->xSync(Real(file), flags), "syncing",
                   reinterpret_cast<WatchedFile*>(file)->name);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* reserved) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), reserved);
}
int FileControl(sqlite3_file* file, int op, void* argument) {
    return Real(file)->pMethods->xFileControl(Real(file), op, argument);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
// What the default VFS's files do beyond reading and writing (shared memory, memory mapping),
// when they do it at all.
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** memory) {
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, page, size, extend, memory);
}
int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, count, flags);
}
void ShmBarrier(sqlite3_file* file) {
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion >= 2) real->pMethods->xShmBarrier(real);
}
int ShmUnmap(sqlite3_file* file, int remove) {
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 2) return SQLITE_OK;
    return real->pMethods->xShmUnmap(real, remove);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 3) {
        *pages = nullptr;
        return SQLITE_OK;
    }
    return real->pMethods->xFetch(real, offset, amount, pages);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages) {
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 3) return SQLITE_OK;
    return real->pMethods->xUnfetch(real, offset, pages);
}

const sqlite3_io_methods kMethods = {
    3,        Close,    Read,     Write,      Truncate,  Sync,          FileSize,
    Lock,     Unlock,   CheckReservedLock,    FileControl,              SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock,   ShmBarrier, ShmUnmap,     Fetch,
    Unfetch,
};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* watched = reinterpret_cast<WatchedFile*>(file);
    // The default VFS's file lies right after this one's, in the room szOsFile gives.
    watched->real = reinterpret_cast<sqlite3_file*>(watched + 1);
    watched->name = name;
    file->pMethods = nullptr;
    firstOpenError = 0;
    const int code = DefaultOf(vfs)->xOpen(DefaultOf(vfs), name, watched->real, flags, outFlags);
    const int error = firstOpenError != 0 ? firstOpenError : errno;
    // A file that the default VFS set up is closed through it, even after a failure.
    if (watched->real->pMethods != nullptr) file->pMethods = &kMethods;
    errno = error;
    return Watched(code, "opening", name);
}
// A name through a held folder's descriptor stays as it is: resolving its links, as the default
// VFS does, would name the folder by its path again.
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    if (name != nullptr && std::strncmp(name, kDescriptors, sizeof kDescriptors - 1) == 0) {
        const std::size_t length = std::strlen(name);
        if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
        std::memcpy(out, name, length + 1);
        return SQLITE_OK;
    }
    return DefaultOf(vfs)->xFullPathname(DefaultOf(vfs), name, size, out);
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync) {
    errno = 0;
    return Watched(DefaultOf(vfs)->xDelete(DefaultOf(vfs), name, sync), "removing", name);
}

} // namespace

const char* WatchedVfs() {
    // Registered once, beside (not in place of) the default VFS.
    static const bool registered = [] {
        sqlite3_vfs* fallback = sqlite3_vfs_find(nullptr);
        if (fallback == nullptr || fallback->iVersion < 2) return false;
        // The default VFS's open(2), watched for the first failure (it stays the same call for
        // every other user of that VFS).
        if (fallback->iVersion >= 3 && fallback->xGetSystemCall != nullptr) {
            systemOpen = fallback->xGetSystemCall(fallback, "open");
            const auto watched = reinterpret_cast<sqlite3_syscall_ptr>(WatchedSystemOpen);
            if (systemOpen == nullptr ||
                fallback->xSetSystemCall(fallback, "open", watched) != SQLITE_OK)
                systemOpen = nullptr;
        }
        static sqlite3_vfs vfs;
        ForwardToDefault(vfs, fallback, kVfsName);
        vfs.szOsFile = static_cast<int>(sizeof(WatchedFile)) + fallback->szOsFile;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xFullPathname = FullPathname;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? kVfsName : nullptr;
}

std::string ThroughFolder(int folder, const std::string& shown, const std::string& name) {
    const std::string prefix = kDescriptors + std::to_string(folder);
    struct stat st {};
    if (folder < 0 || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        heldPrefix.clear();
        return shown + "/" + name;
    }
    heldPrefix = prefix;
    heldShown = shown;
    return prefix + "/" + name;
}

void ForgetFileFailure() { failure.clear(); }

std::string FileFailure() { return failure; }

} // namespace replay
