#include "platform/socket_folder.h"

#include "platform/safe_folder.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace platform {

namespace {

const FolderRules kSocketRules = {
    "; every folder on the socket's path must be a folder of the user or root, not a link, that "
    "nobody else can write to (unless it has the sticky bit, as /tmp has)",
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

int OpenSocketFolder(const std::string& folder, std::string* why, bool* refused) {
    return OpenSafeFolder(folder, kSocketRules, why, refused);
}

} // namespace platform
