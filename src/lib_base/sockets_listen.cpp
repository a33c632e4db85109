// The operations of tSocket off the client road: listening and accepting, datagrams, host names,
// the line helpers nothing calls, the process-wide settings and the start-up of the layer.
#include "lib_base/errors.h"
#include "lib_base/sockets.h"

#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

namespace {

// Function-local static, so the lock is constructed on the first call, even when that happens
// during static initialisation.
tCriticalSection& SettingsLock() {
    static tCriticalSection lock;
    return lock;
}

// Built before main, so that the first Instance call never races its own creation.
tCriticalSection& g_settingsLock = SettingsLock();

} // namespace

// Datagram sockets have no connection queue, so they report success without calling listen; a
// stream failure records the system error and returns false.
bool tSocket::Listen(int backlog) {
    if (trace_) TraceF("[Listen] Hnd %i MaxQueue %i\n", handle_, backlog);
    if (type_ == SOCK_DGRAM) return true;
    if (winsock::listen(handle_, backlog) == SOCKET_ERROR) {
        SetLastError(winsock::WSAGetLastError(), "Listen()");
        return false;
    }
    return true;
}

bool tSocket::Bind() {
    return Guarded([&] {
        if (trace_) TraceF("[Bind] Hnd %i\n", handle_);
        if (winsock::bind(handle_, reinterpret_cast<const sockaddr*>(&address_),
                          sizeof(address_)) == SOCKET_ERROR) {
            SetLastError(winsock::WSAGetLastError(), "Bind()");
            return false;
        }
        // A port of 0 asks the system to choose one; getsockname then writes the chosen address
        // back into address_, so GetPort afterwards returns the real port rather than 0.
        if (address_.sin_port != 0) return true;
        int length = sizeof(address_);
        if (winsock::getsockname(handle_, reinterpret_cast<sockaddr*>(&address_), &length) ==
            SOCKET_ERROR) {
            SetLastError(winsock::WSAGetLastError(), "Bind() - getsockname");
            return false;
        }
        return true;
    });
}

bool tSocket::GetName() {
    int length = sizeof(address_);
    if (winsock::getsockname(handle_, reinterpret_cast<sockaddr*>(&address_), &length) ==
        SOCKET_ERROR) {
        SetLastError(winsock::WSAGetLastError(), "GetName()");
        return false;
    }
    return true;
}

// On success the caller owns the returned socket, whose address_ holds the peer's address; on
// failure it is deleted and null returned. Only stream sockets call accept, so for any other type
// the result rests on the handle a new tSocket starts with.
tSocket* tSocket::Accept() {
    if (trace_) TraceF("[Accept] Hnd %i\n", handle_);
    tSocket* accepted = new tSocket();
    if (type_ == SOCK_STREAM) {
        int length = sizeof(accepted->address_);
        accepted->handle_ =
            winsock::accept(handle_, reinterpret_cast<sockaddr*>(&accepted->address_), &length);
        SetLastError(winsock::WSAGetLastError(), "Accept()");
    }
    if (accepted->handle_ == INVALID_SOCKET) {
        delete accepted;
        return nullptr;
    }
    return accepted;
}

tSocket* tSocket::AcceptWT(int seconds) {
    tSocketUse use(this);
    if (trace_) TraceF("[AcceptWT] Hnd %i TimeOut %i\n", handle_, seconds);
    tSocket* accepted = new tSocket();
    // With a timeout, no connection within it returns null before accept is tried; with 0, the
    // listener is made blocking so that accept waits without limit.
    if (seconds != 0) {
        if (!WaitForReceive(seconds, 0)) {
            delete accepted;
            return nullptr;
        }
        SetNonBlocking(1);
    } else {
        SetNonBlocking(0);
    }
    if (type_ == SOCK_STREAM) {
        int length = sizeof(accepted->address_);
        accepted->handle_ =
            winsock::accept(handle_, reinterpret_cast<sockaddr*>(&accepted->address_), &length);
    }
    SetLastError(winsock::WSAGetLastError(), "AcceptWT()");
    if (accepted->handle_ == INVALID_SOCKET) {
        delete accepted;
        return nullptr;
    }
    // The new connection is put into blocking mode whatever mode the listener was left in.
    accepted->SetNonBlocking(0);
    // A stop flag seen after accept discards even a successful connection, so a stop set during
    // the wait still takes effect.
    if (acceptStop_ != 0) {
        delete accepted;
        return nullptr;
    }
    return accepted;
}

// Always null; AcceptSsl likewise always fails and IsSecure always reports false.
tSocket* tSocket::AcceptSslWT(int) {
    return nullptr;
}

bool tSocket::AcceptSsl(tSocket*) {
    return false;
}

bool tSocket::Initialize(bool) {
    return true;
}

bool tSocket::IsSecure() {
    return false;
}

// The address length is always sizeof(sockaddr_in), so to must point at an IPv4 address; a result
// of 0 or less records the error and is returned as it is.
int tSocket::SendTo(const sockaddr* to, const char* data, int size) {
    const int n = winsock::sendto(handle_, data, size, 0, to, sizeof(sockaddr_in));
    if (n <= 0) SetLastError(winsock::WSAGetLastError(), "SendTo()");
    return n;
}

int tSocket::ReceiveFrom(sockaddr* from, char* buffer, int size) {
    int length = sizeof(sockaddr_in);
    const int n = winsock::recvfrom(handle_, buffer, size, 0, from, &length);
    if (n <= 0) SetLastError(winsock::WSAGetLastError(), "ReceiveFrom()");
    return n;
}

// Converts from network byte order: a stored 0x5000 reads as 0x0050, that is 80, on a
// little-endian host.
std::uint16_t tSocket::GetPort() {
    return ntohs(address_.sin_port);
}

hostent* tSocket::GetHostByAddr(int type) {
    return winsock::gethostbyaddr(reinterpret_cast<const char*>(&address_.sin_addr), 4, type);
}

bool tSocket::ResolveHost(const char* name, tString& text) {
    if (name == nullptr) return false;
    // A "user@host" form names the host after its last at sign; one in first place is not seen.
    const char* host = name;
    for (std::size_t i = std::strlen(name); i-- > 1;) {
        if (name[i] == '@') {
            host = name + i + 1;
            break;
        }
    }
    in_addr address{};
    if (!winsock::ResolveFirstIPv4(host, address)) return false;
    char dotted[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address, dotted, sizeof dotted) == nullptr) return false;
    // text is assigned only here, so every failure above leaves it as it was.
    text.AssignChars(dotted);
    return true;
}

bool tSocket::GetHostAddress(tString& text) {
    char name[1024];
    if (winsock::gethostname(name, sizeof name) == SOCKET_ERROR) return false;
    if (!ResolveHost(name, text)) return false;
    if (trace_) TraceF("[GetHostAddress] Hnd %i %s %s\n", handle_, "Return", text.c_str());
    return true;
}

int tSocket::ReceiveLineRaw(char* buffer, int size, int seconds) {
    return ReceiveLineWith(buffer, size, seconds, -1, 0);
}

int tSocket::ReceiveLineLimited(char* buffer, int size, int seconds) {
    return ReceiveLineWith(buffer, size, seconds, -1, 10239);
}

// Splits the milliseconds into whole seconds and microseconds through float arithmetic: 2500 gives
// 2 s and 500000 microseconds, 250 gives 0 s and 250000.
int tSocket::ReceiveLineMs(char* buffer, int size, int milliseconds) {
    int seconds = 0;
    int microseconds;
    if (milliseconds < 1000) {
        microseconds = static_cast<int>(static_cast<float>(milliseconds / 1000.0f) * 1000000.0f);
    } else {
        seconds = milliseconds / 1000;
        microseconds =
            static_cast<int>(static_cast<float>((milliseconds % 1000) / 1000.0f) * 1000000.0f);
    }
    return ReceiveLineWith(buffer, size, seconds, microseconds, 0);
}

void tSocket::ClearSet(winsock::FdSet& set) {
    winsock::FdZero(set);
}

int tSocket::AddToSet(winsock::FdSet& set) {
    if (handle_ == INVALID_SOCKET) return -1;
    winsock::FdAdd(handle_, set);
    return 0;
}

// A null socket makes the guard do nothing; otherwise the count changes under the socket's lock,
// so concurrent guards never lose an update.
tSocketUse::tSocketUse(tSocketBase* socket) : socket_(socket) {
    if (socket_ == nullptr) return;
    tWaiting hold(&socket_->lock_);
    ++socket_->useCount_;
}

tSocketUse::~tSocketUse() {
    if (socket_ == nullptr) return;
    tWaiting hold(&socket_->lock_);
    --socket_->useCount_;
    // Signals on every release, not only at zero, so anything waiting on useDropped_ is woken at
    // each decrement.
    socket_->useDropped_.Signal();
}

// The first call builds the static while holding g_settingsLock, and every call returns the same
// object.
tSocketSettings* tSocketSettings::Instance() {
    tWaiting hold(&g_settingsLock);
    static tSocketSettings settings;
    return &settings;
}

void tSocketSettings::Set(int number, int value) {
    if (number >= 1 && number <= 4) values_[number - 1] = value;
}

int tSocketSettings::Get(int number) {
    // -1 is returned for an unknown number, a value Set can also store, so it alone does not tell
    // the two apart.
    if (number >= 1 && number <= 4) return values_[number - 1];
    return -1;
}

void SocketsStartup() {
    // Asks for Winsock version 2.2 and ignores the result; each call registers one more
    // SocketsCleanup to run at exit.
    winsock::WSAStartup(0x0202);
    std::atexit(SocketsCleanup);
}

void SocketsCleanup() {
    winsock::WSACleanup();
}
