// The socket calls of the library, with the behaviour the socket classes were written against.
//
// The socket classes expect Winsock: error codes in the 10000 range kept per thread, a select()
// over sets of at most 64 handles in which a failed non-blocking connect shows up as an
// exception, options given in Windows' levels, numbers and layouts, and sends that never kill the
// process. This layer gives them exactly that on top of POSIX sockets, and nothing else touches
// POSIX sockets for them.
#pragma once

#include <cstdint>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace winsock {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Error codes, as WSAGetLastError reports them.
constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
constexpr int WSA_INVALID_PARAMETER = 87;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The code reported for an errno that has no Winsock counterpart: outside every text table.
constexpr int kUnmappedError = 0x7FFF0000;

// Levels, options and commands in their Windows numbering; setsockopt, getsockopt and
// ioctlsocket translate them.
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoDebug = 0x0001;
constexpr int kSoReuseAddr = 0x0004;
constexpr int kSoKeepAlive = 0x0008;
constexpr int kSoDontRoute = 0x0010;
constexpr int kSoBroadcast = 0x0020;
constexpr int kSoLinger = 0x0080;
constexpr int kSoOobInline = 0x0100;
constexpr int kSoSndBuf = 0x1001;
constexpr int kSoRcvBuf = 0x1002;
constexpr int kSoSndTimeo = 0x1005; // a 32-bit count of milliseconds
constexpr int kSoRcvTimeo = 0x1006; // a 32-bit count of milliseconds
constexpr int kSoError = 0x1007;    // reads back a Winsock code
constexpr int kSoType = 0x1008;
constexpr int kIpProtoTcp = 6;
constexpr int kTcpNoDelay = 0x0001;
constexpr long kFionbio = static_cast<long>(0x8004667EL);
constexpr long kFionread = 0x4004667FL;
constexpr int kSdReceive = 0;
constexpr int kSdSend = 1;
constexpr int kSdBoth = 2;
constexpr int kMsgPeek = 0x2;

// The Windows linger record: two 16-bit fields.
struct WsLinger {
    std::uint16_t l_onoff;
    std::uint16_t l_linger;
};

// A Winsock handle set: a count and at most 64 handles.
constexpr unsigned kSetSize = 64;
struct FdSet {
    unsigned count;
    SOCKET handles[kSetSize];
};
void FdZero(FdSet& set);
// Adds the handle unless it is there already or the set is full (Winsock's FD_SET rule).
void FdAdd(SOCKET handle, FdSet& set);
bool FdIsSet(SOCKET handle, const FdSet& set);

// The calling thread's last error code.
int WSAGetLastError();
void WSASetLastError(int code);
// The Winsock code for an errno value, by symbolic name; kUnmappedError when none fits.
int CodeFromErrno(int error);

// Start-up and clean-up of the socket layer: ignores SIGPIPE for the whole process (the TLS
// library writes to sockets with plain write()). Both return 0.
int WSAStartup(std::uint16_t version);
int WSACleanup();

// The socket calls. On failure each returns SOCKET_ERROR (or INVALID_SOCKET, or null) and leaves
// the Winsock code for WSAGetLastError. accept, recv and recvfrom clear the code when they
// succeed, as Winsock does: the socket classes record it after them even then, and an orderly
// close (recv gives 0) must not carry an older failure along. The other calls leave it alone.
SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int connect(SOCKET s, const sockaddr* address, int length);
int bind(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int getsockname(SOCKET s, sockaddr* address, int* length);
// Sends the whole buffer: partial transfers are continued until every byte is gone or an error
// stops them (then the result is SOCKET_ERROR, except on a non-blocking socket that would block,
// which returns the count sent so far). Never raises SIGPIPE.
int send(SOCKET s, const char* data, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int ioctlsocket(SOCKET s, long command, std::uint32_t* argument);
// Winsock's select: the sets are rewritten to hold the ready handles; a null time-out waits
// without limit. A connect that failed on a handle of both the write and the exception set shows
// in the exception set (not the write set), and its code becomes the thread's last error.
int select(int ignored, FdSet* readSet, FdSet* writeSet, FdSet* exceptSet, const timeval* timeout);

// inet_addr as Winsock has it: INADDR_NONE for a text that is no address.
std::uint32_t inet_addr(const char* text);
int gethostname(char* name, int length);
// The first IPv4 address of a host name (thread-safe, in place of gethostbyname's first entry);
// false with a code 11001 to 11004 when there is none.
bool ResolveFirstIPv4(const char* name, in_addr& address);
// The reverse look-up of a 4-byte IPv4 address, in place of gethostbyaddr: a record of the
// calling thread that the next call replaces (not to be freed); null when there is no name.
hostent* gethostbyaddr(const char* address, int length, int type);

// Whether the peer has shut its sending side down or the connection has failed, without reading
// anything (there is no Winsock call for this; the debugger asks it of a connection that nobody
// reads while the program is stopped).
bool PeerHasClosed(SOCKET s);
// Whether a read would not wait: bytes have come, the peer has closed, or the connection has
// failed (another call with no Winsock twin, for a thread that waits for more than the socket).
bool HasInput(SOCKET s);

} // namespace winsock
