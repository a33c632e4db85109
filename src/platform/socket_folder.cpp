#include "platform/socket_folder.h"

#include "platform/beneath.h"
#include "platform/place.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char* const kWayRule = "; every folder on the socket's path must be a folder of the user "
                             "or root, not a link, that nobody else can write to (unless it has "
                             "the sticky bit, as /tmp has)";
const char* const kOwnRule = "; the socket needs a folder that only its user can enter (0700)";

using winfs::detail::Fd;

// Why a folder on the way is refused (empty: it is not).
std::string WayRefusal(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "belongs to user " + std::to_string(st.st_uid) + kWayRule;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "can be written to by other users and has no sticky bit (mode " + ModeText(st.st_mode) +
               ")" + kWayRule;
    return {};
}

// What stands where a folder belongs, and whose it is when it is not the user's own: "a file of
// user 65534".
std::string NotAFolder(const struct stat& st) {
    std::string kind = S_ISREG(st.st_mode)    ? "a file"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                                              : "a device";
    if (st.st_uid != ::geteuid()) kind += " of user " + std::to_string(st.st_uid);
    return kind;
}

// 0 when the user who runs the adapter may do what mode asks (X_OK, W_OK) in the folder, else
// why not (EACCES, EROFS): the kernel's answer, which knows root and access lists; the owner's
// bits where the kernel cannot be asked about a descriptor (before Linux 5.8).
int UserMay(int folder, const struct stat& st, int mode) {
    if (::faccessat(folder, "", mode, AT_EMPTY_PATH | AT_EACCESS) == 0) return 0;
    const int denied = errno;
    if (denied == EROFS) return EROFS;
    if (denied == EACCES || denied == EPERM) return EACCES;
    const mode_t bits = ((mode & X_OK) != 0 ? S_IXUSR : 0) | ((mode & W_OK) != 0 ? S_IWUSR : 0);
    return ::geteuid() == 0 || (st.st_mode & bits) == bits ? 0 : EACCES;
}

// Why the socket's own folder is refused (empty: it is not). The socket is looked for, removed
// and made in it: its user must be able to enter it and to write to it, or the first of those
// steps would fail with nothing but the system's word.
std::string OwnRefusal(int folder, const struct stat& st) {
    if (st.st_uid != ::geteuid()) return "belongs to user " + std::to_string(st.st_uid) + kOwnRule;
    if ((st.st_mode & 077) != 0)
        return "is open to other users (mode " + ModeText(st.st_mode) + ")" + kOwnRule;
    if (UserMay(folder, st, X_OK) != 0)
        return "cannot be entered by its user (mode " + ModeText(st.st_mode) + ")" + kOwnRule;
    const int write = UserMay(folder, st, W_OK);
    if (write == EROFS) return "is on a read-only file system: no socket can be made in it";
    if (write != 0)
        return "cannot be written to by its user (mode " + ModeText(st.st_mode) + ")" + kOwnRule;
    return {};
}

} // namespace

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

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
    *refused = false;
    // ".." stays a step: the kernel takes it from the folder reached so far, as the walk does.
    const std::vector<std::string> steps = winfs::detail::PartsOf(folder);
    const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    Fd here{::open("/", flags | O_DIRECTORY)};
    std::string shown = "/";
    if (!here.Valid()) {
        *why = "the folder / cannot be opened: " + SystemErrorMessage(errno);
        return -1;
    }
    for (std::size_t at = 0;; ++at) {
        struct stat st {};
        if (::fstat(here.Get(), &st) != 0) {
            *why = "the folder " + shown + " cannot be examined: " + SystemErrorMessage(errno);
            return -1;
        }
        const bool last = at == steps.size();
        std::string refusal;
        if (S_ISLNK(st.st_mode))
            refusal = std::string("is a symbolic link") + kWayRule;
        else if (!S_ISDIR(st.st_mode)) {
            // A file planted where a folder belongs refuses the path as surely as a link does.
            *refused = true;
            *why = shown + " is not a folder (" + NotAFolder(st) + ")";
            return -1;
        } else
            refusal = last ? OwnRefusal(here.Get(), st) : WayRefusal(st);
        if (!refusal.empty()) {
            *refused = true;
            *why = "the folder " + shown + " " + refusal;
            return -1;
        }
        if (last) return here.Release();

        const char* const step = steps[at].c_str();
        shown += (at == 0 ? "" : "/") + steps[at];
        int next = ::openat(here.Get(), step, flags);
        if (next < 0 && errno == ENOENT && at + 1 == steps.size()) {
            // Made for the socket: nobody else can ever enter it. Someone who makes the name
            // first gets it checked like any other folder.
            if (::mkdirat(here.Get(), step, 0700) != 0 && errno != EEXIST) {
                *why = "the folder " + shown + " cannot be made: " + SystemErrorMessage(errno);
                return -1;
            }
            next = ::openat(here.Get(), step, flags);
        }
        if (next < 0) {
            // What the path names decides these, and no later try changes them.
            *refused = errno == ENOENT || errno == EACCES || errno == ENAMETOOLONG;
            *why = "the folder " + shown +
                   (errno == ENOENT ? " does not exist (only the socket's own folder is made)"
                                    : " cannot be opened: " + SystemErrorMessage(errno));
            return -1;
        }
        here.Reset(next);
    }
}

} // namespace platform
