// Well-formed archives built from a fuzz input's parts, so that mutations reach the readers' deep
// paths and not only their first checks. Cheap to build: small deflate windows for zip, no
// compression for 7z.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fuzzsupport {

using ArchiveEntries = std::vector<std::pair<std::string, std::string>>; // name, bytes

std::string ZipOf(const ArchiveEntries& entries);
std::string SevenZipOf(const ArchiveEntries& entries);

} // namespace fuzzsupport
