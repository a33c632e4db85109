/*
 * Keeps each thread's last error as a Windows-style code together with the errno behind it, and
 * turns errno values into such codes. Win32From settles the four errnos whose meaning depends on
 * the call's context, then looks the rest up in the table. ENOENT becomes file-not-found when the
 * name's folder exists and path-not-found otherwise; FolderOfExists decides this with stat for
 * host paths, FailAt from the resolved Place. Fail, FailErrno and FailAt set both values and
 * return false, so callers can return them directly.
 */
#include "platform/files_internal.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <sys/stat.h>

namespace winfs {

namespace {

// Thread-local, so each thread reads only the errors of its own calls.
thread_local std::uint32_t t_lastError = 0;
// Zero means no errno lies behind the code, as after SetLastError or Fail(kErrorNoMoreFiles, 0).
thread_local int t_lastRuntimeError = 0;

struct ErrnoRow {
    int error;
    std::uint32_t code;
};

// Keyed by the errno names, never by their numbers. ENOENT, ENOTDIR, EBADF and EEXIST depend
// on the context and are decided in Win32FromErrno.
const ErrnoRow kErrnoToWin32[] = {
    {EPERM, kErrorAccessDenied},
    {EACCES, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EFBIG, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EINVAL, kErrorInvalidParameter},
    {EROFS, kErrorWriteProtect},
    {EIO, kErrorIoDevice},
    {EXDEV, kErrorNotSameDevice},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {ENOMEM, kErrorNotEnoughMemory},
    {ELOOP, kErrorCantResolveFilename},
    {ENOTTY, kErrorInvalidFunction},
    {ESPIPE, kErrorInvalidFunction},
    {ENXIO, kErrorDeviceNotConnected},
    {ENODEV, kErrorDeviceNotConnected},
};

bool FolderOfExists(const std::string& hostPath) {
    std::string folder;
    std::string::size_type cut = hostPath.find_last_of('/');
    // Steps back over doubled separators: "a//b" cuts at 2, moves to 1 and gives "a"; "/x" gives
    // "/" and "x" gives ".".
    while (cut != std::string::npos && cut > 0 && hostPath[cut - 1] == '/')
        --cut;
    if (cut == std::string::npos)
        folder = ".";
    else if (cut == 0)
        folder = "/";
    else
        folder = hostPath.substr(0, cut);
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::uint32_t LastError() {
    return t_lastError;
}

int LastRuntimeError() {
    return t_lastRuntimeError;
}

void SetLastError(std::uint32_t code) {
    t_lastError = code;
}

std::string LastErrorText() {
    // A recorded errno is described by strerror; only without one is the numeric code shown.
    if (t_lastRuntimeError != 0) return std::strerror(t_lastRuntimeError);
    return "Windows error " + std::to_string(t_lastError);
}

namespace detail {

namespace {

std::uint32_t Win32From(int error, bool folderExists, ErrorContext context) {
    switch (error) {
    case ENOENT:
        return folderExists ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
        return context == ErrorContext::DirectoryTarget ? kErrorDirectory : kErrorPathNotFound;
    case EBADF:
        return context == ErrorContext::Transfer ? kErrorAccessDenied : kErrorInvalidHandle;
    case EEXIST:
        return context == ErrorContext::CreateNew ? kErrorFileExists : kErrorAlreadyExists;
    default:
        break;
    }
    for (const ErrnoRow& row : kErrnoToWin32)
        if (row.error == error) return row.code;
    // An errno the table lacks gives kUnmappedErrnoBase plus its value.
    return kUnmappedErrnoBase + static_cast<std::uint32_t>(error);
}

} // namespace

std::uint32_t Win32FromErrno(int error, const std::string& hostPath, ErrorContext context) {
    // The stat runs only for ENOENT, the one case that reads folderExists.
    return Win32From(error, error == ENOENT && FolderOfExists(hostPath), context);
}

// Returns false so that callers can write "return Fail(...)", or "Fail(...), -1" where an int is
// needed.
bool Fail(std::uint32_t code, int runtimeError) {
    t_lastError = code;
    t_lastRuntimeError = runtimeError;
    return false;
}

bool FailErrno(int error, const std::string& hostPath, ErrorContext context) {
    return Fail(Win32FromErrno(error, hostPath, context), error);
}

bool FailAt(int error, const Place& place, ErrorContext context) {
    // A server's place holds the folder of its name open unless a folder on the way is missing;
    // a name that ends in a separator is a folder itself, and its missing is a missing path.
    const bool folderExists =
        error == ENOENT && (place.confined ? place.broken == 0 && !place.mustBeFolder
                                           : FolderOfExists(place.name));
    return Fail(Win32From(error, folderExists, context), error);
}

} // namespace detail

} // namespace winfs
