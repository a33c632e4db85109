// Folders, deletes, renames, copies, times, free space, the current folder and temporary names.
#include "platform/files_internal.h"
#include "platform/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace winfs {

using namespace detail;

namespace {

std::string FolderOf(const std::string& path) {
    const std::string::size_type cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string NameOf(const std::string& path) {
    const std::string::size_type cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Closes the copy's handles and leaves no half-written target behind.
bool AbandonCopy(Handle in, Handle out, const std::string& target) {
    const std::uint32_t code = LastError();
    const int runtime = LastRuntimeError();
    CloseHandle(in);
    CloseHandle(out);
    ::unlink(target.c_str());
    return Fail(code, runtime);
}

bool CopyHost(const HostPath& from, const HostPath& to, bool failIfExists) {
    if (from.device || to.device) return Fail(kErrorAccessDenied, EACCES);
    OpenRequest reading;
    reading.access = kGenericRead;
    reading.share = kShareRead;
    const Handle in = OpenRegistered(from, reading);
    if (in == kInvalidHandle) return false;
    FileStatus source;
    StatusOf(in, source);
    struct stat existing;
    if (::stat(to.path.c_str(), &existing) == 0 && existing.st_dev == source.st.st_dev &&
        existing.st_ino == source.st.st_ino) {
        // Copying a file onto itself would empty it before reading it.
        CloseHandle(in);
        return Fail(kErrorSharingViolation, EBUSY);
    }
    OpenRequest writing;
    writing.access = kGenericWrite;
    writing.disposition = kCreateAlways;
    writing.exclusiveCreate = failIfExists;
    writing.createMode = 0600; // the source's bits follow once the data is there
    const Handle out = OpenRegistered(to, writing);
    if (out == kInvalidHandle) {
        const std::uint32_t code = LastError();
        const int runtime = LastRuntimeError();
        CloseHandle(in);
        return Fail(code, runtime);
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        std::uint32_t got = 0;
        std::uint32_t put = 0;
        if (!ReadFile(in, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got))
            return AbandonCopy(in, out, to.path);
        if (got == 0) break;
        if (!WriteFile(out, buffer.data(), got, &put)) return AbandonCopy(in, out, to.path);
    }
    const struct timespec times[2] = {{0, UTIME_NOW}, source.st.st_mtim};
    if (::fchmod(out, source.st.st_mode & 07777) != 0 || ::futimens(out, times) != 0) {
        FailErrno(errno, to.path, ErrorContext::Generic);
        return AbandonCopy(in, out, to.path);
    }
    CloseHandle(in);
    return CloseHandle(out);
}

} // namespace

bool MakeDirectory(const char* path) {
    HostPath host;
    if (!Translate(path, host)) return false;
    if (::mkdir(host.path.c_str(), 0777) != 0)
        return FailErrno(errno, host.path, ErrorContext::Generic);
    return true;
}

bool RemoveDirectory(const char* path) {
    HostPath host;
    if (!Translate(path, host, LastPart::Itself)) return false;
    if (::rmdir(host.path.c_str()) != 0) {
        // Some file systems say EEXIST for a folder that is not empty.
        const int error = errno == EEXIST ? ENOTEMPTY : errno;
        return FailErrno(error, host.path, ErrorContext::DirectoryTarget);
    }
    return true;
}

bool DeleteFile(const char* path) {
    HostPath host;
    if (!Translate(path, host, LastPart::Itself)) return false;
    struct stat st;
    if (::lstat(host.path.c_str(), &st) != 0)
        return FailErrno(errno, host.path, ErrorContext::Generic);
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied, EISDIR);
    if (IsOpenHere(st)) return Fail(kErrorSharingViolation, EBUSY);
    if (::unlink(host.path.c_str()) != 0) return FailErrno(errno, host.path, ErrorContext::Generic);
    return true;
}

bool MoveFile(const char* from, const char* to) {
    HostPath source;
    HostPath target;
    // A rename moves a link itself, wherever it leads.
    if (!Translate(from, source, LastPart::Itself) || !Translate(to, target, LastPart::Itself))
        return false;
    struct stat st;
    if (::lstat(source.path.c_str(), &st) != 0)
        return FailErrno(errno, source.path, ErrorContext::Generic);
    if (IsOpenHere(st)) return Fail(kErrorSharingViolation, EBUSY);

    // The look-up without regard to case finds the source itself under a target that differs
    // from it in case only: that is a change of the name's case, which Windows allows.
    std::string destination = target.path;
    struct stat other;
    if (::lstat(destination.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino) {
        std::string given = to;
        for (char& c : given)
            if (c == '\\') c = '/';
        if (NameOf(given) == NameOf(destination)) return Fail(kErrorAlreadyExists, EEXIST);
        destination = FolderOf(destination) + NameOf(given);
    }

    if (::renameat2(AT_FDCWD, source.path.c_str(), AT_FDCWD, destination.c_str(),
                    RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without no-replace renames: look first (the gap is this process's).
        if (::lstat(destination.c_str(), &other) == 0) return Fail(kErrorAlreadyExists, EEXIST);
        if (::rename(source.path.c_str(), destination.c_str()) == 0) return true;
        error = errno;
    }
    if (error == EXDEV && !S_ISDIR(st.st_mode)) {
        HostPath across = target;
        across.path = destination;
        if (!CopyHost(source, across, true)) return false;
        if (::unlink(source.path.c_str()) != 0)
            return FailErrno(errno, source.path, ErrorContext::Generic);
        return true;
    }
    return FailErrno(error, destination, ErrorContext::Generic);
}

bool CopyFile(const char* from, const char* to, bool failIfExists) {
    HostPath source;
    HostPath target;
    if (!Translate(from, source) || !Translate(to, target)) return false;
    return CopyHost(source, target, failIfExists);
}

bool SetFileTimes(const char* path, std::int64_t seconds) {
    HostPath host;
    if (!Translate(path, host)) return false;
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, host.path.c_str(), times, 0) != 0)
        return FailErrno(errno, host.path, ErrorContext::Generic);
    return true;
}

bool Stat(const char* path, StatData* data) {
    HostPath host;
    if (!Translate(path, host)) return false;
    struct stat st;
    if (::stat(host.path.c_str(), &st) != 0)
        return FailErrno(errno, host.path, ErrorContext::Generic);
    if (data != nullptr) *data = StatData{st.st_mtim.tv_sec, st.st_size, st.st_atim.tv_sec};
    return true;
}

bool GetDiskFreeSpace(const char* path, DiskSpace* space) {
    HostPath host;
    if (!Translate(path == nullptr ? "" : path, host)) return false;
    if (host.path.empty()) host.path = ".";
    struct statvfs vfs;
    if (::statvfs(host.path.c_str(), &vfs) != 0)
        return FailErrno(errno, host.path, ErrorContext::Generic);
    if (space != nullptr) *space = DiskSpace{1, vfs.f_frsize, vfs.f_bavail, vfs.f_blocks};
    return true;
}

bool GetCurrentDirectory(std::string* path) {
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) return FailErrno(errno, "", ErrorContext::Generic);
    if (path != nullptr) *path = current;
    std::free(current);
    return true;
}

bool SetCurrentDirectory(const char* path) {
    HostPath host;
    if (!Translate(path, host)) return false;
    if (::chdir(host.path.c_str()) != 0)
        return FailErrno(errno, host.path, ErrorContext::DirectoryTarget);
    return true;
}

std::uint32_t GetTempPath(std::string* path) {
    std::string folder = platform::Setting("TMPDIR").value_or("/tmp");
    if (folder.back() != '/') folder += '/';
    if (path != nullptr) *path = folder;
    return static_cast<std::uint32_t>(folder.size());
}

std::uint32_t GetTempFileName(const char* folder, const char* prefix, std::uint32_t unique,
                              std::string* path) {
    HostPath host;
    if (!Translate(folder, host)) return 0;
    struct stat st;
    if (::stat(host.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Fail(kErrorDirectory, ENOTDIR);
        return 0;
    }
    // The name goes back in the form the caller gave the folder in.
    const std::string given = folder;
    const bool windowsForm =
        given.find('\\') != std::string::npos || (given.size() >= 2 && given[1] == ':');
    const bool ended = !given.empty() && (given.back() == '/' || given.back() == '\\');
    const std::string lead = given + (ended ? "" : windowsForm ? "\\" : "/");
    const std::string hostLead = host.path + (host.path.back() == '/' ? "" : "/");
    const std::string start = std::string(prefix == nullptr ? "" : prefix).substr(0, 3);
    const auto nameFor = [&start](std::uint32_t number) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", number);
        return start + hex + ".TMP";
    };

    if (unique != 0) {
        unique &= 0xFFFF;
        if (path != nullptr) *path = lead + nameFor(unique);
        return unique;
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint32_t number =
        static_cast<std::uint32_t>(now.tv_nsec ^ now.tv_sec ^ ::getpid()) % 0xFFFF + 1;
    for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries, number = number % 0xFFFF + 1) {
        const std::string candidate = hostLead + nameFor(number);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            if (path != nullptr) *path = lead + nameFor(number);
            return number;
        }
        if (errno != EEXIST) {
            FailErrno(errno, candidate, ErrorContext::CreateNew);
            return 0;
        }
    }
    Fail(kErrorFileExists, EEXIST);
    return 0;
}

} // namespace winfs
