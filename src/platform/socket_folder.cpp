#include "platform/socket_folder.h"

#include "platform/safe_folder.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const FolderRules kSocketRules = {
    "; every folder on the socket's path must be a folder of the user or root that nobody else "
    "can write to (unless it has the sticky bit, as /tmp has), and a link on it the user's or "
    "root's, whose target is checked the same way",
    "; the socket needs a folder that only its user can enter (0700)",
    " (only the socket's own folder is made)",
    ": no socket can be made in it",
};

} // namespace

std::string AbsoluteSocketPath(const std::string& path, std::string* why) {
    if (!path.empty() && path.front() == '/') return path;
    const std::unique_ptr<char, void (*)(void*)> here(::getcwd(nullptr, 0), &std::free);
    if (!here) {
        *why = "the working folder cannot be named: " + SystemErrorMessage(errno);
        return {};
    }
    const std::string folder = here.get();
    return folder == "/" ? "/" + path : folder + "/" + path;
}

int OpenSocketFolder(const std::string& folder, std::string* why, bool* refused,
                     std::string* made) {
    FolderMade making;
    FolderRules rules = kSocketRules;
    rules.made = &making;
    const int fd = OpenSafeFolder(folder, rules, why, refused);
    if (made != nullptr) *made = fd >= 0 ? making.name : std::string();
    // A folder that cannot be made where the path says is the path's fault, as a missing one
    // higher up is; a system short of room or descriptors now is not.
    const int error = making.error;
    if (fd < 0 && error != 0)
        *refused = error != ENOSPC && error != EDQUOT && error != ENOMEM && error != EMFILE &&
                   error != ENFILE && error != EINTR && error != EIO;
    return fd;
}

void RemoveMadeFolder(int folder, const std::string& name) {
    const int parent = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    struct stat made {};
    struct stat named {};
    // Not a folder that replaced it, nor one that it was moved to.
    if (::fstat(folder, &made) == 0 &&
        ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == made.st_dev && named.st_ino == made.st_ino)
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    ::close(parent);
}

} // namespace platform
