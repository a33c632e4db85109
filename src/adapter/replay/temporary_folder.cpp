#include "adapter/replay/temporary_folder.h"

#include "platform/safe_folder.h"
#include "platform/system_error.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

const platform::FolderRules kRules = {
    "; every folder on the way to the replay's databases, and the temporary folder that holds "
    "them, must be a folder of the user or root that nobody else can write to (unless it has the "
    "sticky bit, as /tmp has, or its group holds the user alone), reached through no link that "
    "another user can change: whoever may rename a name there may put another folder in a "
    "database's place",
    "",
    "",
    "",
    // Nothing is made: a temporary folder is the system's or the user's.
    0,
    false,
    nullptr,
    // Shared by nature: /tmp itself passes.
    true,
};

} // namespace

TemporaryFolder::~TemporaryFolder() { Close(); }

void TemporaryFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TemporaryFolder::Open(const std::string& folder) {
    Close();
    path_ = folder;
    why_.clear();
    missing_ = false;
    bool refused = false;
    const int walked = platform::OpenSafeFolder(folder, kRules, &why_, &refused);
    if (walked < 0) {
        // Only whether something is there at all: nothing is done by the name.
        struct stat st {};
        missing_ = ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
        return false;
    }
    // Read where it may be (a sync of the folder needs that), else held as the place it is.
    fd_ = ::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        ::close(walked);
    else
        fd_ = walked;
    return true;
}

} // namespace replay
