// Which map a database folder was made for. The map lies in the working folder, which a copy
// (cp -r) or a clone brings along with every member it holds: a member names a folder, and proves
// nothing about whose database that is. So the import keeps, beside each database it makes
// (MAP.TXT), what tells the map's folder apart from every other: its file system and its inode,
// which a move (mv) keeps and a copy never shares, and the archive's member. A token kept in the
// map alone would be copied with it. A member is the map's only when the folder it names is the
// user's own and keeps exactly that: "imported before", the replay's launch and the removal of a
// recording's earlier database all ask it (MemberRefusal).
#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace replay {

inline constexpr char kBindingFile[] = "MAP.TXT";

// What tells a map's folder apart. The device number may change between two mounts of the same
// file system (a subvolume's is given out at mount time); its id (statfs) does not on most, so
// either serves, beside the inode.
struct MapIdentity {
    std::uint64_t device = 0;
    std::uint64_t fileSystem = 0;
    std::uint64_t inode = 0;

    bool Matches(const MapIdentity& other) const;
};

// The identity of the open folder; false with errno.
bool IdentityOf(int folder, MapIdentity* identity);

// Keeps in the database folder (open, named folder in the words) that it was made for key, the
// archive's member, in the map whose folder is map: written whole and synced. False with *why.
bool KeepBinding(int databaseFolder, const std::string& folder, const MapIdentity& map,
                 const QString& key, std::string* why);

// What the open database folder keeps: false when it keeps nothing that reads as a binding.
bool ReadBinding(int databaseFolder, MapIdentity* map, QString* key);

// Why the folder (as Qt names it) is not the user's database folder made for the member key of
// the map whose folder is map (empty: it is): "it was made for another map (...)". What is at its
// path is checked through descriptors, following no link.
std::string MemberRefusal(const QString& folder, const MapIdentity& map, const QString& key);

} // namespace replay
