// Access lists (POSIX ACLs) put on a file as setfacl would, without it: the extended attribute
// "system.posix_acl_access" written from its entries, which the kernel checks and applies (the
// file's group bits become the mask).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One entry as setfacl spells it: {'u', 1001, 7} is "user:1001:rwx", {'g', kOwner, 5} is
// "group::r-x", {'m', 0, 7} is "mask::rwx", {'o', 0, 0} is "other::---".
struct AclEntry {
    char kind; // 'u', 'g', 'm', 'o'
    std::uint32_t id;
    unsigned rights;
};
inline constexpr std::uint32_t kOwner = 0xFFFFFFFFu;

// Puts the list on path (the entries of the owner, its group and everyone else must be there, and
// a mask with any named one, as the kernel asks). False, with errno, when the kernel refuses it
// (a file system without access lists: ENOTSUP).
bool SetAccessList(const std::string& path, const std::vector<AclEntry>& entries);

} // namespace testsupport
