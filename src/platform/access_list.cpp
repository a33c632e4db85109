#include "platform/access_list.h"

#include <cerrno>
#include <cstring>

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

const char kAttribute[] = "system.posix_acl_access";

// A list longer than this names thousands of users: none is made so.
constexpr std::size_t kMaxBytes = 64 * 1024;

// The attribute of the file open as fd into *bytes: -1 with errno, else its size. An O_PATH
// descriptor answers no attribute call of its own; its link in /proc leads the kernel to the
// very file (no name is looked up again). Without /proc, the folder is opened from the
// descriptor for reading.
ssize_t Attribute(int fd, std::string* bytes) {
    bytes->assign(kMaxBytes, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t got = ::getxattr(link.c_str(), kAttribute, bytes->data(), bytes->size());
    if (got < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        const int opened = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        got = opened < 0 ? -1 : ::fgetxattr(opened, kAttribute, bytes->data(), bytes->size());
        const int error = errno;
        if (opened >= 0) ::close(opened);
        errno = error;
    }
    return got;
}

} // namespace

bool ParseAccessList(const std::string& bytes, std::vector<AccessEntry>* entries) {
    entries->clear();
    const std::size_t header = sizeof(posix_acl_xattr_header);
    const std::size_t entry = sizeof(posix_acl_xattr_entry);
    if (bytes.size() < header || (bytes.size() - header) % entry != 0) return false;
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data(), sizeof version);
    if (le32toh(version) != POSIX_ACL_XATTR_VERSION) return false;
    for (std::size_t at = header; at < bytes.size(); at += entry) {
        posix_acl_xattr_entry raw{};
        std::memcpy(&raw, bytes.data() + at, entry);
        entries->push_back({le16toh(raw.e_tag), le16toh(raw.e_perm), le32toh(raw.e_id)});
    }
    return true;
}

bool ReadAccessList(int fd, std::vector<AccessEntry>* entries) {
    entries->clear();
    std::string bytes;
    const ssize_t got = Attribute(fd, &bytes);
    if (got < 0) {
        // No list, or a file system that keeps none: the mode says it all.
        return errno == ENODATA || errno == ENOTSUP;
    }
    bytes.resize(static_cast<std::size_t>(got));
    if (ParseAccessList(bytes, entries)) return true;
    errno = EINVAL;
    return false;
}

AccessGrant GrantOf(const std::vector<AccessEntry>& entries, unsigned rights, std::uint32_t uid) {
    unsigned mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    for (const AccessEntry& entry : entries)
        if (entry.tag == ACL_MASK) mask = entry.rights;
    AccessGrant grant;
    for (const AccessEntry& entry : entries) {
        const unsigned granted = entry.rights & mask & rights;
        if (entry.tag == ACL_GROUP_OBJ) {
            grant.owningGroup = static_cast<int>(entry.rights & mask);
        } else if (granted != 0 && grant.named.empty()) {
            if (entry.tag == ACL_USER && entry.id != uid && entry.id != 0)
                grant.named = "user " + std::to_string(entry.id);
            else if (entry.tag == ACL_GROUP)
                grant.named = "group " + std::to_string(entry.id);
        }
    }
    return grant;
}

} // namespace platform
