// Shared by the files layer's sources only: the last-error bookkeeping, the errno translation
// and the table of open handles that carries the share modes.
#pragma once

#include "platform/files.h"
#include "platform/files_extract.h"
#include "platform/host_path.h"
#include "platform/place.h"

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace winfs::detail {

// What a failed call was doing, where one errno means different Windows conditions.
enum class ErrorContext {
    Generic,
    Transfer,        // read or write: a handle without that access (EBADF) is access denied
    CreateNew,       // an exclusive create: an existing name is "file exists" (80)
    DirectoryTarget, // the path itself must be a folder: a file there is "invalid folder" (267)
};

// The Windows code for an errno. ENOENT is "file not found" when the path's folder exists and
// "path not found" otherwise, so hostPath is looked at for it.
std::uint32_t Win32FromErrno(int error, const std::string& hostPath, ErrorContext context);

// Record a failure for LastError and LastRuntimeError; all return false.
bool Fail(std::uint32_t code, int runtimeError);
bool FailErrno(int error, const std::string& hostPath, ErrorContext context);
// A call on place failed with error: ENOENT is "file not found" when the folder that holds the
// place's name exists.
bool FailAt(int error, const Place& place, ErrorContext context);

// The place a path names (place.h): the program's own path as it is, a server's resolved beneath
// its drive's folder. A refusal is recorded as the call's failure.
bool Translate(const char* path, Place& out, LastPart last = LastPart::Follow);

// What is at the place (a link as itself unless the place follows it), or false with errno set:
// the place's broken error, or ENOTDIR for something other than a folder where the path ended
// in a separator.
bool StatusAt(const Place& place, struct stat& st);
// A regular file of another user with more than one name: a hard link to a file that may lie
// anywhere on the disk. At a server's place it is refused as a path that leads out would be.
bool IsForeignFile(const struct stat& st);
bool IsForeignLink(const Place& place, const struct stat& st);
// openat on the place, never following a link at a server's place; -1 with errno set.
int OpenAt(const Place& place, int flags, mode_t mode = 0);
// What is at a place whose attributes or times a call is about to change, open (O_PATH), so
// that the change reaches exactly the file that was looked at; invalid with the last error set
// (a link at a server's place, swapped in after the resolution, and another user's file linked
// in are refused).
Fd OpenToChange(const Place& place, struct stat& st);
// The descriptor's own file as a path, for the calls that take no O_PATH descriptor: the kernel
// resolves it to that very file.
std::string ThroughDescriptor(int fd);

// stat of an open handle's file, with the birth time when the file system keeps one.
struct FileStatus {
    struct stat st;
    bool hasBirth = false;
    struct timespec birth {};
};
bool StatusOf(int fd, FileStatus& out);
// The same for a name in a folder, with fstatat's flags.
bool StatusOfName(int folder, const char* name, int flags, FileStatus& out);
platform::FileTime FileTimeFrom(const struct timespec& t);

// --- the table of open handles (files_handles.cpp)
struct OpenRequest {
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    Disposition disposition = kOpenExisting;
    bool exclusiveCreate = false; // O_EXCL: fails with 80 on an existing name
    mode_t createMode = 0666;
};

// Opens and registers one handle under the table's lock, after the share-mode and read-only
// checks.
Handle OpenRegistered(const Place& place, const OpenRequest& request);
// Enters a descriptor that another open call made (a regular file) into the table, with the
// access and share bits of the request (and the budget its writes count against); the descriptor
// is closed when that fails.
Handle RegisterOpened(int fd, const OpenRequest& request, ExtractBudget* budget = nullptr);
// Whether any handle of this process has the file open (a delete or rename is then refused).
bool IsOpenHere(const struct stat& st);

// What the table keeps of one open handle.
struct OpenRecord {
    dev_t dev = 0;
    ino_t ino = 0;
    bool read = false;
    bool write = false;
    std::uint32_t share = 0;
    bool device = false;
    bool hasTimeouts = false;
    CommTimeouts timeouts{};
    // An extracted entry's file: its writes count against the extraction's bounds.
    ExtractBudget* budget = nullptr;
};
// A copy of the handle's record; false for a handle the table does not know.
bool LookUp(Handle handle, OpenRecord& out);
bool StoreTimeouts(Handle handle, const CommTimeouts& timeouts);

} // namespace winfs::detail
