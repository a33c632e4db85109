// Removing a folder with all it holds through descriptors: each folder is opened relative to the
// one that holds it and never through a link, so that a link put in a folder's place (by anyone
// who may write to the folder that holds it) is at most removed itself, and what it leads to is
// never emptied.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folder name in the open folder parent (AT_FDCWD: the current one), opened for reading
// without following a link: a close-on-exec descriptor, or -1 with errno (ELOOP or ENOTDIR for a
// link or another kind of file).
int OpenFolderAt(int parent, const std::string& name);

// The names in the open folder ("." and ".." left out), read through a descriptor of its own.
// False, with errno, when it cannot be read to its end.
bool FolderNames(int folder, std::vector<std::string>* names);

// Removes all that the open folder holds but the entry named kept (when given), subfolders opened
// as OpenFolderAt opens them, with two descriptors at most open beside the folder's whatever the
// depth. False, with errno, when something else stays (EBUSY: folders in it kept being moved
// while it was emptied).
bool EmptyFolder(int folder, const char* kept = nullptr);

// Removes the folder name of the open folder parent and all it holds; a link there is left
// alone. False, with errno, when it stays.
bool RemoveFolderAt(int parent, const std::string& name);

// The same for a path: its last part, in the folder that holds it.
bool RemoveFolderPath(const std::string& path);

} // namespace platform
