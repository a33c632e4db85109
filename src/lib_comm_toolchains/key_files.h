// The files of the per-user key folder: read whole, written whole, readable by the owner only.
#pragma once

#include <cstddef>
#include <string>

namespace secmgr {

// Creates the folder readable by its owner only. False when it could not be created.
bool MakeKeyFolder(const std::string& path);

bool KeyFileExists(const std::string& path);

// The file's whole content. False when it cannot be read or is far larger than any key file, which
// the key store treats like a damaged file.
bool ReadKeyFile(const std::string& path, std::string& bytes);

// Replaces the file with exactly these bytes, mode 0600, through a temporary file that is renamed
// into place only once every byte is on disk: a failure leaves the old file as it was, never a
// short one. Logs and returns false on failure.
bool WriteKeyFile(const std::string& path, const unsigned char* bytes, std::size_t length);

void RemoveKeyFile(const std::string& path);

} // namespace secmgr
