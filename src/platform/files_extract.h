// Writing the entries of an archive or a container below one folder.
//
// Entry names come from the archive, and the archive comes from outside: a name must not leave
// the folder (an absolute name, a drive, a ".." part), and nothing below the folder is reached
// through a symbolic link, since a link placed there beforehand (or made by an earlier entry)
// could lead anywhere. So the folder is opened once and every entry is reached from it one part
// at a time, never following a link. '/' and '\' both separate parts, as on Windows.
#pragma once

#include "platform/files.h"
#include "platform/filetime.h"

#include <string_view>

namespace winfs {

// Whether an entry name stays below the folder it is written to: not empty, no separator first,
// no drive letter with its colon first, and no ".." part.
bool IsSafeEntryName(std::string_view name);

// What creating a file does with a file already at its name.
enum class Existing {
    Replace,     // emptied and written again; a read-only file is refused (5), as Windows
                 // refuses to open it for writing, and a link is refused (1921)
    DeleteFirst, // deleted, read-only or not, link or not, and made anew
};

class ExtractFolder {
public:
    ExtractFolder() = default;
    ~ExtractFolder();
    ExtractFolder(const ExtractFolder&) = delete;
    ExtractFolder& operator=(const ExtractFolder&) = delete;

    // Opens the folder (a path for ToHostPath; the empty text is the current folder). With
    // create, the folders on the way that are missing are made first. False with the last error
    // set; the folder given here is the caller's, so links in it are followed.
    bool Open(const char* folder, bool create);
    bool IsOpen() const { return fd_ >= 0; }

    // Makes every folder that the relative path names, the last part included; folders that
    // exist are taken as they are. False with the last error set: an unsafe name (123), a part
    // that is a file (3) or a link (1921).
    bool MakeFolders(std::string_view relative);

    // Creates the file that the relative path names, making the folders on the way, and returns
    // a handle of this layer open for writing (shared for reading; CloseHandle ends it). On
    // failure kInvalidHandle with the last error set: an unsafe or empty name (123), a folder at
    // the name (5), a file that another handle of this process has open (32), and the cases of
    // Existing.
    Handle CreateFile(std::string_view relative, Existing existing);

private:
    int fd_ = -1;
};

// The times of the handle's own file (a null time stays as it is); the creation time cannot be
// set on this host and is passed over.
bool SetFileTime(Handle handle, const platform::FileTime* creation,
                 const platform::FileTime* lastAccess, const platform::FileTime* lastWrite);
// The read-only attribute for the handle's own file: every write bit is cleared, as
// SetFileAttributes does for a path.
bool SetHandleReadOnly(Handle handle);

} // namespace winfs
