// The one translation from the paths the server and the disk manager speak (Windows forms:
// backslashes, drive letters, network names, port names) to paths of this host. Every file
// system call of the files layer goes through it, and nothing else turns text into a host path.
//
//   - every '\' becomes '/';
//   - "X:rest" maps the drive letter to the folder named by the setting NEXAL_DRIVE_X; C: maps to
//     "/" unless set, every other letter is refused unless set. The rest is taken from that
//     folder, with "." and ".." parts resolved as Windows does, so ".." never rises above the
//     drive's folder;
//   - a network name ("\\host\share", or anything else starting with two separators) is refused;
//   - a port name alone (LPT1 to LPT6, COM1 to COM6, in any case, a trailing ':' allowed) maps to
//     the device node named by the setting NEXAL_DEVICE_<name>, or is refused;
//   - anything else (a plain host path, absolute or relative) passes unchanged.
//
// When the resulting path does not exist, each missing part is looked up in its folder without
// regard to ASCII case (the server writes names in capitals) before the path is called missing;
// the first part that has no such match, and everything after it, stay as given, so a new file
// keeps the name its creator chose. There is no shell and no wildcard expansion anywhere here.
#pragma once

#include <cstdint>
#include <string>

namespace winfs {

struct HostPath {
    std::string path;
    bool device = false; // a port name mapped to its device node
};

// 0 with out filled, or the Windows error code the path draws: 3 (path not found) for a null
// path or a drive letter without a folder, 53 (network path not found) for a network name, 2
// (file not found) for a port without a device node.
std::uint32_t ToHostPath(const char* path, HostPath& out);

// The settings, followed by the drive letter or the port name in capitals.
inline constexpr char kDriveSettingPrefix[] = "NEXAL_DRIVE_";
inline constexpr char kDeviceSettingPrefix[] = "NEXAL_DEVICE_";

} // namespace winfs
