// Files for fuzz targets that must go through the file system: a folder in memory (tmpfs where
// there is one), made once a process and removed when it ends.
#pragma once

#include <filesystem>

namespace fuzzsupport {

// A new folder named after the target; the process stops when none can be made.
std::filesystem::path ScratchFolder(const char* name);

// Removes everything in the folder, leaving it.
void Empty(const std::filesystem::path& folder);

} // namespace fuzzsupport
