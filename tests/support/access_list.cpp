/*
 * Builds the binary value of the "system.posix_acl_access" extended attribute from the caller's
 * entries and writes it with setxattr. Each entry is first mapped to a kernel tag. Named user and
 * group entries keep their id, and every other entry gets ACL_UNDEFINED_ID. The entries are then
 * sorted by tag and id. The value is a header carrying the version, followed by one fixed-size
 * record per entry.
 */
#include "support/access_list.h"

#include <algorithm>
#include <cstring>

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

namespace testsupport {

bool SetAccessList(const std::string& path, const std::vector<AclEntry>& entries) {
    struct Raw {
        std::uint16_t tag;
        std::uint16_t rights;
        std::uint32_t id;
    };
    std::vector<Raw> raw;
    for (const AclEntry& e : entries) {
        // Only kOwner as the id selects the owner's entry: {'u', kOwner, 6} becomes ACL_USER_OBJ,
        // while {'u', 1001, 6} becomes ACL_USER; a kind other than 'u', 'g' or 'm' falls through
        // to ACL_OTHER.
        const bool owner = e.id == kOwner;
        const std::uint16_t tag = e.kind == 'u'   ? (owner ? ACL_USER_OBJ : ACL_USER)
                                  : e.kind == 'g' ? (owner ? ACL_GROUP_OBJ : ACL_GROUP)
                                  : e.kind == 'm' ? ACL_MASK
                                                  : ACL_OTHER;
        const bool named = tag == ACL_USER || tag == ACL_GROUP;
        raw.push_back({tag, static_cast<std::uint16_t>(e.rights),
                       named ? e.id : static_cast<std::uint32_t>(ACL_UNDEFINED_ID)});
    }
    // The kernel takes the entries in the order of their tags, then of their ids.
    std::sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    // Little-endian, as on every machine these tests run on (x86-64).
    std::string bytes(sizeof(posix_acl_xattr_header), '\0');
    const std::uint32_t version = POSIX_ACL_XATTR_VERSION;
    // The version goes into the first four bytes of the header; any other header bytes stay the
    // zeros the string was filled with.
    std::memcpy(bytes.data(), &version, sizeof version);
    for (const Raw& r : raw) {
        posix_acl_xattr_entry entry{r.tag, r.rights, r.id};
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

} // namespace testsupport
