// Where a call of the files layer acts: a name inside an open folder.
//
// The program's own paths are taken as they are: the folder is the current one (AT_FDCWD), the
// name the whole host path, and the system resolves it, links and all. A server's path has been
// resolved beneath its drive's folder through descriptors (beneath.h): the folder is a
// descriptor of the folder that holds the last part, the name that part alone, and no call
// follows a link there. Whatever is swapped on the disk afterwards, a call on such a place can
// only act on the name inside the folder it holds, never on a path looked up again.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace winfs::detail {

// An owned descriptor, closed with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// A duplicate of fd (close-on-exec), or an invalid one.
Fd Dup(int fd);

// A drive's folder, open, with what tells it apart: its device and inode, and the path it was
// opened by (the user's setting; DriveParts in beneath.h gives its real parts).
struct DriveFolder {
    Fd fd;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Place {
    // The folder of a server's path, when it is not the drive's folder itself; the program's own
    // paths have none (AT_FDCWD).
    Fd folder;
    std::string name; // the last part in folder ("." for the drive's folder itself), or the path
    bool confined = false;
    bool device = false;       // a port name mapped to its device node
    bool followLast = true;    // whether a link in the last part is followed (only own paths)
    bool mustBeFolder = false; // the path ended in a separator
    // The error every call on this place gets at once: a folder on the way is missing (ENOENT),
    // is a file (ENOTDIR) or cannot be searched; 0 when the folder that holds name exists.
    int broken = 0;
    // A server's path: its drive, and the parts given beneath the drive's folder ("." and ".."
    // already taken out), from which an entry of a listed folder is reached.
    std::shared_ptr<const DriveFolder> drive;
    std::vector<std::string> parts;

    int Dir() const {
        return folder.Valid() ? folder.Get() : drive != nullptr ? drive->fd.Get() : AT_FDCWD;
    }
    const char* Name() const { return name.c_str(); }
    // For fstatat, utimensat and the like, and for openat.
    int AtFlags() const { return followLast ? 0 : AT_SYMLINK_NOFOLLOW; }
    int OpenFlags() const { return followLast ? 0 : O_NOFOLLOW; }
};

} // namespace winfs::detail
