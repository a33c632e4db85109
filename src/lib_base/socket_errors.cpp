/*
 * Maps the socket error codes a socket records to the fixed texts shown by GetLastError and by the
 * socket traces. SocketErrorText searches kErrorTexts with a binary search, so the table must stay
 * sorted by ascending code; a row out of order can make lookups of nearby codes miss. Code 0 gives
 * an empty text, and any other code missing from the table gives one fixed unknown-error text.
 * SocketErrorTextCount reports the number of rows.
 */
#include "lib_base/sockets.h"

#include <algorithm>
#include <iterator>

namespace {

// One row: a numeric error code and the text shown for it.
struct ErrorText {
    unsigned code;
    const char* text;
};

// The Winsock and Win32 codes a socket can record, with the words the library shows for them.
const ErrorText kErrorTexts[] = {
    {8, "Insufficient memory available."},
    {87, "One or more parameters are invalid."},
    {995, "Overlapped operation aborted."},
    {996, "Overlapped I/O event object not in signaled state."},
    {997, "Overlapped operations will complete later."},
    {10004, "Interrupted function call."},
    {10009, "File handle is not valid."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "tSocket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol is wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "tSocket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Can't assign requested address."},
    {10050, "Network is down."},
    {10051, "ICMP network unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space is supported."},
    {10056, "tSocket is already connected."},
    {10057, "tSocket is not connected."},
    {10058, "Can't send after socket shutdown."},
    {10059, "Too many references."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "Name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty."},
    {10067, "Too many processes."},
    {10068, "User quota exceeded."},
    {10069, "Disk quota exceeded."},
    {10070, "Stale file handle reference."},
    {10071, "Item is remote. Not available locally."},
    {10091, "Network subsystem is unavailable."},
    {10092, "Socket Version out of range."},
    {10093, "Socket Engine not initialized."},
    {10101, "Graceful shutdown in progress."},
    {10102, "No more results."},
    {10103, "Call has been canceled."},
    {10104, "Procedure call table is invalid."},
    {10105, "Service provider is invalid."},
    {10106, "Service provider failed to initialize."},
    {10107, "System call failure."},
    {10108, "Service not found."},
    {10109, "Class type not found."},
    {10112, "Database query was refused."},
    {11001, "Host not found."},
    {11002, "Nonauthoritative host not found. Try again later."},
    {11003, "Non-recoverable error."},
    {11004, "No data record of requested type."},
};

} // namespace

const char* SocketErrorText(unsigned code) {
    // SetLastError records 0 after a success, so a socket without an error gets an empty text
    // rather than the unknown text.
    if (code == 0) return "";
    const ErrorText* end = std::end(kErrorTexts);
    // lower_bound returns the first row whose code is not below the one wanted; the equality test
    // then rejects a neighbour, so 10000 lands on 10004 and is reported as unknown.
    const ErrorText* found = std::lower_bound(
        std::begin(kErrorTexts), end, code,
        [](const ErrorText& entry, unsigned wanted) { return entry.code < wanted; });
    if (found != end && found->code == code) return found->text;
    return "UNKNOW ERROR (WIN)";
}

int SocketErrorTextCount() {
    // Counted from the table itself, so adding a row changes the count without further edits.
    return static_cast<int>(std::size(kErrorTexts));
}
