// The container commands of the file manager: a file packed into the maker's multi-file
// container, and every entry of one unpacked into a folder.
#pragma once

#include "lib_base/stringz.h"

namespace filemanzip {

// Adds the file to the container at the path (made when missing, extended when it exists and
// the password matches), stored under its base name, and writes the container. False on any
// failure, an exception from below included.
bool PackFile(const tString& container, const tString& file, const tString& password,
              bool lowerCase);

// Extracts every entry of the container into the folder. False on any failure, an exception
// from below included.
bool UnpackAll(const tString& container, const tString& folder, const tString& password,
               bool lowerCase);

} // namespace filemanzip
