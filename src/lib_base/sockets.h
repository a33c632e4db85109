// tSocket: the library's IPv4 socket, stream or datagram, over the Winsock-shaped layer of
// platform/sockets.h.
//
// No operation throws on a network failure: each returns a status and keeps the Winsock code of
// the failure in the socket's last-error record. The one exception that leaves a socket is the
// assertion raised when a second caller enters Send or Receive while another is inside.
#pragma once

#include "lib_base/errors.h"
#include "lib_base/locks.h"
#include "lib_base/stringz.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>

using SOCKET = winsock::SOCKET;
constexpr SOCKET INVALID_SOCKET = winsock::INVALID_SOCKET;
constexpr int SOCKET_ERROR = winsock::SOCKET_ERROR;

class tSocket;

class tSocketBase {
public:
    tSocketBase();
    virtual ~tSocketBase();
    tSocketBase(const tSocketBase&) = delete;
    tSocketBase& operator=(const tSocketBase&) = delete;

    virtual SOCKET GetHandle() = 0;
    virtual void SetHandle(SOCKET handle) = 0;
    virtual int Reset() = 0;
    virtual unsigned GetLastErrorCode() = 0;
    virtual unsigned GetLastError(tString& text) = 0;
    virtual void SetLastError(unsigned code, const char* operation) = 0;
    virtual int SetBlocking(bool blocking) = 0;
    virtual bool ShutDown(int how) = 0;
    virtual bool Close() = 0;
    virtual bool Listen(int backlog) = 0;
    virtual bool Bind() = 0;
    virtual bool GetName() = 0;
    virtual bool Connect(int seconds);
    virtual bool Connect() = 0;
    virtual bool SetSockOpt(int level, int option, const char* value, int length) = 0;
    virtual bool GetSockOpt(int level, int option, char* value, int* length) = 0;
    virtual bool IOCtlSocket(long command, std::uint32_t* argument) = 0;
    virtual tSocket* Accept() = 0;
    virtual tSocket* AcceptWT(int seconds) = 0;
    virtual tSocket* AcceptSslWT(int seconds) = 0;
    virtual bool AcceptSsl(tSocket* accepted) = 0;
    virtual bool IsConnected(bool telnet) = 0;
    virtual std::uint32_t SetNonBlocking(std::uint32_t on) = 0;
    virtual hostent* GetHostByAddr(int type) = 0;
    virtual int Send(const char* data, int size, int flags) = 0;
    virtual int Receive(char* data, int size);
    virtual int Receive(char* data, int size, int flags, int seconds) = 0;
    virtual int Receive(char* data, int size, int flags, int seconds, int microseconds) = 0;
    virtual int ReceiveLine(char* buffer, int size, int seconds) = 0;
    virtual int ReceiveDataBlock(char* buffer, int size, int seconds) = 0;
    virtual bool WaitForReceive(int seconds, int microseconds) = 0;
    virtual bool WaitForSend(int seconds, int microseconds) = 0;
    virtual int SendTo(const sockaddr* to, const char* data, int size) = 0;
    virtual int ReceiveFrom(sockaddr* from, char* buffer, int size) = 0;
    virtual std::uint16_t GetPort() = 0;
    virtual tString& GetAddress(tString& text) = 0;
    virtual bool GetHostAddress(tString& text) = 0;
    virtual bool ResolveHost(const char* name, tString& text) = 0;
    virtual int GetType() = 0;
    virtual bool Initialize(bool reset) = 0;
    virtual bool IsSecure() = 0;
    virtual void SetSRMode(int mode);
    // Bytes received and held above the socket (decrypted TLS data), which no wait on the
    // handle would see; none for a plain socket.
    virtual bool HasBufferedInput();
    // Kept for the callers that ask for the send/receive alternation check; it stays off.
    virtual void SetSyncCheck(bool on);
    // Byte totals are 64-bit: a long session moves more than 4 GiB.
    virtual void GetSendCounters(unsigned& sends, std::uint64_t& bytes, unsigned& largest);
    virtual void GetReceiveCounters(unsigned& receives, std::uint64_t& bytes, unsigned& largest);
    virtual void SetTrace(bool on);
    virtual bool GetTrace();
    virtual void SetDataTrace(bool on);
    virtual bool GetDataTrace();

    // The upper layers' name of GetTrace.
    bool IsTraceOn() { return GetTrace(); }

    // Cuts the connection from another thread: both directions are shut down, and a receive
    // that is waiting out the time a dropped connection is given ends at once. The caller keeps
    // the handle from being closed meanwhile.
    void Interrupt();
    bool Interrupted() const { return interrupted_.load(std::memory_order_acquire); }

protected:
    friend class tSocketUse;

    // The traffic counters after a transfer of n > 0 bytes.
    void CountSend(int n);
    void CountReceive(int n);

    bool trace_ = false;
    bool dataTrace_ = false;
    bool syncCheck_ = false;
    tCriticalSection lock_; // guards useCount_
    std::uint64_t bytesSent_ = 0;
    std::uint64_t bytesReceived_ = 0;
    std::uint32_t largestSend_ = 0;
    std::uint32_t largestReceive_ = 0;
    std::uint32_t sends_ = 0;
    std::uint32_t receives_ = 0;
    std::uint32_t useCount_ = 0;
    // Signalled (under lock_, so that the socket outlives the signal) when the use count drops.
    platform::Beacon useDropped_;
    std::int32_t acceptStop_ = 0;

    // Sleeps for milliseconds unless Interrupt comes first; false when it did.
    bool SleepUnlessInterrupted(std::uint32_t milliseconds);

private:
    std::atomic<bool> interrupted_{false};
    platform::Beacon interruption_;
};

class tSocket : public tSocketBase {
public:
    // An unconnected stream socket without a handle.
    tSocket();
    // address in host byte order; 0 stands for 0.0.0.0.
    tSocket(unsigned address, unsigned short port, int type);
    tSocket(const char* host, unsigned short port, int type);
    ~tSocket() override;

    using tSocketBase::Connect;
    using tSocketBase::Receive;

    // Resolves the host (a null host becomes 127.0.0.1) and makes a fresh handle; a failure is
    // only recorded.
    void Setup(const char* host, unsigned short port, int type);
    unsigned GetUseCount();
    void ClearAddress();

    SOCKET GetHandle() override;
    void SetHandle(SOCKET handle) override;
    int Reset() override;
    unsigned GetLastErrorCode() override;
    unsigned GetLastError(tString& text) override;
    void SetLastError(unsigned code, const char* operation) override;
    int SetBlocking(bool blocking) override;
    bool ShutDown(int how) override;
    bool Close() override;
    bool Listen(int backlog) override;
    bool Bind() override;
    bool GetName() override;
    bool Connect(int seconds) override;
    bool Connect() override;
    bool SetSockOpt(int level, int option, const char* value, int length) override;
    bool GetSockOpt(int level, int option, char* value, int* length) override;
    bool IOCtlSocket(long command, std::uint32_t* argument) override;
    tSocket* Accept() override;
    tSocket* AcceptWT(int seconds) override;
    tSocket* AcceptSslWT(int seconds) override;
    bool AcceptSsl(tSocket* accepted) override;
    bool IsConnected(bool telnet) override;
    std::uint32_t SetNonBlocking(std::uint32_t on) override;
    hostent* GetHostByAddr(int type) override;
    int Send(const char* data, int size, int flags) override;
    int Receive(char* data, int size, int flags, int seconds) override;
    int Receive(char* data, int size, int flags, int seconds, int microseconds) override;
    int ReceiveLine(char* buffer, int size, int seconds) override;
    int ReceiveDataBlock(char* buffer, int size, int seconds) override;
    bool WaitForReceive(int seconds, int microseconds) override;
    bool WaitForSend(int seconds, int microseconds) override;
    int SendTo(const sockaddr* to, const char* data, int size) override;
    int ReceiveFrom(sockaddr* from, char* buffer, int size) override;
    std::uint16_t GetPort() override;
    tString& GetAddress(tString& text) override;
    bool GetHostAddress(tString& text) override;
    bool ResolveHost(const char* name, tString& text) override;
    int GetType() override;
    bool Initialize(bool reset) override;
    bool IsSecure() override;
    void SetSRMode(int mode) override;
    virtual void Trace(const char* text);

    // ReceiveLine without its trace line.
    int ReceiveLineRaw(char* buffer, int size, int seconds);
    // ReceiveLineRaw that gives the line up (result 0) when a byte arrives with 10,239 stored.
    int ReceiveLineLimited(char* buffer, int size, int seconds);
    // ReceiveLineRaw with the wait for each line byte in milliseconds.
    int ReceiveLineMs(char* buffer, int size, int milliseconds);
    static void ClearSet(winsock::FdSet& set);
    // -1 without a handle; otherwise adds it under the set's rules and returns 0.
    int AddToSet(winsock::FdSet& set);

    int GetSRMode() const { return srMode_.load(std::memory_order_relaxed); }
    std::uint32_t GetRunningThread() const {
        return runningThread_.load(std::memory_order_acquire);
    }
    const sockaddr_in& Address() const { return address_; }

protected:
    // Connect and Bind answer false for a failure raised by anything they call: an assertion of
    // the library leaves the error code 0, any other failure leaves it as it was.
    template <typename Body>
    bool Guarded(Body body) {
        try {
            return body();
        } catch (tAssertException* e) {
            delete e;
            lastError_ = 0;
            return false;
        } catch (...) {
            return false;
        }
    }
    // The guard of Send and Receive, then the alternation check when it is on.
    void EnterTransfer(bool sending, int line);
    void LeaveTransfer(int mode);
    // The warning of Reset, Close and IsConnected about a transfer running on another thread.
    void WarnForeignThread(const char* operation, bool resetForm);
    [[gnu::format(printf, 2, 3)]] void TraceF(const char* format, ...);
    void DumpData(const char* data, int n, bool sent, bool fixedReceiveFormat);
    int ReceiveLineWith(char* buffer, int size, int seconds, int microseconds, int limit);
    int ReceiveWith(char* data, int size, int flags, int seconds, int microseconds,
                    bool microsecondForm);
    // select on the handle's readability and exception; exception tells whether the handle is in
    // the exception set afterwards (a failed select leaves the sets as they were).
    int SelectRead(int seconds, int microseconds, bool& exception);

    sockaddr_in address_{};
    // Written by the thread inside Send or Receive and read by any other: atomic, so that two
    // callers entering at once cannot both pass the guard.
    std::atomic<std::uint32_t> runningThread_{0};
    int type_ = SOCK_STREAM;
    unsigned lastError_ = 0;
    SOCKET handle_ = INVALID_SOCKET;
    std::atomic<int> srMode_{0};
};

// Keeps a socket's use count raised for its own lifetime.
class tSocketUse {
public:
    explicit tSocketUse(tSocketBase* socket);
    ~tSocketUse();
    tSocketUse(const tSocketUse&) = delete;
    tSocketUse& operator=(const tSocketUse&) = delete;

private:
    tSocketBase* socket_;
};

// Four process-wide numeric settings, numbered 1 to 4, each -1 until set.
class tSocketSettings {
public:
    static tSocketSettings* Instance();
    void Set(int number, int value);
    int Get(int number);

private:
    tSocketSettings() = default;
    int values_[4] = {-1, -1, -1, -1};
};

void SocketsStartup();
void SocketsCleanup();

// The text of a last-error code: "" for 0, "UNKNOW ERROR (WIN)" for a code without one.
const char* SocketErrorText(unsigned code);
// The number of codes with a text of their own.
int SocketErrorTextCount();

// One trace line: "[yymmdd hh:mm:ss.ms][Thread id][SOCKET] Mode m text".
tString SocketTraceLine(const platform::LocalTime& time, std::uint32_t thread, int mode,
                        const char* text);
// Rows of 16 bytes: "%02X " each (padded to 48 columns), then "[", the printable bytes (32 and
// above; "_" for the others) and "]"; then one more line feed.
tString HexDumpText(const char* data, int length);
// Writes HexDumpText to the process log.
void HexDump(const char* data, int length);
// Where socket traces and dumps go: the process log, never standard output.
void WriteSocketTrace(const tString& text);
