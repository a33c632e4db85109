#include "platform/safe_folder.h"

#include "platform/access_list.h"
#include "platform/beneath.h"
#include "platform/place.h"
#include "platform/system_error.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using winfs::detail::Fd;

// Whether the group gid holds the user who runs the program and nobody else: a user-private
// group, as many systems give each account (umask 002 then makes ~/.local 0775), whose right to
// write is the user's own. Every account whose primary group it is, and every listed member,
// count; a group nobody is in holds nobody.
bool GroupHoldsUserAlone(gid_t gid) {
    static std::mutex accounts;
    const std::lock_guard<std::mutex> lock(accounts);
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(1 << 16);
    struct passwd self {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &self, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    const std::string name = self.pw_name;
    const gid_t primary = self.pw_gid;
    struct group entry {};
    struct group* group = nullptr;
    std::vector<char> groupBuffer(1 << 16);
    if (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &group) != 0 ||
        group == nullptr)
        return false;
    bool member = primary == gid;
    for (char** listed = group->gr_mem; listed != nullptr && *listed != nullptr; ++listed) {
        if (name != *listed) return false;
        member = true;
    }
    if (!member) return false;
    // No other account has it as its primary group.
    bool alone = true;
    ::setpwent();
    struct passwd account {};
    std::vector<char> accountBuffer(1 << 16);
    while (::getpwent_r(&account, accountBuffer.data(), accountBuffer.size(), &found) == 0 &&
           found != nullptr) {
        if (account.pw_gid == gid && account.pw_uid != uid) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Whether anyone but the user (and root) may do in the folder what the group bits groupBits
// (S_IWGRP, or all three) allow, and what says so beyond the mode: *listed names whom an access
// list lets in (empty when the mode's own group does, or nobody). The group bits are an access
// list's mask where the folder has one, which bounds every entry but the owner's and everyone's:
// without them nobody else may, and no list is read. With them, a user or group the list names
// is another; the owning group is as the plain group bits are, the user's own when it holds the
// user alone (a user-private group).
bool OthersMay(int folder, const struct stat& st, mode_t groupBits, const char* verb,
               std::string* listed) {
    listed->clear();
    if ((st.st_mode & groupBits) == 0) return false;
    std::vector<AccessEntry> entries;
    if (!ReadAccessList(folder, &entries)) {
        *listed = "its access list cannot be read: " + SystemErrorMessage(errno);
        return true;
    }
    const unsigned rights = (groupBits >> 3) & 07;
    const AccessGrant grant = GrantOf(entries, rights, ::geteuid());
    if (!grant.named.empty()) {
        *listed = "its access list lets " + grant.named + " " + verb;
        return true;
    }
    const bool group = grant.owningGroup < 0 || (grant.owningGroup & rights) != 0;
    return group && !GroupHoldsUserAlone(st.st_gid);
}

// The mode as the words give it, with what an access list adds.
std::string ModeWords(const struct stat& st, const std::string& listed) {
    return "(mode " + ModeText(st.st_mode) + (listed.empty() ? "" : "; " + listed) + ")";
}

// Why a folder on the way is refused (empty: it is not).
std::string WayRefusal(int folder, const struct stat& st, const FolderRules& rules) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "belongs to user " + std::to_string(st.st_uid) + rules.wayRule;
    if ((st.st_mode & S_ISVTX) != 0) return {};
    std::string listed;
    if ((st.st_mode & S_IWOTH) != 0 || OthersMay(folder, st, S_IWGRP, "write to it", &listed))
        return "can be written to by other users and has no sticky bit " + ModeWords(st, listed) +
               rules.wayRule;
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
    std::string listed;
    if ((st.st_mode & 007) != 0 || OthersMay(folder, st, 070, "in", &listed))
        return "is open to other users " + ModeWords(st, listed) + rules.ownRule;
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

namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

// A folder the walk has entered, and its path as the walk found it.
struct Reached {
    Fd fd;
    std::string shown;
};

std::string Below(const std::string& folder, const std::string& step) {
    return folder == "/" ? "/" + step : folder + "/" + step;
}

// The target of the link open (O_PATH | O_NOFOLLOW) as fd; false when it cannot be read.
bool ReadLinkAt(int fd, std::string* target) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return false;
    target->assign(buffer, static_cast<std::size_t>(n));
    return true;
}

} // namespace

int OpenSafeFolder(const std::string& folder, const FolderRules& rules, std::string* why,
                   bool* refused, std::string* reached) {
    *refused = false;
    // The path resolved as the kernel would resolve it, each folder of the resolved path checked
    // in turn: a link is followed where only root or the user can change it (its own, in a folder
    // that keeps to the rule, as "/home -> /data/home" is), so that what the path names stays
    // what was checked. ".." steps back to the folder the walk came from.
    std::deque<std::string> steps;
    for (const std::string& step : winfs::detail::PartsOf(folder))
        steps.push_back(step);
    const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    std::vector<Reached> way;
    way.push_back({Fd{::open("/", flags | O_DIRECTORY)}, "/"});
    if (!way.back().fd.Valid()) {
        *why = "the folder / cannot be opened: " + SystemErrorMessage(errno);
        return -1;
    }
    int links = 0;
    // Each folder is checked once it is reached: by the rule of the way, or by its own when
    // nothing is left to walk.
    for (bool checked = false;;) {
        const Reached& here = way.back();
        if (!checked) {
            struct stat st {};
            if (::fstat(here.fd.Get(), &st) != 0) {
                *why = "the folder " + here.shown + " cannot be examined: " +
                       SystemErrorMessage(errno);
                return -1;
            }
            const bool last = steps.empty();
            std::string refusal = last && !rules.sharedLast
                                      ? OwnRefusal(here.fd.Get(), st, rules)
                                      : WayRefusal(here.fd.Get(), st, rules);
            // A shared last folder is looked in too: one its user cannot enter holds nothing
            // for them, whoever else may.
            if (refusal.empty() && last && rules.sharedLast &&
                UserMay(here.fd.Get(), st, X_OK) != 0)
                refusal = "cannot be entered by its user (mode " + ModeText(st.st_mode) + ")" +
                          rules.ownRule;
            if (!refusal.empty()) {
                *refused = true;
                *why = "the folder " + here.shown + " " + refusal;
                return -1;
            }
            if (last) {
                if (reached != nullptr) *reached = here.shown;
                return way.back().fd.Release();
            }
            checked = true;
        }
        const std::string step = steps.front();
        steps.pop_front();
        if (step == "..") {
            if (way.size() > 1) way.pop_back();
            checked = steps.empty() ? false : true;
            continue;
        }
        const std::string shown = Below(here.shown, step);
        Fd next{::openat(here.fd.Get(), step.c_str(), flags)};
        const bool mayMake = steps.size() < rules.madeLast;
        if (!next.Valid() && errno == ENOENT && mayMake) {
            if (!Make(here.fd.Get(), step, rules, shown, why)) return -1;
            next.Reset(::openat(here.fd.Get(), step.c_str(), flags));
        }
        if (!next.Valid()) {
            // What the path names decides these, and no later try changes them.
            *refused = errno == ENOENT || errno == EACCES || errno == ENAMETOOLONG;
            *why = "the folder " + shown +
                   (errno == ENOENT ? std::string(" does not exist") + rules.missingRule
                                    : " cannot be opened: " + SystemErrorMessage(errno));
            return -1;
        }
        struct stat st {};
        if (::fstat(next.Get(), &st) != 0) {
            *why = "the folder " + shown + " cannot be examined: " + SystemErrorMessage(errno);
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            // The folder that holds it keeps to the rule of the way (checked when it was
            // reached): the link's own owner decides who else may change it.
            std::string target;
            std::string refusal;
            if (st.st_uid != ::geteuid() && st.st_uid != 0)
                refusal = "is a symbolic link of user " + std::to_string(st.st_uid) +
                          ", who may change where it leads" + rules.wayRule;
            else if (++links > kMaxLinks)
                refusal = "is a symbolic link on a way of more than " +
                          std::to_string(kMaxLinks) + " links" + rules.wayRule;
            else if (!ReadLinkAt(next.Get(), &target))
                refusal = std::string("is a symbolic link that cannot be read") + rules.wayRule;
            if (!refusal.empty()) {
                *refused = true;
                *why = "the folder " + shown + " " + refusal;
                return -1;
            }
            const std::vector<std::string> parts = winfs::detail::PartsOf(target);
            steps.insert(steps.begin(), parts.begin(), parts.end());
            if (target[0] == '/') {
                way.resize(1);
                checked = true;
            }
            if (steps.empty()) checked = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // A file planted where a folder belongs refuses the path as surely as a link does.
            *refused = true;
            *why = shown + " is not a folder (" + NotAFolder(st) + ")";
            return -1;
        }
        way.push_back({std::move(next), shown});
        checked = false;
    }
}

} // namespace platform
