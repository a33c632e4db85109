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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winfs {

// What one extraction may write, counted by the folder it writes into: the entries it makes
// (files and folders named by the archive), how deep each lies (the parts of its name) and the
// bytes written to them, per entry and in all.
// The call that would pass a bound fails instead (112, disk full: a folder or file not made, a
// write not done), and the budget keeps which bound it was and the entry's name, so that the
// caller can say so and stop. A listing checks the same bounds against what the archive declares
// before anything is written.
class ExtractBudget {
public:
    struct Bounds {
        std::uint64_t entries;
        std::uint64_t entryBytes;
        std::uint64_t totalBytes;
        // The parts an entry's name may have ("a/b/c.txt" has 3): none but the others' by default.
        std::uint64_t depth = UINT64_MAX;
    };
    // Stopped: not a bound, but the caller's request to stop (StopWhen).
    enum class Bound { None, Entries, Depth, EntryBytes, TotalBytes, Stopped };

    explicit ExtractBudget(const Bounds& bounds) : bounds_(bounds) {}

    // Every entry and write asks stop first, and fails once it says true: a long extraction can
    // be abandoned between two writes.
    void StopWhen(bool (*stop)()) { stop_ = stop; }

    const Bounds& Limits() const { return bounds_; }
    // The first bound passed, and the entry that passed it.
    Bound Exceeded() const { return exceeded_; }
    const std::string& Entry() const { return entry_; }

    // The number of entries an archive says it holds (named by the archive), and each entry a
    // listing declares with its size: false once a bound is passed.
    bool DeclareCount(const std::string& archive, std::uint64_t count);
    bool Declare(const std::string& name, std::uint64_t size);
    // Forgets what was declared and written (a new attempt); what was exceeded stays.
    void Restart();

    // For the folder: a new entry about to be made, and bytes about to be written to it.
    bool StartEntry(std::string_view name);
    bool Write(std::uint64_t bytes);

private:
    bool Exceed(Bound bound, std::string_view name);

    Bounds bounds_;
    bool (*stop_)() = nullptr;
    std::uint64_t entries_ = 0;
    std::uint64_t entryBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::string current_;
    Bound exceeded_ = Bound::None;
    std::string entry_;
};

// Whether an entry name stays below the folder it is written to: not empty, no separator first,
// no drive letter with its colon first, and no ".." part.
bool IsSafeEntryName(std::string_view name);

// The parts of an entry name as the folder writes it: '/' and '\' both separate them, and empty
// and "." parts name nothing.
std::vector<std::string> EntryParts(std::string_view name);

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
    // Writes into the open folder instead (a descriptor of its own is taken), and makes what it
    // writes there for its owner only: folders 0700, files 0600, whatever the umask. False with
    // the last error set.
    bool Adopt(int folder);
    bool IsOpen() const { return fd_ >= 0; }
    // Counts what the folder makes against the budget from now on (null: no bounds). The budget
    // stays the caller's and must outlive the handles made here.
    void SetBudget(ExtractBudget* budget) { budget_ = budget; }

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
    bool private_ = false;
    ExtractBudget* budget_ = nullptr;
};

// The times of the handle's own file (a null time stays as it is); the creation time cannot be
// set on this host and is passed over.
bool SetFileTime(Handle handle, const platform::FileTime* creation,
                 const platform::FileTime* lastAccess, const platform::FileTime* lastWrite);
// The read-only attribute for the handle's own file: every write bit is cleared, as
// SetFileAttributes does for a path.
bool SetHandleReadOnly(Handle handle);

} // namespace winfs
