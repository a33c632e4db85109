#include "adapter/replay/temporary_folder.h"

#include "platform/safe_folder.h"
#include "platform/system_error.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <utility>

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

// Where TMPDIR is unset or empty.
const char kSystemTemporary[] = "/tmp";

} // namespace

TemporaryFolder::~TemporaryFolder() { Close(); }

void TemporaryFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TemporaryFolder::OpenNamed(bool writing) {
    const std::string text = qgetenv("TMPDIR").toStdString();
    std::string folder = text.empty() ? kSystemTemporary : text;
    if (folder[0] != '/') {
        // The working folder as the kernel holds it: the walk judges its own way too.
        char working[PATH_MAX];
        const char* found = ::getcwd(working, sizeof working);
        if (found == nullptr || working[0] != '/') {
            // Gone, or outside this process's root ("(unreachable)/...").
            const int error = found == nullptr ? errno : ENOENT;
            Close();
            path_ = folder;
            named_ = folder + " (TMPDIR)";
            why_ = "it is a relative path, and the working folder it is taken in cannot be "
                   "found: " +
                   platform::SystemErrorMessage(error);
            missing_ = false;
            return false;
        }
        const std::string base = working;
        folder = (base == "/" ? "" : base) + "/" + folder;
    }
    bool opened = Open(folder);
    named_ = folder + (text.empty()      ? " (TMPDIR is not set)"
                       : text == folder ? " (TMPDIR)"
                                        : " (TMPDIR=" + text + ")");
    if (opened && writing) {
        why_ = ImportRefusal();
        if (!why_.empty()) {
            Close();
            opened = false;
        }
    }
    return opened;
}

std::string TemporaryFolder::ImportRefusal() const {
    // Refused now rather than once the archive is extracted, for every use an import makes of the
    // folder: it makes its folders there (write), and syncs each into it, which takes the folder
    // opened for reading (read). The kernel knows root and access lists; one that cannot answer
    // about a descriptor (before Linux 5.8) leaves it to the use.
    struct stat st {};
    ::fstat(fd_, &st);
    for (const auto& [mode, verb] : {std::pair<int, const char*>{W_OK, "written to"},
                                     std::pair<int, const char*>{R_OK, "read"}}) {
        if (::faccessat(fd_, "", mode, AT_EMPTY_PATH | AT_EACCESS) == 0) continue;
        const int denied = errno;
        if (denied == EROFS) return "the folder " + path_ + " is on a read-only file system";
        if (denied == EACCES || denied == EPERM)
            return "the folder " + path_ + " cannot be " + verb + " by its user (mode " +
                   platform::ModeText(st.st_mode) + ")";
    }
    // Every path of a database stays one that the system takes whole (PATH_MAX counts its
    // ending NUL): SQLite without /proc, the next import that settles what an ended one left,
    // and the user's own tools name the files by it.
    const std::size_t longest = path_.size() + kDatabaseNamesRoom;
    if (longest >= PATH_MAX)
        return "the folder " + path_ + " has a path of " + std::to_string(path_.size()) +
               " bytes: the paths of a database in it would have up to " +
               std::to_string(longest) +
               " (.../orxrply<milliseconds>-<10 letters>/EXECUTIONSINFO.TXT.new), more than the " +
               std::to_string(PATH_MAX - 1) + " a path may have (PATH_MAX)";
    return {};
}

bool TemporaryFolder::Open(const std::string& folder) {
    Close();
    path_ = named_ = folder;
    why_.clear();
    missing_ = false;
    bool refused = false;
    std::string reached;
    const int walked = platform::OpenSafeFolder(folder, kRules, &why_, &refused, &reached);
    if (walked < 0) {
        // Only whether something is there at all: nothing is done by the name.
        struct stat st {};
        missing_ = ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
        return false;
    }
    path_ = reached;
    // Read where it may be (a sync of the folder needs that), else held as the place it is.
    fd_ = ::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        ::close(walked);
    else
        fd_ = walked;
    return true;
}

} // namespace replay
