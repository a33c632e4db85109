// Folders, deletes, renames, copies, times, free space, the current folder and temporary names.
#include "platform/files_internal.h"
#include "platform/folder_removal.h"
#include "platform/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace winfs {

using namespace detail;

namespace {

// Returns the text after the last '/', or the whole path when it has none. For example,
// "a/b/c.txt" gives "c.txt", and "a/" gives "".
std::string NameOf(const std::string& path) {
    const std::string::size_type cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The place of the same folder under another name (a rename's destination).
Place Renamed(const Place& place, const std::string& name) {
    Place out;
    out.folder = place.folder.Valid() ? Dup(place.folder.Get()) : Fd();
    out.drive = place.drive;
    const std::string::size_type cut = place.name.find_last_of('/');
    // A confined place keeps only the new last part beside its folder. Otherwise the old name's
    // folder prefix is kept: "dir/old.txt" with "New.txt" gives "dir/New.txt".
    out.name = place.confined || cut == std::string::npos ? name
                                                          : place.name.substr(0, cut + 1) + name;
    out.confined = place.confined;
    out.followLast = place.followLast;
    return out;
}

// The drive's folder itself: its name is not the server's to remove or to rename.
bool IsDriveFolder(const Place& place) {
    return place.confined && place.name == ".";
}

// Whether the folder at the place holds anything besides "." and "..".
bool HasEntries(const Place& place) {
    const int fd = OpenAt(place, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        // On success closedir also closes fd. When fdopendir fails, fd is still open and must be
        // closed here.
        if (fd >= 0) ::close(fd);
        return false;
    }
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A folder that cannot be opened counts as having no entries.
        any = any || (name != "." && name != "..");
    }
    ::closedir(dir);
    return any;
}

// Closes the copy's handles and leaves no half-written target behind.
bool AbandonCopy(Handle in, Handle out, const Place& target) {
    // The failure codes are captured before the closes and the unlink, which may change errno, so
    // the caller sees the failure that stopped the copy.
    const std::uint32_t code = LastError();
    const int runtime = LastRuntimeError();
    CloseHandle(in);
    CloseHandle(out);
    ::unlinkat(target.Dir(), target.Name(), 0);
    return Fail(code, runtime);
}

bool CopyPlace(const Place& from, const Place& to, bool failIfExists) {
    if (from.device || to.device) return Fail(kErrorAccessDenied, EACCES);
    OpenRequest reading;
    reading.access = kGenericRead;
    reading.share = kShareRead;
    const Handle in = OpenRegistered(from, reading);
    if (in == kInvalidHandle) return false;
    FileStatus source;
    StatusOf(in, source);
    struct stat existing;
    // This catches a second name for the same file by comparing device and inode. When the target
    // does not exist, StatusAt fails and the copy goes on.
    if (StatusAt(to, existing) && existing.st_dev == source.st.st_dev &&
        existing.st_ino == source.st.st_ino) {
        // Copying a file onto itself would empty it before reading it.
        CloseHandle(in);
        return Fail(kErrorSharingViolation, EBUSY);
    }
    OpenRequest writing;
    writing.access = kGenericWrite;
    writing.disposition = kCreateAlways;
    // With failIfExists the create is exclusive, so an existing target makes the open fail instead
    // of being truncated.
    writing.exclusiveCreate = failIfExists;
    writing.createMode = 0600; // the source's bits follow once the data is there
    const Handle out = OpenRegistered(to, writing);
    if (out == kInvalidHandle) {
        const std::uint32_t code = LastError();
        const int runtime = LastRuntimeError();
        CloseHandle(in);
        return Fail(code, runtime);
    }
    // The loop reads 64 KiB at a time until a read returns 0 bytes at end of file. Any failed read
    // or write removes the partly written target.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        std::uint32_t got = 0;
        std::uint32_t put = 0;
        if (!ReadFile(in, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got))
            return AbandonCopy(in, out, to);
        if (got == 0) break;
        if (!WriteFile(out, buffer.data(), got, &put)) return AbandonCopy(in, out, to);
    }
    // Access time becomes now because UTIME_NOW ignores tv_sec. Modification time is the source's.
    const struct timespec times[2] = {{0, UTIME_NOW}, source.st.st_mtim};
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits without the file-type
    // bits. FailAt records the error so that AbandonCopy, which reports LastError(), passes it on.
    if (::fchmod(out, source.st.st_mode & 07777) != 0 || ::futimens(out, times) != 0) {
        FailAt(errno, to, ErrorContext::Generic);
        return AbandonCopy(in, out, to);
    }
    CloseHandle(in);
    // The result is the close of the written file, so a failure at that close fails the copy.
    return CloseHandle(out);
}

} // namespace

bool MakeDirectory(const char* path) {
    Place place;
    if (!Translate(path, place)) return false;
    // broken holds an errno that Translate found for this path, and it is reported before anything
    // is touched.
    if (place.broken != 0) return FailAt(place.broken, place, ErrorContext::Generic);
    if (::mkdirat(place.Dir(), place.Name(), 0777) != 0)
        return FailAt(errno, place, ErrorContext::Generic);
    return true;
}

namespace {

// Empties the open folder (its entries in name order), subfolders first emptied the same way.
// False with errno at the first entry that stays; EBUSY for a file open in this process.
bool EmptyTree(int folder) {
    std::vector<std::string> names;
    if (!platform::FolderNames(folder, &names)) return false;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st;
        // An entry that has gone since the listing is skipped.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // OpenFolderAt uses O_NOFOLLOW, so a link put in a folder's place fails to open
            // instead of being followed. Each level keeps its descriptor open while the level
            // below is emptied.
            const Fd below(platform::OpenFolderAt(folder, name));
            if (!below.Valid() || !EmptyTree(below.Get())) return false;
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return false;
            continue;
        }
        // Only regular files open in this process stop the walk. Links, fifos and other kinds are
        // unlinked regardless.
        if (S_ISREG(st.st_mode) && IsOpenHere(st)) {
            errno = EBUSY;
            return false;
        }
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    }
    return true;
}

} // namespace

bool RemoveTree(const char* path) {
    Place place;
    // With LastPart::Itself a final link is not followed.
    if (!Translate(path, place, LastPart::Itself)) return false;
    if (IsDriveFolder(place)) return Fail(kErrorAccessDenied, EBUSY);
    if (place.broken != 0) return FailAt(place.broken, place, ErrorContext::DirectoryTarget);
    // The device and inode captured in held identify the folder that gets emptied.
    const Fd folder(platform::OpenFolderAt(place.Dir(), place.Name()));
    struct stat held;
    if (!folder.Valid() || ::fstat(folder.Get(), &held) != 0)
        return FailAt(errno == ELOOP ? ENOTDIR : errno, place, ErrorContext::DirectoryTarget);
    if (!EmptyTree(folder.Get()))
        return errno == EBUSY ? Fail(kErrorSharingViolation, EBUSY)
                              : FailAt(errno, place, ErrorContext::Generic);
    // Only while its name still leads to the folder emptied.
    struct stat named;
    // If another entry took the name after the emptying, this reports not found instead of
    // removing it.
    if (::fstatat(place.Dir(), place.Name(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return FailAt(ENOENT, place, ErrorContext::DirectoryTarget);
    // An EEXIST here means entries arrived since the emptying, and it is reported as not empty.
    if (::unlinkat(place.Dir(), place.Name(), AT_REMOVEDIR) != 0)
        return FailAt(errno == EEXIST ? ENOTEMPTY : errno, place, ErrorContext::DirectoryTarget);
    return true;
}

bool RemoveDirectory(const char* path) {
    Place place;
    if (!Translate(path, place, LastPart::Itself)) return false;
    // The drive's folder stays, or the drive would be gone: with entries it answers as any
    // folder that is not empty, else access is denied.
    if (IsDriveFolder(place))
        return HasEntries(place) ? Fail(kErrorDirNotEmpty, ENOTEMPTY)
                                 : Fail(kErrorAccessDenied, EBUSY);
    if (place.broken != 0) return FailAt(place.broken, place, ErrorContext::DirectoryTarget);
    if (::unlinkat(place.Dir(), place.Name(), AT_REMOVEDIR) != 0) {
        // Some file systems say EEXIST for a folder that is not empty.
        const int error = errno == EEXIST ? ENOTEMPTY : errno;
        return FailAt(error, place, ErrorContext::DirectoryTarget);
    }
    return true;
}

bool DeleteFile(const char* path) {
    Place place;
    if (!Translate(path, place, LastPart::Itself)) return false;
    struct stat st;
    if (!StatusAt(place, st)) return FailAt(errno, place, ErrorContext::Generic);
    // Folders are refused, and a final link is deleted itself because of LastPart::Itself.
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied, EISDIR);
    if (IsOpenHere(st)) return Fail(kErrorSharingViolation, EBUSY);
    if (::unlinkat(place.Dir(), place.Name(), 0) != 0)
        return FailAt(errno, place, ErrorContext::Generic);
    return true;
}

bool MoveFile(const char* from, const char* to) {
    Place source;
    Place target;
    // A rename moves a link itself, wherever it leads.
    if (!Translate(from, source, LastPart::Itself) || !Translate(to, target, LastPart::Itself))
        return false;
    // The drive's folder cannot move into itself, and another cannot replace it.
    if (IsDriveFolder(source)) return Fail(kErrorInvalidParameter, EINVAL);
    if (IsDriveFolder(target)) return Fail(kErrorAlreadyExists, EEXIST);
    struct stat st;
    if (!StatusAt(source, st)) return FailAt(errno, source, ErrorContext::Generic);
    if (IsOpenHere(st)) return Fail(kErrorSharingViolation, EBUSY);
    // The target's translation error is checked only after the source's, so source errors are
    // reported first.
    if (target.broken != 0) return FailAt(target.broken, target, ErrorContext::Generic);

    // The look-up without regard to case finds the source itself under a target that differs
    // from it in case only: that is a change of the name's case, which Windows allows.
    Place destination = Renamed(target, NameOf(target.name));
    struct stat other;
    // When the destination is the source's own device and inode, the call may be a change of case
    // only.
    if (::fstatat(destination.Dir(), destination.Name(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
        other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
        std::string given = to;
        for (char& c : given)
            if (c == '\\') c = '/';
        // For example, a move from "a.txt" to "A.TXT" whose look-up yields "a.txt" renames to
        // "A.TXT". Identical spelling is an existing target.
        if (NameOf(given) == NameOf(destination.name)) return Fail(kErrorAlreadyExists, EEXIST);
        destination = Renamed(target, NameOf(given));
    }

    struct stat own;
    if ((source.mustBeFolder || target.mustBeFolder) &&
        ::fstatat(source.Dir(), source.Name(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(own.st_mode)) {
        // Names that end in a separator move a folder only; an existing target comes first.
        if (::fstatat(destination.Dir(), destination.Name(), &other, AT_SYMLINK_NOFOLLOW) == 0)
            return Fail(kErrorAlreadyExists, EEXIST);
        return FailAt(ENOTDIR, destination, ErrorContext::Generic);
    }
    // RENAME_NOREPLACE makes an existing destination fail with EEXIST instead of being replaced.
    if (::renameat2(source.Dir(), source.Name(), destination.Dir(), destination.Name(),
                    RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    // EINVAL or ENOSYS from renameat2 means the no-replace rename is unsupported here.
    if (error == EINVAL || error == ENOSYS) {
        // A file system without no-replace renames: look first (the gap is this process's).
        if (::fstatat(destination.Dir(), destination.Name(), &other, AT_SYMLINK_NOFOLLOW) == 0)
            return Fail(kErrorAlreadyExists, EEXIST);
        if (::renameat(source.Dir(), source.Name(), destination.Dir(), destination.Name()) == 0)
            return true;
        error = errno;
    }
    // EXDEV means different file systems, so a file is copied and then unlinked. Folders are not
    // moved this way.
    if (error == EXDEV && !S_ISDIR(st.st_mode)) {
        // The copy reads what the program's own link leads to; a server's place is no link.
        Place readable = Renamed(source, NameOf(source.name));
        readable.followLast = !source.confined;
        // failIfExists is true, which keeps the no-replace rule of the rename.
        if (!CopyPlace(readable, destination, true)) return false;
        // The source is unlinked only after a full copy, and if the unlink fails the copy stays at
        // the destination.
        if (::unlinkat(source.Dir(), source.Name(), 0) != 0)
            return FailAt(errno, source, ErrorContext::Generic);
        return true;
    }
    return FailAt(error, destination, ErrorContext::Generic);
}

bool CopyFile(const char* from, const char* to, bool failIfExists) {
    Place source;
    Place target;
    if (!Translate(from, source) || !Translate(to, target)) return false;
    return CopyPlace(source, target, failIfExists);
}

bool SetFileTimes(const char* path, std::int64_t seconds) {
    Place place;
    if (!Translate(path, place)) return false;
    // Access and modification times are both set to the same whole second.
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    if (!place.confined) {
        // An unconfined place is changed by name, and flags 0 follow a final link.
        if (::utimensat(AT_FDCWD, place.Name(), times, 0) != 0)
            return FailAt(errno, place, ErrorContext::Generic);
        return true;
    }
    struct stat st;
    const Fd fd = OpenToChange(place, st);
    if (!fd.Valid()) return false;
    // The /proc/self/fd path reaches the very file that OpenToChange opened and checked, not
    // whatever the name leads to now.
    if (::utimensat(AT_FDCWD, ThroughDescriptor(fd.Get()).c_str(), times, 0) != 0)
        return FailAt(errno, place, ErrorContext::Generic);
    return true;
}

bool Stat(const char* path, StatData* data) {
    Place place;
    if (!Translate(path, place)) return false;
    struct stat st;
    if (!StatusAt(place, st)) return FailAt(errno, place, ErrorContext::Generic);
    // On a confined place that is not a device, a regular file with more than one link owned by
    // another user is refused.
    if (IsForeignLink(place, st)) return Fail(kErrorAccessDenied, EACCES);
    // The fields are filled in order with modification seconds, size and access seconds. data may
    // be null to test existence only.
    if (data != nullptr) *data = StatData{st.st_mtim.tv_sec, st.st_size, st.st_atim.tv_sec};
    return true;
}

bool GetDiskFreeSpace(const char* path, DiskSpace* space) {
    Place place;
    if (!Translate(path == nullptr ? "" : path, place)) return false;
    // An empty name means the folder the place starts from.
    if (place.name.empty()) place.name = ".";
    const Fd fd(OpenAt(place, O_PATH | O_CLOEXEC));
    struct statvfs vfs;
    if (!fd.Valid() || ::fstatvfs(fd.Get(), &vfs) != 0)
        return FailAt(errno, place, ErrorContext::Generic);
    // f_bavail counts the blocks free to unprivileged users and f_frsize is their size.
    if (space != nullptr) *space = DiskSpace{1, vfs.f_frsize, vfs.f_bavail, vfs.f_blocks};
    return true;
}

bool GetCurrentDirectory(std::string* path) {
    // With a null buffer and size 0, getcwd allocates the string, which is freed after the copy.
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) return FailErrno(errno, "", ErrorContext::Generic);
    if (path != nullptr) *path = current;
    std::free(current);
    return true;
}

bool SetCurrentDirectory(const char* path) {
    Place place;
    if (!Translate(path, place)) return false;
    // O_DIRECTORY makes a path that is not a folder fail before fchdir.
    const Fd fd(OpenAt(place, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() || ::fchdir(fd.Get()) != 0)
        return FailAt(errno, place, ErrorContext::DirectoryTarget);
    return true;
}

std::uint32_t GetTempPath(std::string* path) {
    std::string folder = platform::Setting("TMPDIR").value_or("/tmp");
    // The result always ends in '/', and the return value is its length: "/tmp" gives "/tmp/" and
    // 5.
    if (folder.back() != '/') folder += '/';
    if (path != nullptr) *path = folder;
    return static_cast<std::uint32_t>(folder.size());
}

std::uint32_t GetTempFileName(const char* folder, const char* prefix, std::uint32_t unique,
                              std::string* path) {
    Place place;
    if (!Translate(folder, place)) return 0;
    const Fd inside(OpenAt(place, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!inside.Valid()) {
        Fail(kErrorDirectory, ENOTDIR);
        return 0;
    }
    // The name goes back in the form the caller gave the folder in.
    const std::string given = folder;
    // A backslash anywhere or a colon second, as in "C:", selects the Windows form.
    const bool windowsForm =
        given.find('\\') != std::string::npos || (given.size() >= 2 && given[1] == ':');
    const bool ended = !given.empty() && (given.back() == '/' || given.back() == '\\');
    // For example, "C:\x" gives "C:\x\", "/tmp" gives "/tmp/", and "/tmp/" stays as it is.
    const std::string lead = given + (ended ? "" : windowsForm ? "\\" : "/");
    const std::string start = std::string(prefix == nullptr ? "" : prefix).substr(0, 3);
    // The number is printed in uppercase hex without padding, so prefix "abcd" and 0x1A2 give
    // "abc1A2.TMP".
    const auto nameFor = [&start](std::uint32_t number) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", number);
        return start + hex + ".TMP";
    };

    if (unique != 0) {
        // A given number is cut to 16 bits, for example 0x12345 to 0x2345, and the name is
        // returned without creating or checking the file.
        unique &= 0xFFFF;
        if (path != nullptr) *path = lead + nameFor(unique);
        return unique;
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint32_t number =
        static_cast<std::uint32_t>(now.tv_nsec ^ now.tv_sec ^ ::getpid()) % 0xFFFF + 1;
    // number % 0xFFFF + 1 steps through 1..0xFFFF and wraps 0xFFFF to 1, so 0xFFFF tries meet each
    // value once.
    for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries, number = number % 0xFFFF + 1) {
        const std::string candidate = nameFor(number);
        // O_EXCL creates the file, which reserves the name. O_NOFOLLOW refuses a link already
        // under that name.
        const int fd = ::openat(inside.Get(), candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            if (path != nullptr) *path = lead + nameFor(number);
            return number;
        }
        if (errno != EEXIST) {
            Fail(Win32FromErrno(errno, ".", ErrorContext::CreateNew), errno);
            return 0;
        }
    }
    // Every number from 1 to 0xFFFF is taken.
    Fail(kErrorFileExists, EEXIST);
    return 0;
}

} // namespace winfs
