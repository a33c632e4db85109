/*
 * An IPv4 socket wrapper over the winsock compatibility layer. tSocketBase holds the interrupt
 * flag, the transfer counters and the trace switches; tSocket adds the handle, the address and the
 * send, receive, wait and probe operations. Each Send and Receive passes through EnterTransfer and
 * LeaveTransfer, which claim the socket for one thread through runningThread_ and record a mode in
 * srMode_; the optional sync check uses that mode to refuse calls in the wrong order. Interrupt
 * sets a flag, signals a waitable counter and shuts the handle down, so blocked calls and sleeps
 * return. The destructor closes the handle and then waits a bounded time for GetUseCount to reach
 * zero.
 */
#include "lib_base/sockets.h"

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/utils.h"
#include "platform/format.h"
#include "platform/threads.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <arpa/inet.h>

namespace {

constexpr const char* kSource = "lib_base\\sockets";

// The socket layer is ready before main runs, for every socket of the process.
struct SocketsHolder {
    SocketsHolder() { SocketsStartup(); }
} g_socketsHolder;

} // namespace

// ---------------------------------------------------------------------------------------------
// tSocketBase

tSocketBase::tSocketBase() = default;

tSocketBase::~tSocketBase() = default;

// The base ignores the timeout and calls the plain virtual Connect.
bool tSocketBase::Connect(int) {
    return Connect();
}

// No flags and no timeout: a plain read.
int tSocketBase::Receive(char* data, int size) {
    return Receive(data, size, 0, 0);
}

void tSocketBase::SetSRMode(int) {}

bool tSocketBase::HasBufferedInput() {
    return false;
}

void tSocketBase::Interrupt() {
    // The flag is set before the signal, so a sleeper woken by the signal finds it set.
    interrupted_.store(true, std::memory_order_release);
    interruption_.Signal();
    const SOCKET handle = GetHandle();
    // Shutting down both directions makes a send, recv or select blocked on the handle return.
    if (handle != INVALID_SOCKET) winsock::shutdown(handle, winsock::kSdBoth);
}

bool tSocketBase::SleepUnlessInterrupted(std::uint32_t milliseconds) {
    // The count first: an Interrupt after the look at the flag moves it, and the wait ends.
    const std::uint64_t seen = interruption_.Count();
    if (Interrupted()) return false;
    // true means the whole sleep passed; false means an Interrupt came before or during it.
    return !interruption_.WaitPast(seen, milliseconds);
}

void tSocketBase::CountSend(int n) {
    ++sends_;
    bytesSent_ += static_cast<std::uint64_t>(n);
    // Callers count only positive transfers, so the unsigned compare sees real sizes.
    if (static_cast<std::uint32_t>(n) > largestSend_) largestSend_ = static_cast<std::uint32_t>(n);
}

void tSocketBase::CountReceive(int n) {
    ++receives_;
    bytesReceived_ += static_cast<std::uint64_t>(n);
    if (static_cast<std::uint32_t>(n) > largestReceive_)
        largestReceive_ = static_cast<std::uint32_t>(n);
}

void tSocketBase::SetSyncCheck(bool) {}

void tSocketBase::GetSendCounters(unsigned& sends, std::uint64_t& bytes, unsigned& largest) {
    sends = sends_;
    bytes = bytesSent_;
    largest = largestSend_;
}

void tSocketBase::GetReceiveCounters(unsigned& receives, std::uint64_t& bytes, unsigned& largest) {
    receives = receives_;
    bytes = bytesReceived_;
    largest = largestReceive_;
}

void tSocketBase::SetTrace(bool on) {
    trace_ = on;
}

bool tSocketBase::GetTrace() {
    return trace_;
}

void tSocketBase::SetDataTrace(bool on) {
    dataTrace_ = on;
}

bool tSocketBase::GetDataTrace() {
    return dataTrace_;
}

// ---------------------------------------------------------------------------------------------
// Construction

tSocket::tSocket() {
    address_.sin_family = AF_INET;
}

tSocket::tSocket(unsigned address, unsigned short port, int type) {
    if (address == 0) {
        Setup("0.0.0.0", port, type);
    } else {
        tString text;
        // address arrives in host order; htonl gives the network order that IPToStr receives from
        // GetAddress too.
        IPToStr(static_cast<int>(htonl(address)), text);
        Setup(text.c_str(), port, type);
    }
}

tSocket::tSocket(const char* host, unsigned short port, int type) {
    Setup(host, port, type);
}

tSocket::~tSocket() {
    // Closes the handle first, so calls blocked on it return and drop their use.
    Reset();
    // Up to 1,000 steps of 10 ms for the calls still using it; a step ends when one of them does.
    for (int i = 0; i < 1000; ++i) {
        // The count is read before the use test, so a drop between the test and the wait still
        // ends the wait.
        const std::uint64_t seen = useDropped_.Count();
        if (GetUseCount() == 0) break;
        useDropped_.WaitPast(seen, platform::WaitStepMs(10));
    }
}

// Every constructor except the default one starts here; the fields are reset before anything can
// trace or fail.
void tSocket::Setup(const char* host, unsigned short port, int type) {
    runningThread_.store(0, std::memory_order_release);
    srMode_.store(0, std::memory_order_relaxed);
    syncCheck_ = false;
    handle_ = INVALID_SOCKET;
    useCount_ = 0;
    if (host == nullptr) {
        host = "127.0.0.1";
        Trace("[tSocket] Error in srv setup: trying using lookup 127.0.0.1");
    }
    if (trace_) TraceF("[tSocket] Fam %i Srv %s Port %i Type %i\n", AF_INET, host, port, type);
    ClearAddress();
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = winsock::inet_addr(host);
    address_.sin_port = htons(port);
    if (address_.sin_addr.s_addr == INADDR_NONE) {
        in_addr found{};
        if (winsock::ResolveFirstIPv4(host, found)) address_.sin_addr = found;
    }
    type_ = type;
    lastError_ = 0;
    handle_ = winsock::socket(AF_INET, type, 0);
    // Success records 0, which clears any earlier error.
    SetLastError(handle_ == INVALID_SOCKET ? winsock::WSAGetLastError() : 0, "tSocket constructor");
    // After a failure the handle stays invalid, and GetLastErrorCode tells why.
    if (lastError_ != 0) {
        Reset();
        handle_ = INVALID_SOCKET;
    }
}

unsigned tSocket::GetUseCount() {
    // useCount_ is read under lock_.
    tWaiting hold(&lock_);
    return useCount_;
}

void tSocket::ClearAddress() {
    address_.sin_family = 0;
    address_.sin_port = 0;
    address_.sin_addr.s_addr = 0;
}

// ---------------------------------------------------------------------------------------------
// Small accessors and options

tString& tSocket::GetAddress(tString& text) {
    return IPToStr(static_cast<int>(address_.sin_addr.s_addr), text);
}

SOCKET tSocket::GetHandle() {
    return handle_;
}

void tSocket::SetHandle(SOCKET handle) {
    handle_ = handle;
}

int tSocket::GetType() {
    return type_;
}

void tSocket::SetSRMode(int mode) {
    srMode_.store(mode, std::memory_order_relaxed);
}

int tSocket::SetBlocking(bool blocking) {
    // FIONBIO takes 1 for non-blocking, so blocking == true passes 0. Returns the ioctlsocket
    // result, 0 on success.
    std::uint32_t on = blocking ? 0 : 1;
    return winsock::ioctlsocket(handle_, winsock::kFionbio, &on);
}

bool tSocket::SetSockOpt(int level, int option, const char* value, int length) {
    if (winsock::setsockopt(handle_, level, option, value, length) == SOCKET_ERROR) {
        SetLastError(winsock::WSAGetLastError(), "SetSockOpt()");
        return false;
    }
    return true;
}

bool tSocket::GetSockOpt(int level, int option, char* value, int* length) {
    // The call works on a copy, so a failed call leaves the caller's length unchanged.
    int copy = length != nullptr ? *length : 0;
    if (winsock::getsockopt(handle_, level, option, value, &copy) == SOCKET_ERROR) {
        SetLastError(winsock::WSAGetLastError(), "GetSockOpt()");
        return false;
    }
    if (length != nullptr) *length = copy;
    return true;
}

bool tSocket::IOCtlSocket(long command, std::uint32_t* argument) {
    if (winsock::ioctlsocket(handle_, command, argument) == 0) return true;
    if (trace_) TraceF("[IOCtlSocket] %s %i\n", "Error", winsock::WSAGetLastError());
    return false;
}

std::uint32_t tSocket::SetNonBlocking(std::uint32_t on) {
    // Returns 0 on success; on failure it returns lastError_ as it stands, since IOCtlSocket only
    // traces its failure.
    return IOCtlSocket(winsock::kFionbio, &on) ? 0 : lastError_;
}

bool tSocket::ShutDown(int how) {
    if (trace_) TraceF("[ShutDown] Hnd %i\n", handle_);
    return winsock::shutdown(handle_, how) == 0;
}

// ---------------------------------------------------------------------------------------------
// Errors, guard and traces

unsigned tSocket::GetLastErrorCode() {
    return lastError_;
}

unsigned tSocket::GetLastError(tString& text) {
    // The text comes from SocketErrorText: empty for 0, a fixed unknown text for codes outside its
    // table.
    text.AssignChars(SocketErrorText(lastError_));
    return lastError_;
}

void tSocket::SetLastError(unsigned code, const char* operation) {
    lastError_ = code;
    // The code is stored even when it is 0; only nonzero codes are traced.
    if (code != 0 && trace_) {
        TraceF("[SetLastError] %s %d (%s) Hnd %i on %s\n", "Error", static_cast<int>(code),
               SocketErrorText(code), handle_, operation != nullptr ? operation : "");
    }
}

void tSocket::Trace(const char* text) {
    // Each line carries the local time, the calling thread's id and the current mode.
    WriteSocketTrace(
        SocketTraceLine(platform::NowLocal(), platform::CurrentThreadId(), GetSRMode(), text));
}

void tSocket::TraceF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // If formatting fails, an empty line is still written.
    const std::string text = platform::FormatV(format, args).value_or(std::string());
    va_end(args);
    Trace(text.c_str());
}

void tSocket::EnterTransfer(bool sending, int line) {
    const std::uint32_t me = platform::CurrentThreadId();
    // One atomic step both tests and takes the socket, so two threads entering together cannot
    // both pass.
    std::uint32_t running = 0;
    // On failure the exchange writes the current owner into running, and the report names it.
    // Example: thread 7 sending while thread 3 receives gives "tSocket::Send at Thread 7 already
    // running at thread 3 in mode 3".
    if (!runningThread_.compare_exchange_strong(running, me, std::memory_order_acq_rel)) {
        tString report(sending ? "tSocket::Send at Thread " : "tSocket::Receive at Thread ");
        report += UIntToStr(me);
        report.AppendChars(" already running at thread ");
        report += UIntToStr(running);
        report.AppendChars(" in mode ");
        report += IntToStr(GetSRMode());
        // line is the caller's __LINE__, so the report points at Send or ReceiveWith.
        AssertThrow(kSource, line, report.c_str(), false);
    }
    // With the sync check off, only the one-thread rule applies.
    if (!syncCheck_) return;
    const char* refusal = nullptr;
    // Mode 1 means a Send entered and never left, 2 that the last Send finished, 3 that a Receive
    // entered and never left, 4 that the last Receive finished, and 5 that a receive wait ended
    // without data. Under the check, a send must follow a receive and a receive must follow a
    // send; after mode 5 only a receive is allowed.
    switch (GetSRMode()) {
    case 0:
        break;
    case 1:
        refusal = "Socket still in send ? Sync Error";
        break;
    case 2:
        refusal = sending ? "Send without receive ? Sync Error" : nullptr;
        break;
    case 3:
        refusal = "Socket still in receive ? Sync Error";
        break;
    case 4:
        refusal = sending ? nullptr : "Receive without send ? Sync Error";
        break;
    case 5:
        refusal = sending ? "Invalid Send on ReceiveAgain" : nullptr;
        break;
    case 6:
        refusal = sending ? nullptr : "Invalid Receive on SendAgain";
        break;
    default:
        refusal = sending ? "Unexpected SRMode in Send" : "Unexpected SRMode in Receive";
        break;
    }
    if (refusal != nullptr) AssertThrow(kSource, line, refusal, false);
}

void tSocket::LeaveTransfer(int mode) {
    // The release store publishes the mode to the next thread whose acq_rel exchange takes the
    // socket.
    srMode_.store(mode, std::memory_order_relaxed);
    runningThread_.store(0, std::memory_order_release);
}

void tSocket::WarnForeignThread(const char* operation, bool resetForm) {
    const std::uint32_t me = platform::CurrentThreadId();
    const std::uint32_t running = GetRunningThread();
    // No warning when the socket is idle or the caller already owns it.
    if (running == 0 || running == me) return;
    tString report(operation);
    report += UIntToStr(me);
    report.AppendChars(" while running at thread ");
    report += UIntToStr(running);
    report.AppendChars(" in mode ");
    report += IntToStr(GetSRMode());
    // Both layouts carry the same report; resetForm builds the full line before logging it.
    if (resetForm) {
        tString line("[Thread ");
        line += UIntToStr(me);
        line.AppendChars("] [SOCKETS] ");
        line += report;
        line.PushChar('\n');
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
               "\n[WARN ][SERVER] %s", line.c_str());
    } else {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
               "\n[WARN ][SERVER] %s%u%s%s\n", "[Thread ", me, "] [SOCKETS] ", report.c_str());
    }
}

void tSocket::DumpData(const char* data, int n, bool sent, bool fixedReceiveFormat) {
    const std::uint32_t me = platform::CurrentThreadId();
    // The fixed form always says "received" and does not mention the direction flag.
    if (fixedReceiveFormat) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr,
               "\n[INFO ][SERVER] [Thread %u] Protocol data received.\n", me);
    } else {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr,
               "\n[INFO ][SERVER] %s%u%s\n", "[Thread ", me,
               sent ? "] Protocol data sent." : "] Protocol data received.");
    }
    // The n bytes follow the header as a hex dump.
    HexDump(data, n);
}

// ---------------------------------------------------------------------------------------------
// Connecting and closing

bool tSocket::Connect() {
    return Guarded([&] {
        if (trace_) TraceF("[Connect] Hnd %i\n", handle_);
        if (winsock::connect(handle_, reinterpret_cast<const sockaddr*>(&address_),
                             sizeof(address_)) == SOCKET_ERROR) {
            SetLastError(winsock::WSAGetLastError(), "Connect()");
            return false;
        }
        // Puts the socket back in blocking mode after the connect.
        SetNonBlocking(0);
        return true;
    });
}

bool tSocket::Connect(int seconds) {
    return Guarded([&] {
        if (trace_) TraceF("[Connect] Hnd %i TimeOut %i\n", handle_, seconds);
        // A timeout of 0 means a plain blocking connect.
        if (seconds == 0) return Connect();
        // Non-blocking, so connect returns at once with would-block or in-progress, and completion
        // is awaited as writability.
        SetNonBlocking(1);
        if (winsock::connect(handle_, reinterpret_cast<const sockaddr*>(&address_),
                             sizeof(address_)) == SOCKET_ERROR) {
            const int code = winsock::WSAGetLastError();
            // Any other code means the connect failed for good.
            if (code != winsock::WSAEWOULDBLOCK && code != winsock::WSAEINPROGRESS) {
                SetLastError(code, "Connect()");
                return false;
            }
        }
        // An Interrupt that came before the connect began found nothing to shut down.
        if (Interrupted()) return false;
        // The TCP connection's own wait, whatever a derived socket makes of WaitForSend.
        if (!tSocket::WaitForSend(seconds, 0)) return false;
        SetNonBlocking(0);
        return true;
    });
}

int tSocket::Reset() {
    // Already closed: returns 0 without tracing, so a repeated Reset and the destructor's Reset do
    // nothing.
    if (handle_ == INVALID_SOCKET) return 0;
    if (trace_) {
        TraceF("[Reset] Hnd %i %s %" PRIu64 " Max %u IO %u Recv %" PRIu64 " Max %u IO %u\n",
               handle_, "Sent", bytesSent_, largestSend_, sends_, bytesReceived_, largestReceive_,
               receives_);
    }
    WarnForeignThread("tSocket::Reset at Thread ", true);
    // Linger on with a zero timeout makes closesocket abort the connection and drop unsent data,
    // instead of a graceful close.
    const winsock::WsLinger abortive{1, 0};
    winsock::setsockopt(handle_, winsock::kSolSocket, winsock::kSoLinger,
                        reinterpret_cast<const char*>(&abortive), sizeof(abortive));
    winsock::shutdown(handle_, winsock::kSdBoth);
    const int r = winsock::closesocket(handle_);
    // The handle is marked invalid whatever closesocket returned.
    handle_ = INVALID_SOCKET;
    return r;
}

bool tSocket::Close() {
    if (trace_) {
        TraceF("[Close] Hnd %i %s %" PRIu64 " Max %u IO %u\nBytes Recv %" PRIu64 " Max %u IO %u\n",
               handle_, "Bytes Sent", bytesSent_, largestSend_, sends_, bytesReceived_,
               largestReceive_, receives_);
    }
    WarnForeignThread("tSocket::Close at Thread ", false);
    bool closed = false;
    // A graceful close with the linger setting unchanged; false when the socket was already closed
    // or the close failed.
    if (handle_ != INVALID_SOCKET) closed = winsock::closesocket(handle_) == 0;
    handle_ = INVALID_SOCKET;
    return closed;
}

// ---------------------------------------------------------------------------------------------
// Sending and receiving

int tSocket::Send(const char* data, int size, int flags) {
    EnterTransfer(true, __LINE__);
    // Mode 1 while the send runs; if it is still set when the next call enters, the sync check
    // refuses that call.
    srMode_.store(1, std::memory_order_relaxed);
    if (trace_) TraceF("[Send] Hnd %i %s %i %s %i\n", handle_, "Size", size, "Flags", flags);
    // The layer sends the whole buffer or fails: a partial count never passes for success.
    const int n = winsock::send(handle_, data, size, flags);
    // A return of 0 or less records the layer's error; only positive counts are counted and
    // dumped.
    if (n < 1) SetLastError(winsock::WSAGetLastError(), "Send()");
    if (n > 0) {
        CountSend(n);
        if (dataTrace_) DumpData(data, n, true, false);
    }
    // Mode 2: under the sync check the next call must be a receive.
    LeaveTransfer(2);
    return n;
}

int tSocket::Receive(char* data, int size, int flags, int seconds) {
    return ReceiveWith(data, size, flags, seconds, 0, false);
}

int tSocket::Receive(char* data, int size, int flags, int seconds, int microseconds) {
    return ReceiveWith(data, size, flags, seconds, microseconds, true);
}

// The two Receive forms differ only in when they wait and in the wording of their data dump.
int tSocket::ReceiveWith(char* data, int size, int flags, int seconds, int microseconds,
                         bool microsecondForm) {
    EnterTransfer(false, __LINE__);
    srMode_.store(3, std::memory_order_relaxed);
    // The seconds-only form waits only for one second or more; the microsecond form waits when
    // either value is positive. Example: Receive(..., 0) reads straight away, and Receive(..., 0,
    // 500000) waits up to half a second.
    const bool wait = microsecondForm ? (seconds > 0 || microseconds > 0) : seconds >= 1;
    if (wait && !WaitForReceive(seconds, microsecondForm ? microseconds : 0)) {
        // A timeout or a wait error returns 0, as a closed peer does, and leaves mode 5; a plain
        // timeout leaves lastError_ unchanged.
        SetSRMode(5);
        runningThread_.store(0, std::memory_order_release);
        return 0;
    }
    if (trace_) {
        TraceF("[Receive] Hnd %i %s %i bytes - %s %i TMO %i\n", handle_, "wait for", size, "Flags",
               flags, seconds);
    }
    const int n = winsock::recv(handle_, data, size, flags);
    // 0 (the peer closed the connection) and negative values both record the layer's error code.
    if (n < 1) SetLastError(winsock::WSAGetLastError(), "Receive()");
    if (trace_) TraceF("[Receive] Hnd %i %s %i Bytes\n", handle_, "Received", n);
    if (n > 0) {
        CountReceive(n);
        if (dataTrace_) DumpData(data, n, false, microsecondForm);
    }
    // Mode 4: under the sync check the next call must be a send.
    LeaveTransfer(4);
    return n;
}

int tSocket::ReceiveLine(char* buffer, int size, int seconds) {
    if (trace_) TraceF("[ReceiveLine] Hnd %i MaxLen %i TimeOut %i\n", handle_, size - 1, seconds);
    // microseconds -1 selects the seconds-only Receive form; limit 0 means no limit.
    return ReceiveLineWith(buffer, size, seconds, -1, 0);
}

// The line readers: the first byte of each step waits as told (seconds, or microseconds when
// they are given), the byte after a CR does not wait. A limit above 0 gives the line up when a
// byte arrives with that many already stored.
int tSocket::ReceiveLineWith(char* buffer, int size, int seconds, int microseconds, int limit) {
    if (buffer == nullptr || size <= 0) return 0;
    // The buffer is zero-filled and room keeps its last byte, so the line is always
    // NUL-terminated.
    std::fill(buffer, buffer + size, 0);
    int room = size - 1;
    int count = 0;
    while (room > 0) {
        const int r = microseconds < 0 ? Receive(buffer + count, 1, 0, seconds)
                                       : Receive(buffer + count, 1, 0, seconds, microseconds);
        // A timeout, an error or a closed peer ends the line with the bytes stored so far.
        if (r != 1) break;
        if (limit > 0 && count >= limit) return 0;
        --room;
        ++count;
        if (buffer[count - 1] != '\r') continue;
        if (Receive(buffer + count, 1, 0, 0) != 1) break;
        if (limit > 0 && count >= limit) return 0;
        --room;
        ++count;
        // Only CR LF ends a line. A CR followed by anything else is kept and reading goes on, and
        // an LF alone does not end the line.
        if (buffer[count - 1] == '\n') break;
    }
    // The count includes the CR and LF.
    return count;
}

int tSocket::ReceiveDataBlock(char* buffer, int size, int seconds) {
    if (buffer == nullptr || size <= 0) return 0;
    // The whole buffer may fill, so a result equal to size has no terminating NUL.
    std::fill(buffer, buffer + size, 0);
    int count = 0;
    if (trace_) TraceF("[ReceiveDataBlock] Hnd %i MaxLen %i TimeOut %i\n", handle_, size, seconds);
    while (size > 0) {
        // Each call asks for the room left and may return less; every call waits up to seconds
        // again, so the total time can be several timeouts. The loop stops at the first 0 or error
        // and keeps what arrived.
        const int r = Receive(buffer + count, size, 0, seconds);
        if (r <= 0) break;
        count += r;
        size -= r;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Waiting and probing

int tSocket::SelectRead(int seconds, int microseconds, bool& exception) {
    winsock::FdSet readSet, exceptSet;
    winsock::FdZero(readSet);
    winsock::FdZero(exceptSet);
    winsock::FdAdd(handle_, readSet);
    winsock::FdAdd(handle_, exceptSet);
    // A zero timeout makes select a poll.
    timeval timeout{seconds, microseconds};
    const int count = winsock::select(0, &readSet, nullptr, &exceptSet, &timeout);
    // An exceptional condition is reported apart from the ready count.
    exception = winsock::FdIsSet(handle_, exceptSet);
    return count;
}

bool tSocket::WaitForReceive(int seconds, int microseconds) {
    if (trace_) TraceF("[WaitForReceive] Hnd %i %s %i\n", handle_, "Seconds", seconds);
    // No select is made on an invalid handle.
    if (handle_ == INVALID_SOCKET) return false;
    bool exception = false;
    const int count = SelectRead(seconds, microseconds, exception);
    // An exceptional condition counts as a failure even when data is readable.
    if (count < 0 || exception) {
        SetLastError(winsock::WSAGetLastError(), "WaitForReceive()");
        return false;
    }
    // 0 means the time ran out with nothing to read.
    return count > 0;
}

bool tSocket::WaitForSend(int seconds, int microseconds) {
    if (trace_) TraceF("[WaitForSend] Hnd %i %s %i\n", handle_, "Seconds", seconds);
    winsock::FdSet writeSet, exceptSet;
    winsock::FdZero(writeSet);
    winsock::FdZero(exceptSet);
    winsock::FdAdd(handle_, writeSet);
    winsock::FdAdd(handle_, exceptSet);
    timeval timeout{seconds, microseconds};
    const int count = winsock::select(0, nullptr, &writeSet, &exceptSet, &timeout);
    if (count < 0 || winsock::FdIsSet(handle_, exceptSet)) {
        SetLastError(winsock::WSAGetLastError(), "WaitForSend()");
        return false;
    }
    // The handle is the only member of the write set, so 1 means it is writable.
    return count == 1;
}

bool tSocket::IsConnected(bool telnet) {
    if (trace_)
        TraceF("[IsConnected] Hnd %i %s %s\n", handle_, "Test", telnet ? "TELNET" : "GENSOCKET");
    // The telnet test skips the foreign-thread warning.
    if (!telnet) WarnForeignThread("tSocket::IsConnected at Thread ", false);
    if (handle_ == INVALID_SOCKET) {
        if (trace_) TraceF("[IsConnected] %s\n", "INVALID SOCKET Handler");
        return false;
    }
    bool exception = false;
    const int count = SelectRead(0, 0, exception);
    if (count >= 0 && exception) {
        if (trace_) TraceF("[IsConnected] %s\n", "Error - Socket Failure");
        SetLastError(winsock::WSAGetLastError(), "ISConnected - select");
        return false;
    }
    // A failing select with any other code goes on to the peek test.
    if (count < 0) {
        const int code = winsock::WSAGetLastError();
        if (code == winsock::WSAENOTSOCK || code == winsock::WSAENETDOWN ||
            code == winsock::WSANOTINITIALISED) {
            if (trace_) TraceF("[IsConnected] %s %i\n", "Socket Step(1) Error", code);
            SetLastError(code, "IsConnected - Step(1)");
            return false;
        }
    }

    // Non-blocking, so the peek returns at once.
    SetNonBlocking(1);
    char peeked;
    // MSG_PEEK leaves the byte queued for the next Receive.
    int n = winsock::recv(handle_, &peeked, 1, winsock::kMsgPeek);
    // The code is taken at once, before the telnet send can replace it.
    const int e = n < 0 ? winsock::WSAGetLastError() : 0;
    if (telnet) {
        static const char kAreYouThere[2] = {static_cast<char>(255), static_cast<char>(246)};
        // For a telnet peer the bytes of kAreYouThere are also sent; a failed send means the link
        // is gone.
        if (winsock::send(handle_, kAreYouThere, 2, 0) < 1) {
            SetLastError(winsock::WSAGetLastError(), "ISConnected - telnet");
            if (trace_) TraceF("[IsConnected] %s %i\n", "Telnet Socket Test Error", lastError_);
            return false;
        }
    }
    if (n < 0) {
        switch (e) {
        case winsock::WSAEINTR:
        case winsock::WSAEFAULT:
        case winsock::WSAEINVAL:
        case winsock::WSAENOTSOCK:
        case winsock::WSAEMSGSIZE:
        case winsock::WSAEOPNOTSUPP:
        case winsock::WSAEISCONN:
            if (trace_) TraceF("[IsConnected] %s %i\n", "Step(7) Error", e);
            SetLastError(e, "IsConnected - Step(7)");
            return false;
        // No data but a live link: treated as an empty peek, so the result depends on select
        // below. Nothing readable means connected; readable with nothing to peek means closed.
        case winsock::WSAEWOULDBLOCK:
            SetNonBlocking(0);
            n = 0;
            break;
        // A call still in progress counts as connected.
        case winsock::WSAEINPROGRESS:
            SetNonBlocking(0);
            return true;
        case winsock::WSAENETDOWN:
        case winsock::WSAENETRESET:
        case winsock::WSAESHUTDOWN:
        case winsock::WSAETIMEDOUT:
            if (trace_) TraceF("[IsConnected] %s %i\n", "Step(6) Error", e);
            SetLastError(e, "IsConnected - Step(6)");
            return false;
        case winsock::WSAECONNRESET:
            SetNonBlocking(0);
            if (trace_) TraceF("[IsConnected] %s WSAECONNRESET\n", "Socket Step(5)");
            SetLastError(e, "IsConnected - Step(5)");
            return false;
        // Other codes fall through with n still negative and fail at Step(8) or Step(9) below.
        default:
            break;
        }
    }
    SetNonBlocking(0);
    if (count == 1 && n < 0) {
        if (trace_) TraceF("[IsConnected] %s\n", "Step(8) Error");
        SetLastError(winsock::WSAGetLastError(), "IsConnected - Step(8)");
        return false;
    }
    if (n < 0) {
        if (trace_) TraceF("[IsConnected] %s %i\n", "Step(9) Error", n);
        SetLastError(winsock::WSAGetLastError(), "IsConnected - Step(9)");
        return false;
    }
    // Readable, yet the peek returned no bytes: the peer closed the connection in order.
    if (count == 1 && n == 0) {
        if (trace_) TraceF("[IsConnected] %s\n", "Conection was closed by client");
        return false;
    }
    // Example: an idle live link gives select 0 and a would-block peek, so n is 0 and the link
    // counts as connected.
    return true;
}
