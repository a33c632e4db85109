// A file's access list (a POSIX ACL, kept by the kernel in the extended attribute
// "system.posix_acl_access"): who besides its owner, its group and everyone else may do what.
//
// Where a file has one, the group bits of its mode are the list's mask, which bounds every named
// user's and group's rights, not the owning group's: a 0700 folder given "user:1001:rwx" shows
// 0770, and user 1001 may write in it whatever its group is. So a folder is private only when
// neither its mode nor its list lets anyone else in. The attribute is read as the kernel keeps it
// (a version, then entries of tag, rights and id: linux/posix_acl_xattr.h); no library is needed
// for a list that is only read. A folder's default list is not read: the folders the program
// makes in such a folder get their mode explicitly, with no group bits (0700), which masks every
// entry the default list hands down, so that nobody else reaches what is made inside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One entry: its tag (ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_GROUP, ACL_MASK, ACL_OTHER), its
// rights (ACL_READ | ACL_WRITE | ACL_EXECUTE) and, for a named user or group, its id.
struct AccessEntry {
    std::uint16_t tag = 0;
    std::uint16_t rights = 0;
    std::uint32_t id = 0;
};

// The entries of the list in bytes as the attribute holds it; false when they are no list of the
// kernel's form (another version, a size that is no whole number of entries).
bool ParseAccessList(const std::string& bytes, std::vector<AccessEntry>* entries);

// The access list of the file open as fd (one opened O_PATH will do): true, and no entry, when it
// has none (or its file system keeps none); false, with errno, when it cannot be read.
bool ReadAccessList(int fd, std::vector<AccessEntry>* entries);

// What the list lets others do, the mask applied.
struct AccessGrant {
    // Rights of the owning group's entry (-1: the list has none, its mode's group bits count).
    int owningGroup = -1;
    // The first named user (not uid, nor root) or named group that has any of rights: "user
    // 1001", "group 100"; empty when none has.
    std::string named;
};

// What entries grant, of rights (ACL_WRITE, or all three), to anyone but uid and root.
AccessGrant GrantOf(const std::vector<AccessEntry>& entries, unsigned rights, std::uint32_t uid);

} // namespace platform
