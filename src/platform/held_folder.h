// A folder held through its descriptor, in a folder that someone else may write to (a team folder
// under umask 002, a drop folder another user owns, a shared temporary folder).
//
// There a name is no identity: a watcher renames a folder away the moment it appears and puts a
// link, a folder of its own or another folder of the user's in its place, and whatever reopens the
// name later acts on that. So a folder is made and opened at once, checked to be the one made, and
// from then on everything in it goes through its descriptor (openat, mkdirat, unlinkat: never a
// path, never a link); its name in the parent is renamed or removed through the parent's
// descriptor, and only while the name still leads to the folder held (device and inode). When it
// does not, the name and what it leads to are left alone: the folder's content, which this
// process made, is still removed through the descriptor.
//
// What tells the folder made from one put in its place between the making and the opening: it is
// made without the owner's right to write (0500) and nothing for anyone else, and opened empty. A
// folder of the user's, which anyone who can write beside it could move there, is never so; the
// mode is then set (0700, whatever the umask) through the descriptor.
#pragma once

#include <string>

#include <sys/types.h>

namespace platform {

class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;

    // Makes name in the open folder parent (0700 once held) and holds it. False with errno:
    // EEXIST when the name is taken (another name may be tried); ESTALE when the name no longer
    // leads to the folder made (looked at right after the making and again after the failure,
    // by device and inode): it was moved away, and nothing or something else put there, and the
    // empty folder made stays wherever it was moved; or the system's cause, of the making or of
    // what follows it (the open, its checks, the mode: EIO, EMFILE, ENOMEM ...). After a making
    // that succeeded and a failure of what follows, *stays (when given) says that the folder made
    // stands at its name still, empty and unheld.
    bool Make(int parent, const std::string& name, bool* stays = nullptr);
    // Holds the folder name of the open folder parent: a folder of this user's, no link; when
    // closed, one that nobody else may enter. False with errno: ENOENT (nothing there), ELOOP or
    // ENOTDIR (a link or no folder), EPERM (another user's), EACCES (open to others).
    bool Open(int parent, const std::string& name, bool closed);
    // The same for a path: its parent opened by the path (the user's own words for it).
    bool Open(const std::string& path, bool closed);

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int parent() const { return parent_; }
    const std::string& name() const { return name_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    // Whether name in the parent leads to this very folder now (not followed).
    bool Names(const std::string& name) const;
    bool Named() const { return Names(name_); }

    // Renames it in the parent, never replacing an entry there, only while its name leads to it.
    // False with errno: ESTALE when its name leads elsewhere (or the new name did at once after
    // the rename: what another put there is not renamed again), EEXIST when to is taken.
    bool Rename(const std::string& to);
    // Removes what the folder holds, kept last (when given), then its name while that still leads
    // to it. False with errno: ESTALE when the name leads elsewhere (the folder was emptied all
    // the same, and stays under whatever name it has now), or the cause of what stays.
    bool Remove(const char* kept = nullptr);

    // Where the folder is now, as the kernel names it (for words; never acted on); its path when
    // held otherwise.
    std::string Where() const;

    void Close();

private:
    bool Hold(int parent, const std::string& name, int fd);

    int parent_ = -1;
    int fd_ = -1;
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The entry of the open folder whose name equals name, or else equals it without regard to ASCII
// case (the first in byte order), when it is a regular file (not followed); empty when there is
// none.
std::string FindFileAt(int folder, const std::string& name);

// The regular file name of the open folder, opened for reading without following a link (a pipe
// or device there answers at once): a descriptor, or -1 with errno (EINVAL: no regular file).
int OpenFileAt(int folder, const std::string& name);

} // namespace platform
