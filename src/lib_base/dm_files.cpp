// Open files and ports: opening, closing, reading, writing, lines, positions, lengths and times.
#include "lib_base/datetime.h"
#include "lib_base/diskman_local.h"
#include "lib_base/utils.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Opens files and ports through the host layer and keeps each host handle in the handle table, so
// callers only ever hold its number. Every later call turns that number back into a host handle
// through the table: GetHandle throws for a number outside the table, while FindHandle does not.
// Closed slots give -1. Failures record a file-error code in lastError_. Each int overload widens
// its count and narrows the 64-bit result. FileReadLine depends on FileTell64 and FileSeek to step
// back to the end of the line, and FileGetTime may open and close a handle of its own.
constexpr const char* kSource = "lib_base/dm_files";

// A path is retried as a port only when its upper-cased form equals one of these names exactly, so
// "com1" qualifies but "COM1:" does not.
const char* const kPortNames[] = {"LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
                                  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};

// Only a path that is exactly a port's name may be retried as that port.
bool IsPortName(const tString& path) {
    tString upper(path);
    upper.Upper();
    for (const char* name : kPortNames)
        if (upper == name) return true;
    return false;
}

// Bits 0x30 of the open mode pick the sharing. 0x00 shares reading and writing, 0x20 shares
// reading only, 0x30 shares writing only, and 0x10 shares nothing. For example, mode 0x21 opens
// with read sharing.
std::uint32_t ShareOf(int mode) {
    switch (mode & 0x30) {
    case 0x00:
        return winfs::kShareRead | winfs::kShareWrite;
    case 0x20:
        return winfs::kShareRead;
    case 0x30:
        return winfs::kShareWrite;
    default:
        return 0;
    }
}

// The runtime library's decimal conversion: leading blanks and a sign, digits up to the first
// other character, 0 without digits, clamped to the 32-bit range.
int DecimalOf(const tString& text) {
    // For example, "  +12abc" gives 12, while "99999999999" is clamped to INT_MAX.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

} // namespace

// The settings are "baud,parity,data bits,stop bits[,read time-out in ms]". With fewer than four
// tokens, the defaults are written to the port unchanged. For example, "19200,0,8,0" sets 19200
// baud and keeps the 1000 ms time-out. A false return makes FileOpen close the handle and fail.
bool tDiskManLocalAbs::ApplyDeviceSettings(tHostHandle host, const char* settings) {
    std::uint32_t baud = 9600;
    std::uint8_t parity = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 0;
    std::uint32_t readTimeout = 1000;
    tTokList tokens(settings, ",");
    if (tokens.Count() >= 4) {
        tIterator<tString> it(&tokens);
        baud = static_cast<std::uint32_t>(DecimalOf(*it.Next()));
        parity = static_cast<std::uint8_t>(DecimalOf(*it.Next()));
        dataBits = static_cast<std::uint8_t>(DecimalOf(*it.Next()));
        stopBits = static_cast<std::uint8_t>(DecimalOf(*it.Next()));
        if (tokens.Count() >= 5) readTimeout = static_cast<std::uint32_t>(DecimalOf(*it.Next()));
    }
    winfs::CommState state{};
    if (!winfs::GetCommState(host, &state)) return false;
    state.baudRate = baud;
    state.parity = parity;
    state.byteSize = dataBits;
    state.stopBits = stopBits;
    if (!winfs::SetCommState(host, state)) return false;
    // Reads return at once with what has arrived, or wait up to the time-out for a first byte.
    winfs::CommTimeouts timeouts{};
    winfs::GetCommTimeouts(host, &timeouts);
    timeouts.readIntervalTimeout = winfs::kMaxDword;
    timeouts.readTotalTimeoutMultiplier = winfs::kMaxDword;
    timeouts.readTotalTimeoutConstant = readTimeout;
    winfs::SetCommTimeouts(host, timeouts);
    return true;
}

// Bit 0x08 creates the file, truncating it and sharing nothing. Any of bits 0x07, or the create
// bit, asks for read-write access; otherwise the file is opened read-only. Bits 0x30 choose the
// sharing of an existing file. The unnamed parameters are ignored. The result is the handle
// number, or -1.
int tDiskManLocalAbs::FileOpen(const char* path, int mode, int, const char* deviceSettings,
                               bool caseFlag, bool) {
    tString copy(path != nullptr ? path : "");
    ToWinPath(copy, caseFlag);
    lastError_ = 0;
    const bool create = (mode & 0x08) != 0;
    const std::uint32_t access = create || (mode & 0x07) != 0
                                     ? winfs::kGenericRead | winfs::kGenericWrite
                                     : winfs::kGenericRead;
    winfs::Handle host = winfs::CreateFile(copy.c_str(), access, create ? 0 : ShareOf(mode),
                                           create ? winfs::kCreateAlways : winfs::kOpenExisting);
    if (host == winfs::kInvalidHandle) {
        // The first failure is recorded before any port retry; the reset at the end clears it if
        // the retry opens the port.
        RecordHostError(kSource, __LINE__);
        if (IsPortName(copy)) {
            host =
                winfs::CreateFile(copy.c_str(), winfs::kGenericWrite | winfs::kFileReadAttributes,
                                  winfs::kShareRead, winfs::kCreateAlways);
            if (host == winfs::kInvalidHandle) RecordHostError(kSource, __LINE__);
        }
    }
    if (host == winfs::kInvalidHandle) return -1;
    // Settings are applied to whatever was opened, not only to ports.
    if (deviceSettings != nullptr && !ApplyDeviceSettings(host, deviceSettings)) {
        RecordHostError(kSource, __LINE__);
        winfs::CloseHandle(host);
        return -1;
    }
    lastError_ = 0;
    // The table keeps the caller's path as given, not the converted copy.
    return handles_->AddHandle(host, path);
}

// This is always a create: read-write, truncating, and unshared.
int tDiskManLocalAbs::FileCreate(const char* path, int, int unused, bool caseFlag) {
    return FileOpen(path, 0x08, unused, nullptr, caseFlag, false);
}

// A number without an open record is still checked by FindHandle without throwing. Nothing between
// the reset and the return sets lastError_, so both paths return true.
bool tDiskManLocalAbs::FileClose(int handle) {
    lastError_ = 0;
    const tHostHandle host = handles_->FindHandle(handle);
    if (host == -1) return true;
    winfs::CloseHandle(host); // a failed close leaves nothing to report
    handles_->RemoveHandle(handle);
    return lastError_ == 0;
}

// An open handle gives the number of bytes read, and a failure gives -1. A closed slot also
// returns -1 but leaves lastError_ unchanged. A count of 2^32 or more is cut to its low 32 bits by
// the cast.
std::int64_t tDiskManLocalAbs::FileRead(int handle, void* buffer, std::int64_t count) {
    const tHostHandle host = handles_->GetHandle(handle);
    if (host == -1) return -1;
    if (count < 0) {
        // No buffer has that size; the host would take it as a count near 4 GiB.
        lastError_ = hostToFE(winfs::kErrorInvalidParameter, kSource, __LINE__);
        return -1;
    }
    std::uint32_t done = 0;
    if (!winfs::ReadFile(host, buffer, static_cast<std::uint32_t>(count), &done)) {
        RecordHostError(kSource, __LINE__);
        return -1;
    }
    lastError_ = 0;
    return done;
}

int tDiskManLocalAbs::FileRead(int handle, void* buffer, int count) {
    return static_cast<int>(FileRead(handle, buffer, static_cast<std::int64_t>(count)));
}

// Unlike FileRead, failures return 0 rather than -1, so lastError_ separates a failure from an
// empty read. A closed slot still gives -1.
std::int64_t tDiskManLocalAbs::FileReadString(int handle, tString& target, std::int64_t count) {
    const tHostHandle host = handles_->GetHandle(handle);
    if (host == -1) return -1;
    lastError_ = -1;
    if (count < 0 || count >= MAX_STRING_SIZE) {
        // No string holds that much: the same failure as memory running out.
        lastError_ =
            hostToFE(count < 0 ? winfs::kErrorInvalidParameter : winfs::kErrorNotEnoughMemory,
                     kSource, __LINE__);
        return 0;
    }
    // One byte more than count is reserved, and SetLength then trims the string to the bytes
    // actually read.
    target.EnsureUnique(static_cast<int>(count) + 1);
    std::uint32_t done = 0;
    if (!winfs::ReadFile(host, target.Ref()->Chars(), static_cast<std::uint32_t>(count), &done)) {
        RecordHostError(kSource, __LINE__);
        return 0;
    }
    lastError_ = 0;
    target.SetLength(static_cast<int>(done));
    return done;
}

int tDiskManLocalAbs::FileReadString(int handle, tString& target, int count) {
    return static_cast<int>(FileReadString(handle, target, static_cast<std::int64_t>(count)));
}

// A failure returns 0 with lastError_ set, and a closed slot returns -1.
std::int64_t tDiskManLocalAbs::FileWrite(int handle, const void* buffer, std::int64_t count) {
    const tHostHandle host = handles_->GetHandle(handle);
    if (host == -1) return -1;
    lastError_ = -1;
    if (count < 0) {
        // Writing "a count near 4 GiB" would read far past the caller's buffer.
        lastError_ = hostToFE(winfs::kErrorInvalidParameter, kSource, __LINE__);
        return 0;
    }
    std::uint32_t done = 0;
    if (!winfs::WriteFile(host, buffer, static_cast<std::uint32_t>(count), &done)) {
        RecordHostError(kSource, __LINE__);
        return 0;
    }
    lastError_ = 0;
    return done;
}

int tDiskManLocalAbs::FileWrite(int handle, const void* buffer, int count) {
    return static_cast<int>(FileWrite(handle, buffer, static_cast<std::int64_t>(count)));
}

int tDiskManLocalAbs::FileWriteString(int handle, const char* text) {
    // A null text writes zero bytes.
    return FileWrite(handle, text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}

// Both forms keep 64-bit positions, so that lines past 2 GiB come back in order.
std::int64_t tDiskManLocalAbs::FileReadLine(int handle, char* buffer, std::int64_t size) {
    // This call is made only for its out-of-range assertion. A closed slot makes FileRead return
    // -1 below, so the function returns 0.
    handles_->GetHandle(handle);
    lastError_ = -1;
    if (size < 1) {
        lastError_ = hostToFE(winfs::kErrorInvalidParameter, kSource, __LINE__);
        return 0;
    }
    const std::int64_t start = FileTell64(handle);
    // One byte of the buffer is kept for the NUL.
    const std::int64_t n = FileRead(handle, buffer, std::min<std::int64_t>(size - 1, 0xFFFFFFFF));
    if (n == -1) return 0;
    lastError_ = 0;
    buffer[n] = '\0';
    // The scan stops at the first NUL, so a zero byte in the data ends it as if no newline came.
    // For example, with "ab\r\ncd", n is 6 and the newline is at i=3. The CR and LF become NULs,
    // the file is repositioned to start+4, and the function returns 4, which counts both
    // characters.
    for (std::int64_t i = 0; buffer[i] != '\0'; ++i) {
        if (buffer[i] != '\n') continue;
        if (i > 0 && buffer[i - 1] == '\r') buffer[i - 1] = '\0';
        buffer[i] = '\0';
        FileSeek(handle, start + i + 1, 0);
        return i + 1;
    }
    // With no newline, all n bytes are returned and the position stays after them.
    return n;
}

int tDiskManLocalAbs::FileReadLine(int handle, char* buffer, int size) {
    return static_cast<int>(FileReadLine(handle, buffer, static_cast<std::int64_t>(size)));
}

// Origin 0 is the start, 1 the current position and 2 the end, as FileTell and FileLength use it.
// A position of 2 GiB or more comes back negative through the int cast.
int tDiskManLocalAbs::FileSeek(int handle, int offset, int origin) {
    const tHostHandle host = handles_->GetHandle(handle);
    if (host == -1) return -1;
    const std::uint32_t position = winfs::SetFilePointer(host, offset, origin);
    if (position == winfs::kInvalidSetFilePointer)
        RecordHostError(kSource, __LINE__);
    else
        lastError_ = 0;
    return static_cast<int>(position);
}

std::int64_t tDiskManLocalAbs::FileSeek(int handle, std::int64_t offset, int origin) {
    const tHostHandle host = handles_->GetHandle(handle);
    if (host == -1) return -1;
    std::int64_t position = 0;
    if (!winfs::SetFilePointerEx(host, offset, &position, origin)) {
        RecordHostError(kSource, __LINE__);
        return -1;
    }
    lastError_ = 0;
    return position;
}

int tDiskManLocalAbs::FileTell(int handle) {
    return FileSeek(handle, 0, 1);
}

std::int64_t tDiskManLocalAbs::FileTell64(int handle) {
    return FileSeek(handle, static_cast<std::int64_t>(0), 1);
}

// The end offset is found and the old position is then restored, so the caller's position is
// unchanged.
int tDiskManLocalAbs::FileLength(int handle) {
    const int position = FileSeek(handle, 0, 1);
    if (position < 0) return -1;
    const int end = FileSeek(handle, 0, 2);
    FileSeek(handle, position, 0);
    return end;
}

// The call neither checks for a closed slot nor records an error; any failure simply returns 0.
std::int64_t tDiskManLocalAbs::FileSize(int handle) {
    const tHostHandle host = handles_->GetHandle(handle);
    std::int64_t size = 0;
    return winfs::GetFileSizeEx(host, &size) ? size : 0;
}

// Given a path, the function opens it read-only with full sharing, reads its time, and closes it
// again. Without a path it uses handle. The write time is used first, then the creation time, then
// the access time, skipping any field the lambda treats as unset. The chosen time goes through
// FileTimeToLocal to seconds since 1970.
bool tDiskManLocalAbs::FileGetTime(int handle, std::int64_t* time, const char* path,
                                   bool caseFlag) {
    lastError_ = 0;
    if (path != nullptr) {
        handle = FileOpen(path, 0, 0, nullptr, caseFlag, false);
        if (lastError_ != 0) return false;
    }
    const tHostHandle host = handles_->GetHandle(handle);
    if (host == -1) return false;
    platform::FileTime creation{};
    platform::FileTime access{};
    platform::FileTime write{};
    if (winfs::GetFileTime(host, &creation, &access, &write)) {
        const auto unset = [](const platform::FileTime& t) {
            return t.lowDateTime == 0xFFFFFFFF && t.highDateTime == 0;
        };
        const platform::FileTime& chosen = !unset(write)      ? write
                                           : !unset(creation) ? creation
                                                              : access;
        std::int64_t seconds = 0;
        FileTimeToLocal(&chosen, &seconds);
        if (time != nullptr) *time = seconds;
    } else {
        RecordHostError(kSource, __LINE__);
    }
    if (path != nullptr) {
        // FileClose resets lastError_ to 0, so the time-reading result is saved across it.
        const int error = lastError_;
        FileClose(handle);
        lastError_ = error;
    }
    return lastError_ == 0;
}
