// Which map a database folder was made for. The map lies in the working folder, which a copy
// (cp -r) or a clone brings along with every member it holds: a member names a folder, and proves
// nothing about whose database that is. So the import keeps, beside each database it makes
// (MAP.TXT), what tells the map's folder apart from every other: its device, its file system's id
// and its inode, which a move (mv) keeps and a copy (cp -r) never shares all of, and the archive's
// member. A token kept in the map alone would be copied with it. A member is the map's only when
// the folder it names is the user's own and keeps exactly that: "imported before", the replay's
// launch and the removal of a recording's earlier database all ask it (HoldDatabase), and only a
// folder of the shape an import makes, right in the temporary folder it was made in, can be one.
#pragma once

#include <QString>

namespace platform {
class HeldFolder;
}

#include <cstdint>
#include <string>

namespace replay {

class TemporaryFolder;

inline constexpr char kBindingFile[] = "MAP.TXT";

// What tells a map's folder apart: its device, its file system's id (statfs) and its inode. A
// block-level copy of the disk (a snapshot, a dd image, a cloned disk) keeps every inode and the
// file system's id, and only its device differs while both are mounted beside each other; a
// reboot may number the devices anew for the same disk. And a device number is given to the next
// file system mounted on it once the last is gone, whose inodes a fresh file system hands out in
// the same order: the same device and inode may be another file system's folder, which only the
// id tells. So all three together are the folder itself, and the file system's id and the inode
// alone may be the same folder or a copy of it. An id of 0 was not kept (an earlier version's
// record): the device and the inode decide alone there.
struct MapIdentity {
    std::uint64_t device = 0;
    std::uint64_t fileSystem = 0;
    std::uint64_t inode = 0;

    // How far two identities agree.
    enum class Match {
        None,
        Alike, // the inode and the file system's id, on another device: the folder or a copy
        Same,  // the inode on the same device, of the same file system where both kept its id:
               // the very folder
    };
    Match Compare(const MapIdentity& other) const;
};

// Why a database folder whose record agrees with the map's folder only Alike is neither written
// in nor removed: the map's folder may be a copy's, and the original's map name it too.
inline constexpr char kAlikeMapFolder[] =
    "it was made for a map's folder of the same file system and inode but on another device: this "
    "working folder may be on a block-level copy of the disk (a snapshot or an image mounted "
    "beside the original), whose own map names that database too; it may be replayed, but it is "
    "written in or removed only for the very folder it was made for";

// The identity of the open folder; false with errno.
bool IdentityOf(int folder, MapIdentity* identity);

// Keeps in the database folder (open, named folder in the words) that it was made for key, the
// archive's member, in the map whose folder is map, by an import whose temporary folder (the one
// it was made in) is temporary: written whole and synced. False with *why.
bool KeepBinding(int databaseFolder, const std::string& folder, const MapIdentity& map,
                 const QString& key, const MapIdentity& temporary, std::string* why);

// What the open database folder keeps: false when it keeps nothing that reads as a binding.
// *temporary (when given) gets the temporary folder it was made in, all zero when it keeps none
// (an earlier version's).
bool ReadBinding(int databaseFolder, MapIdentity* map, QString* key,
                 MapIdentity* temporary = nullptr);

// Why the folder text of a member is not one an import makes for a database (empty: it is): an
// absolute path without empty, "." or ".." parts, named "orxrply<digits>-<10 letters>" (or
// "orxrply<digits>", as earlier versions named theirs), right in temporaryFolder (the file
// system's bytes, absolute). No other folder is trusted or removed for a member, wherever the map
// came from. Where elsewhere is given, a current name right in another folder is of the shape too
// (*elsewhere is set): it is one only when that folder is the one its own import made it in
// (HoldDatabase).
std::string MemberShapeRefusal(const std::string& folder, const std::string& temporaryFolder,
                               bool* elsewhere = nullptr);

// Whether the open database folder records the open folder holder as the temporary folder its
// import made it in (device and inode).
bool MadeIn(int databaseFolder, int holder);

// Where HoldDatabase found a member folder.
struct MemberPlace {
    // Not in this process's temporary folder (where alone an import writes in or removes a
    // database), but right in the one its import made it in.
    bool elsewhere = false;
    // In a folder that cannot hold a database (temporary_folder.h): another user may rename
    // names there, or it cannot be reached. The refusal names it, and why.
    bool unsafe = false;
};

// Holds the member folder path (the file system's bytes, as the map names it) in *held, and says
// why it is not this user's database folder made for the archive key of the map whose folder is
// map (empty: it is, or nothing is at its path and *held holds nothing). Only the shape an import
// makes is trusted: right in the temporary folder (temporary, walked and held), or right in the
// temporary folder of the import that made it, which the folder records and whose identity is
// checked on the folder held; either must pass the walk of temporary_folder.h. An editor may
// start the adapter with another TMPDIR than the shell that imported (or none): its launch
// replays all the same. What the folder keeps is judged through the descriptor held, which every
// use of it afterwards goes through. *match as MemberRefusal says.
std::string HoldDatabase(const std::string& path, const TemporaryFolder& temporary,
                         const MapIdentity& map, const QString& key, platform::HeldFolder* held,
                         MapIdentity::Match* match, MemberPlace* place);

// Why the open folder (named folder in the words) is not the user's database folder made for the
// member key of the map whose folder is map (empty: it is): "it was made for the map of another
// folder (...)". *match (when given) says how the map's identity agreed: Same lets the import
// write in the folder or remove it; Alike lets it be replayed only.
std::string MemberRefusal(int folder, const MapIdentity& map, const QString& key,
                          MapIdentity::Match* match = nullptr);

// Holds the member folder name of the open folder parent (following no link) in *held: why it
// cannot be (empty: it is held, or nothing is there, and *held holds nothing).
std::string HoldMember(int parent, const std::string& name, platform::HeldFolder* held);
// Why the folder name of the open folder parent could not be held (errno error), from what stands
// at the name now: "it is another user's folder (user 1001), not yours", "it is a symbolic link",
// "it is no folder", else the system's words.
std::string NotHeldWhy(int parent, const std::string& name, int error);

} // namespace replay
