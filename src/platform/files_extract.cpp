// Entries of archives and containers written below one folder, reached part by part from the
// folder's descriptor without following links.
#include "platform/files_extract.h"

#include "platform/beneath.h"
#include "platform/files_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winfs {

using namespace detail;

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The folder part inside dirfd, made first when missing (for its owner only when owned is set);
// a link or a file there is refused by O_NOFOLLOW and O_DIRECTORY. Returns a new descriptor, or
// -1 with the last error set.
int OpenFolder(int dirfd, const std::string& part, bool owned) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dirfd, part.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        const bool made = ::mkdirat(dirfd, part.c_str(), owned ? 0700 : 0777) == 0;
        if (!made && errno != EEXIST) {
            FailErrno(errno, "", ErrorContext::Generic);
            return -1;
        }
        fd = ::openat(dirfd, part.c_str(), kFlags);
        // The umask may have taken the owner's bits too.
        if (fd >= 0 && made && owned && ::fchmod(fd, 0700) != 0) {
            FailErrno(errno, "", ErrorContext::Generic);
            ::close(fd);
            return -1;
        }
    }
    if (fd < 0) {
        // O_DIRECTORY answers a link with ENOTDIR, like a file: tell the two apart.
        struct stat st;
        const int error = errno;
        if (error == ENOTDIR &&
            ::fstatat(dirfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            Fail(kErrorCantResolveFilename, ELOOP);
        else if (error == ENOTDIR)
            Fail(kErrorPathNotFound, ENOTDIR); // a file where a folder must be
        else
            FailErrno(error, "", ErrorContext::Generic);
    }
    return fd;
}

// Walks the parts [0, count) from the folder; returns the last folder's descriptor (a copy of
// the root's when count is 0), or -1.
int WalkFolders(int root, const std::vector<std::string>& parts, std::size_t count, bool owned) {
    int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        FailErrno(errno, "", ErrorContext::Generic);
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int next = OpenFolder(current, parts[i], owned);
        ::close(current);
        if (next < 0) return -1;
        current = next;
    }
    return current;
}

// Makes the host folder and the missing folders on its way, as a path the caller chose.
void MakeHostFolders(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
    }
}

// Makes the missing folders of a server's place one at a time, each beneath the drive's folder,
// and resolves the place again; 0, or the refusal of the resolution.
std::uint32_t MakeFoldersBeneath(Place& place) {
    for (std::size_t i = 1; i <= place.parts.size(); ++i) {
        const std::vector<std::string> head(place.parts.begin(),
                                            place.parts.begin() + static_cast<long>(i));
        Place step;
        if (ResolveBeneath(place.drive, head, LastPart::Follow, step) != 0 || step.broken != 0)
            break;
        ::mkdirat(step.Dir(), step.Name(), 0777);
    }
    Place made;
    const std::uint32_t refused = ResolveBeneath(place.drive, place.parts, LastPart::Follow, made);
    made.mustBeFolder = place.mustBeFolder;
    place = std::move(made);
    return refused;
}

// Opens the last part for writing, handling what is already there as existing says; a file made
// is for its owner only when owned is set.
int OpenTarget(int dirfd, const std::string& name, Existing existing, bool owned) {
    struct stat st;
    const bool present = ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (present) {
        if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied, EISDIR), -1;
        if (S_ISREG(st.st_mode) && IsOpenHere(st)) return Fail(kErrorSharingViolation, EBUSY), -1;
        if (existing == Existing::DeleteFirst) {
            if (::unlinkat(dirfd, name.c_str(), 0) != 0)
                return FailErrno(errno, "", ErrorContext::Generic), -1;
        } else {
            if (S_ISLNK(st.st_mode)) return Fail(kErrorCantResolveFilename, ELOOP), -1;
            // A fifo or a device would block or write elsewhere, and another user's file linked
            // in here is that user's: only a file of the folder's own is replaced.
            if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || IsForeignFile(st))
                return Fail(kErrorAccessDenied, EACCES), -1;
            // Emptied only once the descriptor shows the same file.
            const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened;
            if (fd < 0 || ::fstat(fd, &opened) != 0) {
                FailErrno(errno, "", ErrorContext::Generic);
                if (fd >= 0) ::close(fd);
                return -1;
            }
            if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
                ::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return Fail(kErrorAccessDenied, EACCES), -1;
            }
            return fd;
        }
    }
    // O_EXCL never follows a link, not even one that leads nowhere.
    const int fd = ::openat(dirfd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            owned ? 0600 : 0666);
    if (fd < 0) {
        FailErrno(errno, "", ErrorContext::Generic);
    } else if (owned && ::fchmod(fd, 0600) != 0) {
        FailErrno(errno, "", ErrorContext::Generic);
        ::close(fd);
        return -1;
    }
    return fd;
}

struct timespec TimespecFrom(const platform::FileTime* time) {
    struct timespec t {};
    if (time == nullptr) {
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    constexpr std::uint64_t kTicksPerSecond = 10000000u;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time->highDateTime) << 32) | time->lowDateTime;
    // Whole seconds rounded down, so the remainder gives the nanoseconds on either side of 1970.
    t.tv_sec = static_cast<time_t>(platform::UnixFromFileTime(*time));
    t.tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100u);
    return t;
}

} // namespace

std::vector<std::string> EntryParts(std::string_view name) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    return parts;
}

bool IsSafeEntryName(std::string_view name) {
    if (name.empty() || IsSeparator(name[0])) return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (name.substr(start, i - start) == "..") return false;
            start = i + 1;
        }
    }
    return true;
}

bool ExtractBudget::Exceed(Bound bound, std::string_view name) {
    if (exceeded_ == Bound::None) {
        exceeded_ = bound;
        entry_.assign(name.data(), name.size());
    }
    return false;
}

bool ExtractBudget::DeclareCount(const std::string& archive, std::uint64_t count) {
    return count <= bounds_.entries || Exceed(Bound::Entries, archive);
}

bool ExtractBudget::Declare(const std::string& name, std::uint64_t size) {
    if (++entries_ > bounds_.entries) return Exceed(Bound::Entries, name);
    if (EntryParts(name).size() > bounds_.depth) return Exceed(Bound::Depth, name);
    if (size > bounds_.entryBytes) return Exceed(Bound::EntryBytes, name);
    if (size > bounds_.totalBytes - std::min(totalBytes_, bounds_.totalBytes))
        return Exceed(Bound::TotalBytes, name);
    totalBytes_ += size;
    return true;
}

void ExtractBudget::Restart() {
    entries_ = entryBytes_ = totalBytes_ = 0;
    current_.clear();
}

bool ExtractBudget::StartEntry(std::string_view name) {
    current_.assign(name.data(), name.size());
    entryBytes_ = 0;
    if (stop_ != nullptr && stop_()) return Exceed(Bound::Stopped, name);
    if (++entries_ > bounds_.entries) return Exceed(Bound::Entries, name);
    if (EntryParts(name).size() > bounds_.depth) return Exceed(Bound::Depth, name);
    return true;
}

bool ExtractBudget::Write(std::uint64_t bytes) {
    if (stop_ != nullptr && stop_()) return Exceed(Bound::Stopped, current_);
    if (bytes > bounds_.entryBytes - entryBytes_) return Exceed(Bound::EntryBytes, current_);
    if (bytes > bounds_.totalBytes - totalBytes_) return Exceed(Bound::TotalBytes, current_);
    entryBytes_ += bytes;
    totalBytes_ += bytes;
    return true;
}

ExtractFolder::~ExtractFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool ExtractFolder::Open(const char* folder, bool create) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    private_ = false;
    Place place;
    // The empty text is the current folder; a server's current folder is its drive's root.
    if (folder != nullptr && *folder == '\0' && !InServerPathScope()) {
        place.name = ".";
    } else if (!Translate(folder, place)) {
        return false;
    }
    if (create && place.confined) {
        if (const std::uint32_t refused = MakeFoldersBeneath(place)) return Fail(refused, EACCES);
    } else if (create) {
        MakeHostFolders(place.name);
    }
    fd_ = OpenAt(place, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return FailAt(errno, place, ErrorContext::DirectoryTarget);
    return true;
}

bool ExtractFolder::Adopt(int folder) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    private_ = fd_ >= 0;
    if (fd_ < 0) return FailErrno(errno, "", ErrorContext::Generic);
    return true;
}

bool ExtractFolder::MakeFolders(std::string_view relative) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle, EBADF);
    if (!IsSafeEntryName(relative)) return Fail(kErrorInvalidName, EINVAL);
    if (budget_ != nullptr && !budget_->StartEntry(relative)) return Fail(kErrorDiskFull, EFBIG);
    const std::vector<std::string> parts = EntryParts(relative);
    const int last = WalkFolders(fd_, parts, parts.size(), private_);
    if (last < 0) return false;
    ::close(last);
    return true;
}

Handle ExtractFolder::CreateFile(std::string_view relative, Existing existing) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle, EBADF), kInvalidHandle;
    const std::vector<std::string> parts = EntryParts(relative);
    if (!IsSafeEntryName(relative) || parts.empty())
        return Fail(kErrorInvalidName, EINVAL), kInvalidHandle;
    if (budget_ != nullptr && !budget_->StartEntry(relative))
        return Fail(kErrorDiskFull, EFBIG), kInvalidHandle;
    const int folder = WalkFolders(fd_, parts, parts.size() - 1, private_);
    if (folder < 0) return kInvalidHandle;
    const int fd = OpenTarget(folder, parts.back(), existing, private_);
    ::close(folder);
    if (fd < 0) return kInvalidHandle;
    OpenRequest request;
    request.access = kGenericWrite;
    request.share = kShareRead;
    return RegisterOpened(fd, request, budget_);
}

bool SetFileTime(Handle handle, const platform::FileTime* /*creation*/,
                 const platform::FileTime* lastAccess, const platform::FileTime* lastWrite) {
    OpenRecord record;
    if (!LookUp(handle, record)) return Fail(kErrorInvalidHandle, EBADF);
    const struct timespec times[2] = {TimespecFrom(lastAccess), TimespecFrom(lastWrite)};
    if (::futimens(handle, times) != 0) return FailErrno(errno, "", ErrorContext::Generic);
    return true;
}

bool SetHandleReadOnly(Handle handle) {
    OpenRecord record;
    if (!LookUp(handle, record)) return Fail(kErrorInvalidHandle, EBADF);
    struct stat st;
    if (::fstat(handle, &st) != 0) return FailErrno(errno, "", ErrorContext::Generic);
    const mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    if (::fchmod(handle, mode) != 0) return FailErrno(errno, "", ErrorContext::Generic);
    return true;
}

} // namespace winfs
