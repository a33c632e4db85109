// Resolving a server's path beneath its drive's folder through descriptors, so that what the
// resolution looked at is what the call then acts on (place.h).
//
// The kernel resolves the folder that holds the last part in one call where it can: openat2
// confined beneath the drive's folder (RESOLVE_BENEATH: no step out of it, whether by "..", an
// absolute path or a link; RESOLVE_NO_MAGICLINKS: no /proc/self/fd style links). What it refuses
// or cannot find goes to a walk of our own that keeps the drive's rules: from the drive's folder,
// one part at a time, each opened with O_PATH | O_NOFOLLOW relative to the folder before it; a
// link is read (readlinkat) and its target walked in turn, an absolute one only when it leads
// beneath the drive's real path; ".." goes back to the folder the walk came from (checked by
// device and inode, so a folder moved meanwhile stops the walk); a missing part is looked up in
// its folder without regard to ASCII case. On a kernel without openat2 the walk does it all.
#pragma once

#include "platform/host_path.h"
#include "platform/place.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace winfs::detail {

// The parts of a path between its separators ('/'), empty and "." parts left out.
std::vector<std::string> PartsOf(const std::string& path);

// Resolves parts (given beneath the drive's folder, ".." only where a link put it) into out: 0,
// or 5 (access denied) for a link that leads out of the drive's folder, 1921 for more than 40
// links on the way. A last part that does not exist is found without regard to case or kept as
// given (a new name); when a folder on the way is missing, out is broken (place.h).
std::uint32_t ResolveBeneath(const std::shared_ptr<const DriveFolder>& drive,
                             const std::vector<std::string>& parts, LastPart last, Place& out);

// The parts of the real path of the drive's folder: an absolute link is followed only when it
// leads beneath them.
std::vector<std::string> DriveParts(const DriveFolder& drive);

// The entry of the folder whose name equals name without regard to ASCII case; the first in
// byte order when several do, so that the choice does not depend on the directory's order.
bool FindNoCaseAt(int folder, const std::string& name, std::string& found);

// The way the folder is found: the kernel's openat2 (and the walk for what it refuses), or the
// walk alone, as on a kernel without openat2. The first is used where the kernel has it; tests
// choose either, to cover both.
enum class Resolver { Kernel, Walk };
Resolver ActiveResolver();
void UseResolver(Resolver resolver);

// Hands every place a resolution gives to watch (null: none), so that a test can check where
// each one leads.
using PlaceWatch = void (*)(const Place&);
void WatchPlaces(PlaceWatch watch);

} // namespace winfs::detail
