// The one translation from the paths the server and the disk manager speak (Windows forms:
// backslashes, drive letters, network names, port names) to paths of this host. Every file
// system call of the files layer goes through it, and nothing else turns text into a host path.
//
// Two kinds of path pass through here, told apart by the thread that asks:
//
// The program's own paths (the replay import's archive, a file an upload names):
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
// The paths the server sends (while a ServerPathScope lives on the thread): the server is a peer,
// not the user, so what it names stays beneath the folders the user gave its drives.
//   - every path is a Windows path: "X:\a" is absolute on drive X, "X:a" relative to the drive's
//     current folder, "\a" (or "/a") absolute on the current drive, "a" relative to the current
//     folder. The current drive is C: and the current folder of every drive is its root (the
//     server has no command that changes either);
//   - C: is NEXAL_DRIVE_C, or by default a folder of the program's own, "nexal-dap/drive-c" in the
//     user's data folder ($XDG_DATA_HOME, else ~/.local/share), made readable by its owner only on
//     first use. NEXAL_DRIVE_C=/ gives the server the whole disk again. Other letters are refused
//     unless set;
//   - "." and ".." are resolved before anything is looked up, and ".." stops at the drive's root;
//   - the path is then resolved part by part beneath the drive's folder, through descriptors
//     (beneath.h): a symbolic link is followed only while where it leads stays beneath that
//     folder (an absolute link is followed when its target lies there); one that leads out
//     refuses the path (access denied), as do more than 40 links on one path (1921). What comes
//     out is no text but a place (place.h): the open folder that holds the last part and that
//     part's name, which the call acts on with the *at calls and without following a link, so
//     that a folder swapped for a link after the resolution is never followed out of the drive.
//     A last part that is a link is taken as itself by deletes and renames, and resolved like the
//     others by every other call;
//   - a regular file with more than one name that belongs to another user is a hard link to a
//     file that may lie anywhere: the files layer refuses to open, describe or change it (access
//     denied), as a path that leads out; its name in the drive's folder can still be deleted or
//     renamed;
//   - network names are refused, and port names map to their device settings, as above;
//   - with NEXAL_SERVER_FILES=off every path is refused (access denied).
// ToHostPath refuses them (access denied): they are only ever resolved into places.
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

// Whether a symbolic link in the last part of a path is followed (the call works on what it
// leads to) or taken as itself (deletes and renames).
enum class LastPart { Follow, Itself };

// The program's own path: 0 with out filled, or the Windows error code the path draws: 3 (path
// not found) for a null path or a drive letter without a folder, 53 (network path not found) for
// a network name, 2 (file not found) for a port without a device node.
std::uint32_t ToHostPath(const char* path, HostPath& out);

// Marks the paths the calling thread translates while it lives as the server's. Scopes nest.
class ServerPathScope {
public:
    ServerPathScope();
    ~ServerPathScope();
    ServerPathScope(const ServerPathScope&) = delete;
    ServerPathScope& operator=(const ServerPathScope&) = delete;
};
bool InServerPathScope();

// The folder C: stands for in the server's paths when NEXAL_DRIVE_C is not set.
std::string DefaultServerDriveC();

// The settings, followed by the drive letter or the port name in capitals.
inline constexpr char kDriveSettingPrefix[] = "NEXAL_DRIVE_";
inline constexpr char kDeviceSettingPrefix[] = "NEXAL_DEVICE_";
// "off", "0", "no" or "false" (in any case) turns the server's file commands off.
inline constexpr char kServerFilesSetting[] = "NEXAL_SERVER_FILES";

} // namespace winfs
