// What the two translations of host_path.cpp and server_path.cpp share.
#pragma once

#include "platform/host_path.h"

#include <string>

namespace winfs::detail {

char UpperAscii(char c);

// "LPT1" to "LPT6" and "COM1" to "COM6" (a trailing ':' allowed) in capitals; empty for any
// other path.
std::string PortName(const std::string& path);

// A port name mapped to its device node: 0, or 2 when the port has no node set.
std::uint32_t PortPath(const std::string& port, HostPath& out);

// The entry of folder whose name equals name without regard to ASCII case; the first in byte
// order when several do, so that the choice does not depend on the directory's order.
bool FindNoCase(const std::string& folder, const std::string& name, std::string& found);

} // namespace winfs::detail
