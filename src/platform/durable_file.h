// Files that are whole or not there at all, also after a power cut: the bytes go to a temporary
// file in the same folder, written to their end, synced and closed, and only then renamed over
// the file's name; the folder is synced last, so that the rename itself is on the disk. Every
// step is checked: a full disk, an I/O error or a failed sync leaves the earlier file as it was
// and says which step failed on which file, with the system's cause ("No space left on device").
// Paths are the file system's bytes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class Replaced {
    No,       // the earlier file (or none) stays; *why says why
    Yes,      // the new file is in place and on the disk
    Unsynced, // the new file is in place, but the folder could not be synced: a power cut may
              // bring the earlier one back; *why says why
};

// Puts bytes at folder/name in place of what is there, a link included (the link is replaced,
// never written through). The temporary file is folder/name + ".new": the caller holds the folder
// for itself (a lock, or a folder only it writes to), so one name serves, and a kill leaves at
// most that file, which the next write replaces. The file gets exactly mode, whatever the umask
// and whatever the file it replaces had.
Replaced ReplaceFile(const std::string& folder, const std::string& name, std::string_view bytes,
                     std::string* why, unsigned mode = 0600);
// The same in the open folder dir, which the words name as folder.
Replaced ReplaceFileIn(int dir, const std::string& folder, const std::string& name,
                       std::string_view bytes, std::string* why, unsigned mode = 0600);

// Syncs the folder's entries to the disk. False, with the cause in *why.
bool SyncFolder(const std::string& folder, std::string* why);
// The same for the open folder dir, which the words name as folder.
bool SyncFolderIn(int dir, const std::string& folder, std::string* why);

// Writes all of bytes to fd, going on after short writes and interruptions. False with errno.
bool WriteAll(int fd, std::string_view bytes);

} // namespace platform
