// Open handles: the table that carries their share modes, and reading, writing and moving the
// file pointer.
#include "platform/files_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace winfs {

namespace detail {

namespace {

std::mutex& TableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<Handle, OpenRecord>& Table() {
    static std::unordered_map<Handle, OpenRecord> table;
    return table;
}

// Windows grants an open only when it and every handle already open on the file allow each
// other's access: a reader needs everybody to share reading, a writer writing, and the new
// handle must share whatever the others already do. Attribute-only access shares with all.
bool SharingConflicts(const struct stat& st, bool read, bool write, std::uint32_t share) {
    for (const auto& [handle, open] : Table()) {
        if (open.dev != st.st_dev || open.ino != st.st_ino) continue;
        if ((read && !(open.share & kShareRead)) || (write && !(open.share & kShareWrite)) ||
            (open.read && !(share & kShareRead)) || (open.write && !(share & kShareWrite)))
            return true;
    }
    return false;
}

// Empties the file of a descriptor that may be open for reading only: through a second descriptor
// for writing, opened at the same name and checked to be the same file.
bool EmptyOpened(const Place& place, int fd, const struct stat& opened) {
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return ::ftruncate(fd, 0) == 0;
    const Fd writer(OpenAt(place, O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!writer.Valid() || ::fstat(writer.Get(), &st) != 0) return false;
    if (st.st_dev != opened.st_dev || st.st_ino != opened.st_ino) {
        errno = EACCES;
        return false;
    }
    return ::ftruncate(writer.Get(), 0) == 0;
}

// A Windows port hands over bytes as they are: no echo, no line editing, no CR/LF changes.
void MakeRaw(int fd) {
    struct termios t;
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

} // namespace

Handle OpenRegistered(const Place& place, const OpenRequest& request) {
    const bool read = (request.access & kGenericRead) != 0;
    const bool write = (request.access & kGenericWrite) != 0;
    const bool checked = place.confined && !place.device; // a server's file, not a port
    std::lock_guard<std::mutex> lock(TableMutex());
    struct stat st;
    const bool exists = StatusAt(place, st);
    if (!exists && place.mustBeFolder && place.broken == 0) {
        // A file cannot be made under a name that ends in a separator.
        const bool creates = request.exclusiveCreate || request.disposition == kCreateAlways;
        FailAt(creates ? EISDIR : errno, place, ErrorContext::Generic);
        return kInvalidHandle;
    }
    if (!exists && place.device) {
        // A port whose node is missing must never turn into a regular file of that name.
        Fail(kErrorFileNotFound, ENOENT);
        return kInvalidHandle;
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            Fail(kErrorAccessDenied, EISDIR);
            return kInvalidHandle;
        }
        if (checked && (!S_ISREG(st.st_mode) || IsForeignLink(place, st))) {
            // The server opens files: a pipe, a socket or a device node would block its
            // connection or reach what no file command is meant for, and another user's file
            // linked in here is as far out of its reach as the folder it lies in.
            Fail(kErrorAccessDenied, EACCES);
            return kInvalidHandle;
        }
        if (request.exclusiveCreate) {
            Fail(kErrorFileExists, EEXIST);
            return kInvalidHandle;
        }
        const bool replaces = write || request.disposition == kCreateAlways;
        if (!place.device && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && replaces) {
            Fail(kErrorAccessDenied, EACCES);
            return kInvalidHandle;
        }
        if (SharingConflicts(st, read, write, request.share)) {
            Fail(kErrorSharingViolation, EBUSY);
            return kInvalidHandle;
        }
    }

    // Not blocking while opening: a port must not wait for its carrier, a pipe not for its
    // other end. Reads and writes block as usual afterwards.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                (read && write ? O_RDWR
                 : write       ? O_WRONLY
                               : O_RDONLY);
    // A server's file is emptied only once the descriptor shows what it is.
    const bool empties = !place.device && !request.exclusiveCreate &&
                         request.disposition == kCreateAlways;
    if (!place.device) { // a port's node is never created nor emptied
        if (request.exclusiveCreate)
            flags |= O_CREAT | O_EXCL;
        else if (request.disposition == kCreateAlways)
            flags |= O_CREAT | (checked ? 0 : O_TRUNC);
    }
    Fd fd(OpenAt(place, flags, request.createMode));
    if (!fd.Valid()) {
        FailAt(errno, place,
               request.exclusiveCreate ? ErrorContext::CreateNew : ErrorContext::Generic);
        return kInvalidHandle;
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    if (place.device && ::isatty(fd.Get())) MakeRaw(fd.Get());
    struct stat opened;
    if (::fstat(fd.Get(), &opened) != 0) {
        FailAt(errno, place, ErrorContext::Generic);
        return kInvalidHandle;
    }
    if (checked && (!S_ISREG(opened.st_mode) || IsForeignLink(place, opened) ||
                    (exists && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)))) {
        // Swapped for something else since the look above.
        Fail(kErrorAccessDenied, EACCES);
        return kInvalidHandle;
    }
    if (checked && empties && opened.st_size != 0 && !EmptyOpened(place, fd.Get(), opened)) {
        FailAt(errno, place, ErrorContext::Generic);
        return kInvalidHandle;
    }
    OpenRecord record;
    record.dev = opened.st_dev;
    record.ino = opened.st_ino;
    record.read = read;
    record.write = write;
    record.share = request.share;
    record.device = place.device;
    const Handle handle = fd.Release();
    Table()[handle] = record;
    return handle;
}

Handle RegisterOpened(int fd, const OpenRequest& request, ExtractBudget* budget) {
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        FailErrno(errno, "", ErrorContext::Generic);
        ::close(fd);
        return kInvalidHandle;
    }
    std::lock_guard<std::mutex> lock(TableMutex());
    OpenRecord record;
    record.dev = opened.st_dev;
    record.ino = opened.st_ino;
    record.read = (request.access & kGenericRead) != 0;
    record.write = (request.access & kGenericWrite) != 0;
    record.share = request.share;
    record.budget = budget;
    Table()[fd] = record;
    return fd;
}

bool IsOpenHere(const struct stat& st) {
    std::lock_guard<std::mutex> lock(TableMutex());
    for (const auto& [handle, open] : Table())
        if (open.dev == st.st_dev && open.ino == st.st_ino) return true;
    return false;
}

bool LookUp(Handle handle, OpenRecord& out) {
    std::lock_guard<std::mutex> lock(TableMutex());
    const auto it = Table().find(handle);
    if (it == Table().end()) return false;
    out = it->second;
    return true;
}

bool StoreTimeouts(Handle handle, const CommTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(TableMutex());
    const auto it = Table().find(handle);
    if (it == Table().end()) return false;
    it->second.hasTimeouts = true;
    it->second.timeouts = timeouts;
    return true;
}

namespace {

void ReadBirth(int dirfd, const char* path, int flags, FileStatus& out) {
    struct statx sx;
    out.hasBirth =
        ::statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0;
    if (out.hasBirth) {
        out.birth.tv_sec = sx.stx_btime.tv_sec;
        out.birth.tv_nsec = sx.stx_btime.tv_nsec;
    }
}

} // namespace

bool StatusOf(int fd, FileStatus& out) {
    if (::fstat(fd, &out.st) != 0) return false;
    ReadBirth(fd, "", AT_EMPTY_PATH, out);
    return true;
}

bool StatusOfName(int folder, const char* name, int flags, FileStatus& out) {
    if (::fstatat(folder, name, &out.st, flags) != 0) return false;
    ReadBirth(folder, name, flags, out);
    return true;
}

platform::FileTime FileTimeFrom(const struct timespec& t) {
    const platform::FileTime whole = platform::FileTimeFromUnix(t.tv_sec);
    const std::uint64_t ticks =
        ((static_cast<std::uint64_t>(whole.highDateTime) << 32) | whole.lowDateTime) +
        static_cast<std::uint64_t>(t.tv_nsec / 100);
    return platform::FileTime{static_cast<std::uint32_t>(ticks),
                              static_cast<std::uint32_t>(ticks >> 32)};
}

} // namespace detail

using namespace detail;

namespace {

// How long a read of a port waits for its first byte, in milliseconds (-1: until one comes).
int DeviceWait(const OpenRecord& record, std::uint32_t count) {
    if (!record.hasTimeouts) return -1;
    const CommTimeouts& t = record.timeouts;
    if (t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0)
        return t.readIntervalTimeout == kMaxDword ? 0 : -1;
    std::uint64_t wait = t.readTotalTimeoutConstant;
    if (t.readTotalTimeoutMultiplier != kMaxDword)
        wait += static_cast<std::uint64_t>(t.readTotalTimeoutMultiplier) * count;
    return static_cast<int>(std::min<std::uint64_t>(wait, INT_MAX));
}

bool ReadDevice(Handle handle, const OpenRecord& record, char* buffer, std::uint32_t count,
                std::uint32_t& done) {
    const int wait = DeviceWait(record, count);
    if (wait >= 0) {
        struct pollfd p {
            handle, POLLIN, 0
        };
        int ready;
        do {
            ready = ::poll(&p, 1, wait);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return FailErrno(errno, "", ErrorContext::Transfer);
        if (ready == 0) return true; // the time-out passed: a successful read of nothing
    }
    ssize_t n;
    do {
        n = ::read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN) return true;
        return FailErrno(errno, "", ErrorContext::Transfer);
    }
    done = static_cast<std::uint32_t>(n);
    return true;
}

// The position that a move of distance from origin gives; fails with 87 for an unknown origin
// or a position that cannot be represented.
bool TargetPosition(Handle handle, std::int64_t distance, int origin, std::int64_t& target) {
    std::int64_t base = 0;
    if (origin == 1) {
        base = ::lseek(handle, 0, SEEK_CUR);
        if (base < 0) return FailErrno(errno, "", ErrorContext::Generic);
    } else if (origin == 2) {
        struct stat st;
        if (::fstat(handle, &st) != 0) return FailErrno(errno, "", ErrorContext::Generic);
        base = st.st_size;
    } else if (origin != 0) {
        return Fail(kErrorInvalidParameter, EINVAL);
    }
    if (__builtin_add_overflow(base, distance, &target))
        return Fail(kErrorInvalidParameter, EINVAL);
    if (target < 0) return Fail(kErrorNegativeSeek, EINVAL);
    return true;
}

} // namespace

Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                  Disposition disposition) {
    Place host;
    if (!Translate(path, host)) return kInvalidHandle;
    OpenRequest request;
    request.access = access;
    request.share = share;
    request.disposition = disposition;
    request.exclusiveCreate = disposition == kCreateNew;
    return OpenRegistered(host, request);
}

Handle DuplicateForReading(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return FailErrno(errno, "", ErrorContext::Generic), kInvalidHandle;
    // A duplicate shares the position: the readings of one file follow each other, and each
    // starts at the beginning.
    if (::lseek(copy, 0, SEEK_SET) != 0) {
        FailErrno(errno, "", ErrorContext::Generic);
        ::close(copy);
        return kInvalidHandle;
    }
    OpenRequest request;
    request.access = kGenericRead;
    request.share = kShareRead | kShareWrite;
    return RegisterOpened(copy, request);
}

bool CloseHandle(Handle handle) {
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        if (Table().erase(handle) == 0) return Fail(kErrorInvalidHandle, EBADF);
    }
    if (::close(handle) != 0) return FailErrno(errno, "", ErrorContext::Generic);
    return true;
}

bool ReadFile(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) {
    std::uint32_t total = 0;
    if (done != nullptr) *done = 0;
    OpenRecord record;
    if (!LookUp(handle, record)) return Fail(kErrorInvalidHandle, EBADF);
    char* bytes = static_cast<char*>(buffer);
    if (record.device) {
        if (!ReadDevice(handle, record, bytes, count, total)) return false;
        if (done != nullptr) *done = total;
        return true;
    }
    while (total < count) {
        const ssize_t n = ::read(handle, bytes + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailErrno(errno, "", ErrorContext::Transfer);
        }
        if (n == 0) break;
        total += static_cast<std::uint32_t>(n);
    }
    if (done != nullptr) *done = total;
    return true;
}

bool WriteFile(Handle handle, const void* buffer, std::uint32_t count, std::uint32_t* done) {
    std::uint32_t total = 0;
    if (done != nullptr) *done = 0;
    OpenRecord record;
    if (!LookUp(handle, record)) return Fail(kErrorInvalidHandle, EBADF);
    if (record.budget != nullptr && !record.budget->Write(count))
        return Fail(kErrorDiskFull, EFBIG);
    const char* bytes = static_cast<const char*>(buffer);
    while (total < count) {
        const ssize_t n = ::write(handle, bytes + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailErrno(errno, "", ErrorContext::Transfer);
        }
        total += static_cast<std::uint32_t>(n);
        if (done != nullptr) *done = total;
    }
    return true;
}

std::uint32_t SetFilePointer(Handle handle, std::int32_t distance, int origin) {
    OpenRecord record;
    if (!LookUp(handle, record)) {
        Fail(kErrorInvalidHandle, EBADF);
        return kInvalidSetFilePointer;
    }
    std::int64_t target = 0;
    if (!TargetPosition(handle, distance, origin, target)) return kInvalidSetFilePointer;
    if (target > 0xFFFFFFFFLL) {
        Fail(kErrorInvalidParameter, EINVAL);
        return kInvalidSetFilePointer;
    }
    if (::lseek(handle, target, SEEK_SET) < 0) {
        FailErrno(errno, "", ErrorContext::Generic);
        return kInvalidSetFilePointer;
    }
    SetLastError(0);
    return static_cast<std::uint32_t>(target);
}

bool SetFilePointerEx(Handle handle, std::int64_t distance, std::int64_t* newPosition, int origin) {
    OpenRecord record;
    if (!LookUp(handle, record)) return Fail(kErrorInvalidHandle, EBADF);
    std::int64_t target = 0;
    if (!TargetPosition(handle, distance, origin, target)) return false;
    if (::lseek(handle, target, SEEK_SET) < 0) return FailErrno(errno, "", ErrorContext::Generic);
    if (newPosition != nullptr) *newPosition = target;
    return true;
}

bool GetFileSizeEx(Handle handle, std::int64_t* size) {
    OpenRecord record;
    if (!LookUp(handle, record)) return Fail(kErrorInvalidHandle, EBADF);
    struct stat st;
    if (::fstat(handle, &st) != 0) return FailErrno(errno, "", ErrorContext::Generic);
    if (size != nullptr) *size = st.st_size;
    return true;
}

bool GetFileTime(Handle handle, platform::FileTime* creation, platform::FileTime* lastAccess,
                 platform::FileTime* lastWrite) {
    OpenRecord record;
    if (!LookUp(handle, record)) return Fail(kErrorInvalidHandle, EBADF);
    FileStatus status;
    if (!StatusOf(handle, status)) return FailErrno(errno, "", ErrorContext::Generic);
    if (creation != nullptr)
        *creation = FileTimeFrom(status.hasBirth ? status.birth : status.st.st_ctim);
    if (lastAccess != nullptr) *lastAccess = FileTimeFrom(status.st.st_atim);
    if (lastWrite != nullptr) *lastWrite = FileTimeFrom(status.st.st_mtim);
    return true;
}

} // namespace winfs
