#include "adapter/replay/watched_files.h"

#include "adapter/replay/forwarding_vfs.h"
#include "platform/plain_text.h"
#include "platform/random_name.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>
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

// What failed, to which file, and why, plain as every name the import quotes: the console shows
// it inside a text of several lines.
std::string FailureWords(int code, const char* step, const std::string& shown, int error) {
    const int cause = (code & 0xff) == SQLITE_FULL ? ENOSPC : error != 0 ? error : EIO;
    return std::string(step) + " " + platform::PlainText(shown) +
           " failed: " + std::strerror(cause);
}

// SQLite's temporary files (an index's sort runs, a statement's journal grown past memory, a
// temporary table) go in the folder that holds their database's own file, the one the import
// holds and judged. Left to the default VFS, they would go where SQLite reads TMPDIR's text again
// on its own (or /var/tmp, or the working folder, when that text names no folder it can use), a
// folder never judged, and a TMPDIR past SQLite's bound of 512 bytes for a name would fail the
// import with no more than "SQL logic error". SQLite opens them without naming their database,
// and an index's sort opens them on worker threads: so they go to the folder of the newest
// database of this VFS still open (the process opens one at a time), and their failures are kept
// with it for the thread that opened it.
struct Place {
    const void* owner;      // the database's own file
    std::thread::id thread; // the thread that opened it
    std::string folder;     // the folder that holds it, as SQLite is given it
    std::string shown;      // the same as words name it
    std::string failure;    // the first failure of a temporary file made there
};
std::mutex placesLock;
std::vector<Place> places; // newest last

// SQLite's own prefix for them, and as many letters as an import's folders get.
const char kTemporaryPrefix[] = "etilqs_";
constexpr std::size_t kTemporaryLetters = 10;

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
    // A database's own file, whose folder takes the temporary files.
    bool owner;
    // For a temporary file: the database's own file whose folder holds it (null otherwise), and
    // the name given to it here, which it keeps while it is open; it ends with two NULs, as
    // SQLite ends the names it makes for them.
    const void* place;
    char temporaryName[PATH_MAX + sizeof kTemporaryPrefix + kTemporaryLetters + 2];
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<WatchedFile*>(file)->real; }

// Keeps the first failure: what was done, to which file, and why. errno is read at once, before
// anything else may change it; SQLite's unix VFS keeps none for a full disk.
int Watched(int code, const char* step, const char* name) {
    const int error = errno;
    if (code == SQLITE_OK || !failure.empty()) return code;
    failure = FailureWords(code, step, Shown(name), error);
    return code;
}
// The same for a file of the database's own, or for a temporary file (kept with its database's
// place: it may fail on a worker thread).
int Watched(int code, const char* step, sqlite3_file* file) {
    const auto* watched = reinterpret_cast<WatchedFile*>(file);
    if (watched->place == nullptr) return Watched(code, step, watched->name);
    const int error = errno;
    if (code == SQLITE_OK) return code;
    const std::lock_guard<std::mutex> lock(placesLock);
    for (Place& place : places) {
        if (place.owner != watched->place || !place.failure.empty()) continue;
        const std::string name = watched->name;
        place.failure =
            FailureWords(code, step,
                         "SQLite's temporary file " + place.shown + name.substr(name.rfind('/')),
                         error) +
            " (SQLite makes them beside the database, in the temporary folder that "
            "TMPDIR names)";
    }
    return code;
}

int Close(sqlite3_file* file) {
    auto* watched = reinterpret_cast<WatchedFile*>(file);
    if (watched->owner) {
        const std::lock_guard<std::mutex> lock(placesLock);
        places.erase(
            std::remove_if(places.begin(), places.end(),
                           [watched](const Place& place) { return place.owner == watched; }),
            places.end());
    }
    sqlite3_file* real = Real(file);
    return real->pMethods->xClose(real);
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    errno = 0;
    return Watched(Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset), "writing",
                   file);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    errno = 0;
    return Watched(Real(file)->pMethods->xTruncate(Real(file), size), "truncating", file);
}
int Sync(sqlite3_file* file, int flags) {
    errno = 0;
    return Watched(Real(file)->pMethods->xSync(Real(file), flags), "syncing", file);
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

// Names a temporary file in the folder of the newest database open, where the default VFS opens
// it and at once removes its name, as it does with the names it makes itself. False when none is
// open (the default VFS names it then). A name too long for a path fails as the file's opening.
bool NameTemporary(WatchedFile* watched) {
    const std::lock_guard<std::mutex> lock(placesLock);
    if (places.empty()) return false;
    const Place& place = places.back();
    const std::string named =
        place.folder + "/" + kTemporaryPrefix + platform::RandomName(kTemporaryLetters);
    // A database's folder names a file within PATH_MAX, so this holds its temporary files' names.
    if (named.size() + 2 > sizeof watched->temporaryName) return false;
    watched->place = place.owner;
    std::memcpy(watched->temporaryName, named.c_str(), named.size() + 1);
    watched->temporaryName[named.size() + 1] = '\0';
    return true;
}

// The folder that holds a database's own file takes its temporary files from now on.
void TakeTemporaryFiles(const WatchedFile* watched) {
    const std::string name = watched->name;
    const std::size_t cut = name.rfind('/');
    if (cut == std::string::npos) return;
    const std::string folder = name.substr(0, cut);
    const std::lock_guard<std::mutex> lock(placesLock);
    places.push_back({watched, std::this_thread::get_id(), folder, Shown(folder.c_str()), {}});
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* watched = reinterpret_cast<WatchedFile*>(file);
    // The default VFS's file lies right after this one's, in the room szOsFile gives.
    watched->real = reinterpret_cast<sqlite3_file*>(watched + 1);
    watched->owner = false;
    watched->place = nullptr;
    file->pMethods = nullptr;
    if (name == nullptr && NameTemporary(watched)) name = watched->temporaryName;
    watched->name = name;
    firstOpenError = 0;
    const int code = DefaultOf(vfs)->xOpen(DefaultOf(vfs), name, watched->real, flags, outFlags);
    const int error = firstOpenError != 0 ? firstOpenError : errno;
    // A file that the default VFS set up is closed through it, even after a failure.
    if (watched->real->pMethods != nullptr) file->pMethods = &kMethods;
    if (code == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) {
        watched->owner = true;
        TakeTemporaryFiles(watched);
    }
    errno = error;
    return Watched(code, "opening", file);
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

void ForgetFileFailure() {
    failure.clear();
    const std::lock_guard<std::mutex> lock(placesLock);
    for (Place& place : places)
        if (place.thread == std::this_thread::get_id()) place.failure.clear();
}

std::string FileFailure() {
    if (!failure.empty()) return failure;
    const std::lock_guard<std::mutex> lock(placesLock);
    for (auto place = places.rbegin(); place != places.rend(); ++place)
        if (place->thread == std::this_thread::get_id() && !place->failure.empty())
            return place->failure;
    return {};
}

} // namespace replay
