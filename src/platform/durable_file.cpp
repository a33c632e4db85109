/*
 * Writes a file so that it is either whole or absent. ReplaceFileIn removes a leftover temporary,
 * creates a fresh one, writes it, sets its mode, syncs and closes it, renames it over the name,
 * and then syncs the folder. ReplaceFile and SyncFolder open the folder, hand its descriptor to
 * their In forms, and close it afterwards.
 */
#include "platform/durable_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Builds text such as "syncing /d/f.new failed: No space left on device" from the step, the path
// and strerror.
std::string Failed(const char* step, const std::string& path, int error) {
    return std::string(step) + " " + path + " failed: " + std::strerror(error);
}

} // namespace

// Retries an interrupted write and continues a short one from done. A write that takes nothing is
// reported as EIO, so the loop cannot spin and the caller still gets an errno.
bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::string& folder, std::string* why) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = Failed("opening the folder", folder, errno);
        return false;
    }
    const bool synced = SyncFolderIn(fd, folder, why);
    ::close(fd);
    return synced;
}

bool SyncFolderIn(int dir, const std::string& folder, std::string* why) {
    if (::fsync(dir) == 0) return true;
    *why = Failed("syncing the folder", folder, errno);
    return false;
}

Replaced ReplaceFile(const std::string& folder, const std::string& name, std::string_view bytes,
                     std::string* why, unsigned mode) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *why = Failed("creating", folder + "/" + name + ".new", errno);
        return Replaced::No;
    }
    const Replaced replaced = ReplaceFileIn(dir, folder, name, bytes, why, mode);
    ::close(dir);
    return replaced;
}

Replaced ReplaceFileIn(int dir, const std::string& folder, const std::string& name,
                       std::string_view bytes, std::string* why, unsigned mode) {
    const std::string temporary = name + ".new";
    const std::string shown = folder + "/" + temporary;
    // What an earlier write that was ended left there.
    if (::unlinkat(dir, temporary.c_str(), 0) != 0 && errno != ENOENT) {
        *why = Failed("removing", shown, errno);
        return Replaced::No;
    }
    // O_EXCL with O_NOFOLLOW accepts only a newly made file, never a link put in its place. Mode
    // 0600 keeps the file private until fchmod sets the requested mode.
    const int fd = ::openat(dir, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        *why = Failed("creating", shown, errno);
        return Replaced::No;
    }
    const char* step = "writing";
    bool done = WriteAll(fd, bytes);
    // The umask took bits away, or a setgid folder's group came with the file: the mode is set.
    if (done) {
        step = "setting the permissions of";
        done = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    }
    // The sync is what reports a write that the disk could not take after all.
    if (done) {
        step = "syncing";
        done = ::fsync(fd) == 0;
    }
    // errno is saved before close, so a failed write, chmod or sync reports its own cause. A
    // failing close replaces that cause only when every earlier step succeeded.
    int error = errno;
    if (::close(fd) != 0 && done) {
        step = "closing";
        done = false;
        error = errno;
    }
    if (done) {
        step = "renaming";
        done = ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
        error = errno;
    }
    // The earlier file is untouched until the rename, so removing the temporary leaves things as
    // they were.
    if (!done) {
        *why = Failed(step, shown, error);
        ::unlinkat(dir, temporary.c_str(), 0);
        return Replaced::No;
    }
    // The rename has already happened, so a failed folder sync yields Unsynced rather than No.
    return SyncFolderIn(dir, folder, why) ? Replaced::Yes : Replaced::Unsynced;
}

} // namespace platform
