// Places: the translation of a path into the place a call acts on, and the calls every
// operation on a place starts with.
#include "platform/beneath.h"
#include "platform/files_internal.h"
#include "platform/server_path.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winfs::detail {

bool Translate(const char* path, Place& out, LastPart last) {
    out = Place{};
    std::uint32_t refused = 0;
    if (path == nullptr) {
        refused = kErrorPathNotFound;
    } else if (InServerPathScope()) {
        std::string p(path);
        for (char& c : p)
            if (c == '\\') c = '/';
        refused = LocateServerPath(p, last, out);
    } else {
        HostPath host;
        refused = ToHostPath(path, host);
        out.name = host.path;
        out.device = host.device;
        out.followLast = last == LastPart::Follow;
    }
    if (refused != 0) return Fail(refused, refused == kErrorAccessDenied ? EACCES : ENOENT);
    return true;
}

bool StatusAt(const Place& place, struct stat& st) {
    if (place.broken != 0) {
        errno = place.broken;
        return false;
    }
    if (::fstatat(place.Dir(), place.Name(), &st, place.AtFlags()) != 0) return false;
    if (!place.mustBeFolder) return true;
    if (S_ISLNK(st.st_mode)) {
        // A name that ends in a separator is looked up through a link there, as the system
        // looks it up, and beneath the drive's folder.
        Place target;
        if (ResolveBeneath(place.drive, place.parts, LastPart::Follow, target) != 0) {
            errno = EACCES;
            return false;
        }
        target.mustBeFolder = true;
        return StatusAt(target, st);
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool IsForeignFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_uid != ::geteuid();
}

bool IsForeignLink(const Place& place, const struct stat& st) {
    return place.confined && !place.device && IsForeignFile(st);
}

int OpenAt(const Place& place, int flags, mode_t mode) {
    if (place.broken != 0) {
        errno = place.broken;
        return -1;
    }
    // A name that ends in a separator opens only a folder.
    if (place.mustBeFolder && !(flags & O_CREAT)) flags |= O_DIRECTORY;
    return ::openat(place.Dir(), place.Name(), flags | place.OpenFlags(), mode);
}

Fd OpenToChange(const Place& place, struct stat& st) {
    Fd fd(OpenAt(place, O_PATH | O_CLOEXEC));
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        FailAt(errno, place, ErrorContext::Generic);
        return Fd();
    }
    if (place.mustBeFolder && !S_ISDIR(st.st_mode)) {
        FailAt(ENOTDIR, place, ErrorContext::Generic);
        return Fd();
    }
    // A link here at a server's place was swapped in after the resolution.
    if (IsForeignLink(place, st) || (place.confined && S_ISLNK(st.st_mode))) {
        Fail(kErrorAccessDenied, EACCES);
        return Fd();
    }
    return fd;
}

std::string ThroughDescriptor(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace winfs::detail
