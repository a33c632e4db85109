#include "platform/safe_folder.h"

#include "platform/beneath.h"
#include "platform/place.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using winfs::detail::Fd;

// Why a folder on the way is refused (empty: it is not).
std::string WayRefusal(const struct stat& st, const FolderRules& rules) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "belongs to user " + std::to_string(st.st_uid) + rules.wayRule;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "can be written to by other users and has no sticky bit (mode " + ModeText(st.st_mode) +
               ")" + rules.wayRule;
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

// Why the last folder is refused (empty: it is not). Files are looked for, removed and made in
// it: its user must be able to enter it and to write to it, or the first of those steps would
// fail with nothing but the system's word.
std::string OwnRefusal(int folder, const struct stat& st, const FolderRules& rules) {
    if (st.st_uid != ::geteuid())
        return "belongs to user " + std::to_string(st.st_uid) + rules.ownRule;
    if ((st.st_mode & 077) != 0)
        return "is open to other users (mode " + ModeText(st.st_mode) + ")" + rules.ownRule;
    if (UserMay(folder, st, X_OK) != 0)
        return "cannot be entered by its user (mode " + ModeText(st.st_mode) + ")" + rules.ownRule;
    const int write = UserMay(folder, st, W_OK);
    if (write == EROFS) return std::string("is on a read-only file system") + rules.readOnlyRule;
    if (write != 0)
        return "cannot be written to by its user (mode " + ModeText(st.st_mode) + ")" +
               rules.ownRule;
    return {};
}

// Makes the folder step in parent, closed to everyone else whatever the umask, and synced into
// parent when asked. Someone who makes the name first gets it checked like any other folder. A
// folder made that cannot be finished is removed again.
bool Make(int parent, const std::string& step, const FolderRules& rules, const std::string& shown,
          std::string* why) {
    if (::mkdirat(parent, step.c_str(), 0700) != 0) {
        if (errno == EEXIST) return true;
        if (rules.made != nullptr) rules.made->error = errno;
        *why = "the folder " + shown + " cannot be made: " + SystemErrorMessage(errno);
        return false;
    }
    // Its mode first, by its name in the folder held (no link: the name is the folder just made,
    // in a folder nobody else may change): under umask 0777 it was made 0000, which not even its
    // user could open.
    const char* failed = nullptr;
    if (::fchmodat(parent, step.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
        // Without /proc the C library cannot change a name's mode without following it: the
        // folder itself, opened (which a folder made 0000 refuses to its user).
        const Fd made{::openat(parent, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!made.Valid() || ::fchmod(made.Get(), 0700) != 0) failed = "closed to others";
    }
    if (failed == nullptr && rules.syncMade) {
        const Fd holder{::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (!holder.Valid() || ::fsync(holder.Get()) != 0) failed = "synced into its folder";
    }
    if (failed != nullptr) {
        const int error = errno;
        ::unlinkat(parent, step.c_str(), AT_REMOVEDIR);
        if (rules.made != nullptr) rules.made->error = error;
        *why = "the folder " + shown + " was made but cannot be " + failed + ": " +
               SystemErrorMessage(error);
        return false;
    }
    if (rules.made != nullptr) rules.made->name = step;
    return true;
}

} // namespace

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

int OpenSafeFolder(const std::string& folder, const FolderRules& rules, std::string* why,
                   bool* refused) {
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
            refusal = std::string("is a symbolic link") + rules.wayRule;
        else if (!S_ISDIR(st.st_mode)) {
            // A file planted where a folder belongs refuses the path as surely as a link does.
            *refused = true;
            *why = shown + " is not a folder (" + NotAFolder(st) + ")";
            return -1;
        } else
            refusal = last ? OwnRefusal(here.Get(), st, rules) : WayRefusal(st, rules);
        if (!refusal.empty()) {
            *refused = true;
            *why = "the folder " + shown + " " + refusal;
            return -1;
        }
        if (last) return here.Release();

        const std::string& step = steps[at];
        shown += (at == 0 ? "" : "/") + step;
        int next = ::openat(here.Get(), step.c_str(), flags);
        const bool mayMake = at + rules.madeLast >= steps.size();
        if (next < 0 && errno == ENOENT && mayMake) {
            if (!Make(here.Get(), step, rules, shown, why)) return -1;
            next = ::openat(here.Get(), step.c_str(), flags);
        }
        if (next < 0) {
            // What the path names decides these, and no later try changes them.
            *refused = errno == ENOENT || errno == EACCES || errno == ENAMETOOLONG;
            *why = "the folder " + shown +
                   (errno == ENOENT ? std::string(" does not exist") + rules.missingRule
                                    : " cannot be opened: " + SystemErrorMessage(errno));
            return -1;
        }
        here.Reset(next);
    }
}

} // namespace platform
