// The server's paths resolved into places beneath the folders of their drives (host_path.h has
// the rules).
#pragma once

#include "platform/host_path.h"
#include "platform/place.h"

#include <cstdint>
#include <string>

namespace winfs::detail {

// The server's path, its separators already '/': 0 with out set (a place beneath the drive's
// folder, or a port's device node), or the Windows code of the refusal: 3 for a drive without a
// folder, 53 for a network name, 2 for a port without a node, 5 for a path that leads out or
// file commands that are off, 1921 for a loop of links.
std::uint32_t LocateServerPath(const std::string& path, LastPart last, Place& out);

} // namespace winfs::detail
