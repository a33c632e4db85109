// The file system calls of the disk manager, with the behaviour it was written against.
//
// The disk manager expects the Windows file calls: Windows error codes kept per thread, share
// modes between open handles, a read-only attribute that stops writers, 32-bit file pointers that
// fail beyond 4 GiB, folder searches with wildcards and attribute bits, renames that never
// replace, and serial ports set up through a state record and time-outs. This layer gives it
// exactly that on top of POSIX, and nothing else touches POSIX files for it.
//
// Every path is first made a place (place.h): the program's own through ToHostPath
// (host_path.h), the server's resolved beneath its drive's folder through descriptors. A failed
// call records a Windows error code for LastError, derived from errno by name and by what the
// call was doing (a missing file is 2, a missing folder on the way 3, and so on); errno numbers
// never leak out as codes. An errno without a Windows counterpart is reported as
// kUnmappedErrnoBase + errno, a code outside every Windows table. A successful call leaves the
// last error alone, as Windows does, except where a function says otherwise.
//
// Emulated inside this process only (other processes see plain POSIX behaviour):
//   - share modes, by an in-process table of open handles keyed by device and inode; a delete or
//     rename of a file that is open here is a sharing violation, as without delete sharing;
//   - the read-only attribute, which is the owner's write bit: opening such a file for writing,
//     or replacing it, is refused also for root, which the kernel would let through.
#pragma once

#include "platform/filetime.h"

#include <cstdint>
#include <string>

namespace winfs {

// --- Windows error codes the layer reports (GetLastError values)
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorNotSameDevice = 17;
constexpr std::uint32_t kErrorNoMoreFiles = 18;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorBadNetPath = 53;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorNegativeSeek = 131;
constexpr std::uint32_t kErrorDirNotEmpty = 145;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorInvalidName = 123;
constexpr std::uint32_t kErrorFilenameTooLong = 206;
constexpr std::uint32_t kErrorDirectory = 267;
constexpr std::uint32_t kErrorIoDevice = 1117;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr std::uint32_t kErrorCantResolveFilename = 1921;
// Application-defined codes (bit 29) carry an errno that has no Windows counterpart.
constexpr std::uint32_t kUnmappedErrnoBase = 0x20000000;

// The calling thread's last error: the Windows code, and the runtime library's error number for
// the calls that stand in for runtime library routines (MakeDirectory, RemoveDirectory).
std::uint32_t LastError();
int LastRuntimeError();
void SetLastError(std::uint32_t code);
// The last failure in the host's words: the system's message for the runtime library's error
// number ("No space left on device"), as a message on this host names it; the Windows code only
// when no error number goes with it.
std::string LastErrorText();

// --- open files
using Handle = int;
constexpr Handle kInvalidHandle = -1;

constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kFileReadAttributes = 0x80; // no data access: shares with anything

constexpr std::uint32_t kShareRead = 0x1;
constexpr std::uint32_t kShareWrite = 0x2;

enum Disposition : std::uint32_t {
    kCreateNew = 1,    // make the file; an existing one is not touched and the call fails (80)
    kCreateAlways = 2, // make the file anew; an existing one is emptied
    kOpenExisting = 3,
};

// A directory cannot be opened (5). A device node is never created nor truncated; a terminal
// is switched to raw bytes, as a Windows port has no line discipline.
Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                  Disposition disposition);
bool CloseHandle(Handle handle);
// A handle for reading the file that the caller holds open as fd (a descriptor of its own, at the
// file's start), so that every reading concerns the file opened once, whatever its name leads to
// meanwhile.
Handle DuplicateForReading(int fd);
// A regular file reads or writes the whole count unless the end of the file or an error comes
// first; a device returns what one transfer gives (see the time-outs below).
bool ReadFile(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done);
bool WriteFile(Handle handle, const void* buffer, std::uint32_t count, std::uint32_t* done);

constexpr std::uint32_t kInvalidSetFilePointer = 0xFFFFFFFF;
// The 32-bit call without a high part: the new position must lie in 0 .. 0xFFFFFFFF (a negative
// one fails with 131, a larger one with 87, and the pointer stays). Returns the new position's
// 32 bits and sets the last error to 0 on success, since 0xFFFFFFFF is also a valid position.
std::uint32_t SetFilePointer(Handle handle, std::int32_t distance, int origin);
bool SetFilePointerEx(Handle handle, std::int64_t distance, std::int64_t* newPosition, int origin);
bool GetFileSizeEx(Handle handle, std::int64_t* size);
// Creation time is the birth time where the file system keeps one, else the change time.
bool GetFileTime(Handle handle, platform::FileTime* creation, platform::FileTime* lastAccess,
                 platform::FileTime* lastWrite);

// --- serial ports (terminal devices)
struct CommState {
    std::uint32_t baudRate; // a standard rate (50 to 4000000)
    std::uint8_t byteSize;  // 5 to 8
    std::uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits;  // 0 one, 1 one and a half, 2 two
};
struct CommTimeouts {
    std::uint32_t readIntervalTimeout;
    std::uint32_t readTotalTimeoutMultiplier;
    std::uint32_t readTotalTimeoutConstant;
    std::uint32_t writeTotalTimeoutMultiplier;
    std::uint32_t writeTotalTimeoutConstant;
};
constexpr std::uint32_t kMaxDword = 0xFFFFFFFF;
// A handle that is no terminal fails with 1 (invalid function); a value outside the ranges
// above with 87.
bool GetCommState(Handle handle, CommState* state);
bool SetCommState(Handle handle, const CommState& state);
bool GetCommTimeouts(Handle handle, CommTimeouts* timeouts);
// Reads then wait for the first byte as long as the read time-outs say and return what has
// arrived; all zero (the state of a fresh handle) waits for at least one byte.
bool SetCommTimeouts(Handle handle, const CommTimeouts& timeouts);

// --- attributes and folder searches (Windows attribute bits)
constexpr std::uint32_t kAttrReadOnly = 0x0001;
constexpr std::uint32_t kAttrHidden = 0x0002;
constexpr std::uint32_t kAttrDirectory = 0x0010;
constexpr std::uint32_t kAttrArchive = 0x0020;
constexpr std::uint32_t kAttrNormal = 0x0080;
constexpr std::uint32_t kAttrReparsePoint = 0x0400;
constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// The bits this host can show: folder; read-only when the owner may not write; hidden for a
// name that starts with '.'; archive for a regular file; reparse point for a symbolic link
// (with the folder bit when it leads to a folder); normal when none of these applies.
std::uint32_t GetFileAttributes(const char* path);
// Only the read-only bit has an effect: set, it clears every write bit; clear, it gives the
// owner the write bit back.
bool SetFileAttributes(const char* path, std::uint32_t attributes);

struct FindData {
    std::uint32_t attributes = 0;
    platform::FileTime creationTime{};
    platform::FileTime lastAccessTime{};
    platform::FileTime lastWriteTime{};
    std::uint64_t size = 0;
    std::string name; // the entry's own name, no folder part
};

// A search over one folder: the pattern's last part may hold '*' and '?' (letters compared
// without regard to ASCII case; a name without a dot also matches as if it ended in one, so
// "*.*" matches every name). Entries come with "." and ".." first (not for "/"), then by name
// without regard to case, as the Windows file system orders them. Null with the last error set
// when nothing matches (2), the folder is missing (3) or cannot be read.
class Find;
Find* FindFirstFile(const char* pattern, FindData* data);
bool FindNextFile(Find* find, FindData* data); // false at the end (last error 18)
bool FindClose(Find* find);                    // a null find is accepted

// Volume labels do not exist here: always false (50).
bool GetVolumeInformation(const char* root, std::string* name);

// --- folders and files
// The runtime library's one-folder make and remove calls: they also record the error number
// that the runtime library would give (ENOENT for a missing folder on the way, ...).
bool MakeDirectory(const char* path);
bool RemoveDirectory(const char* path);
// The folder at path with everything in it, in name order, reached through descriptors from the
// folder that holds it and never through a link (a link in it goes as a link): whatever takes a
// name meanwhile, nothing outside the folder found is touched. Stops at the first entry that
// cannot go (a file this process has open: 32), keeping what went before it.
bool RemoveTree(const char* path);
bool DeleteFile(const char* path);
// Never replaces an existing target (183). Across file systems a file is copied and then
// deleted; a folder cannot move there (17).
bool MoveFile(const char* from, const char* to);
// The copy gets the source's permission bits and modification time. A failed copy leaves no
// target behind; a copy onto the source itself is refused (32), since it would empty it.
bool CopyFile(const char* from, const char* to, bool failIfExists);
// Access and modification time both become the given second (the runtime library's call).
bool SetFileTimes(const char* path, std::int64_t seconds);

struct StatData {
    std::int64_t modificationTime; // seconds since 1 January 1970
    std::int64_t size;
    std::int64_t accessTime;
};
bool Stat(const char* path, StatData* data);

struct DiskSpace {
    std::uint64_t sectorsPerCluster;
    std::uint64_t bytesPerSector;
    std::uint64_t freeClusters; // the clusters the caller may use
    std::uint64_t totalClusters;
};
// Any path on the disk will do; the empty path means the current folder's disk.
bool GetDiskFreeSpace(const char* path, DiskSpace* space);

bool GetCurrentDirectory(std::string* path);
bool SetCurrentDirectory(const char* path);

// TMPDIR, or /tmp, with a trailing '/'; returns its length.
std::uint32_t GetTempPath(std::string* path);
// folder + "<first 3 characters of prefix><number in hex>.TMP". With unique 0 the number is
// picked here and the empty file is created (owner-only), so that the name stays unique;
// otherwise the name is only formed. Returns the number, 0 on failure (a folder that does not
// exist: 267).
std::uint32_t GetTempFileName(const char* folder, const char* prefix, std::uint32_t unique,
                              std::string* path);

} // namespace winfs
