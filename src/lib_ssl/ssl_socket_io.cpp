// tSSLSocketAPI: connecting with the handshake, sending, receiving, waiting and shutting down.
#include "lib_base/logmsg.h"
#include "lib_ssl/certificate_failure.h"
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/ssl_socket.h"

#include <algorithm>
#include <chrono>

#include <openssl/err.h>

namespace {

// Passes the text through SslText before putting it into the format, so each message is logged as
// SslText renders it; Error below differs only in the log level.
void Info(const char* format, const char* text) {
    SslLog(LOG_LEVEL_INFO, format, SslText(text).constData());
}

void Error(const char* format, const char* text) {
    SslLog(LOG_LEVEL_ERROR, format, SslText(text).constData());
}

// A handshake that failed on the server's certificate says why in the log and keeps the reason
// for the one who reports the failed connection.
void NoteCertificateFailure(SSL* ssl) {
    // X509_V_OK means the check found nothing to refuse, and then nothing is logged or recorded;
    // any other code is logged with OpenSSL's text for it and kept through
    // RecordCertificateFailure.
    const long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK) return;
    SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] The server's certificate was refused: %s (%ld)\n",
           X509_verify_cert_error_string(result), result);
    RecordCertificateFailure(result);
}

} // namespace

int tSSLSocketAPI::Handshake() {
    // The connection object must be set to the client side before SSL_connect; on a blocking
    // handle the call returns only once the handshake has finished or failed.
    SSL_set_connect_state(ssl_);
    return CheckResult(SSL_connect(ssl_), ssl_, 0);
}

int tSSLSocketAPI::CheckResult(int result, SSL* ssl, int) {
    if (result < 0) LogSslError(configuration_, result, ssl);
    return result;
}

// Runs the same client handshake as Handshake, but bounded: the deadline is fixed once at the
// start, so every select below waits only for what is left, and the whole handshake never waits
// longer than seconds in all.
int tSSLSocketAPI::HandshakeWithin(int seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    SSL_set_connect_state(ssl_);
    // Non-blocking, SSL_connect returns WANT_READ or WANT_WRITE instead of blocking, which lets
    // the loop choose how long to wait; every exit leaves the loop and reaches SetNonBlocking(0)
    // below.
    SetNonBlocking(1);
    int result = 0;
    for (;;) {
        // SSL_get_error reads the thread's error queue, so anything left there by earlier calls
        // would be taken for this attempt's failure.
        ERR_clear_error();
        result = SSL_connect(ssl_);
        if (result == 1) break;
        const int kind = SSL_get_error(ssl_, result);
        // Any other kind is a real failure: the loop ends with OpenSSL's 0 or negative result, and
        // ClassifyFailure later says why.
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // For example, with seconds 5 the check fails once 5 s have passed, giving TimedOut; an
        // interrupt ends the wait as Closed instead, so ConnectWith does not retry it.
        if (left.count() <= 0 || Interrupted()) {
            handshakeEnd_ = Interrupted() ? HandshakeEnd::Closed : HandshakeEnd::TimedOut;
            result = -1;
            break;
        }
        winsock::FdSet set;
        winsock::FdZero(set);
        winsock::FdAdd(handle_, set);
        // The time left splits into whole seconds and microseconds: 2,500,000 µs gives 2 s and
        // 500000 µs.
        timeval timeout{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
        // Waits for the handle to become readable when OpenSSL wants to read, and writable
        // otherwise. A select that simply runs out of time returns 0 and the loop repeats; the
        // next pass then finds no time left.
        const bool reading = kind == SSL_ERROR_WANT_READ;
        if (winsock::select(0, reading ? &set : nullptr, reading ? nullptr : &set, nullptr,
                            &timeout) < 0) {
            handshakeEnd_ = HandshakeEnd::Closed;
            result = -1;
            break;
        }
    }
    SetNonBlocking(0);
    return CheckResult(result, ssl_, 0);
}

namespace {

// Keeps the first bytes the server sends during a handshake: they tell a server that speaks no
// TLS (and what it speaks) from one whose TLS failed.
long KeepFirstBytes(BIO* bio, int operation, const char* data, size_t, int, long, int ret,
                    size_t* processed) {
    // Acts only on the return of a read that produced bytes; processed holds how many were read.
    // Every other BIO operation passes through with its result unchanged.
    if (operation != (BIO_CB_READ | BIO_CB_RETURN) || ret <= 0 || processed == nullptr ||
        data == nullptr) {
        return ret;
    }
    // The argument is the handshakeBytes_ string that ConnectWith sets just before the handshake.
    auto* kept = reinterpret_cast<std::string*>(BIO_get_callback_arg(bio));
    // The kept text never grows beyond kKeptHandshakeBytes: with 10 bytes kept and 20 read, only 6
    // are appended, and once 16 are kept, room is 0.
    const size_t room = tSSLSocketAPI::kKeptHandshakeBytes - kept->size();
    kept->append(data, std::min(room, *processed));
    return ret;
}

// A TLS record begins with its content type (20 to 24) and the major version 3.
bool LooksLikeTls(const std::string& bytes) {
    // Nothing received is no evidence that the server speaks another protocol, so it is not
    // reported as NotTls. A single byte of a valid type also passes.
    if (bytes.empty()) return true;
    const auto type = static_cast<unsigned char>(bytes[0]);
    // For example, a reply beginning "HTTP" starts with 72 and fails here, while 22 followed by 3
    // passes.
    if (type < 20 || type > 24) return false;
    return bytes.size() < 2 || bytes[1] == 3;
}

} // namespace

tSSLSocketAPI::HandshakeEnd tSSLSocketAPI::ClassifyFailure(int result) {
    // The order matters: an end already set by HandshakeWithin wins; then a refused certificate,
    // then bytes that are no TLS record; only then does the socket decide between Closed and
    // Failed.
    if (handshakeEnd_ == HandshakeEnd::TimedOut || handshakeEnd_ == HandshakeEnd::Closed)
        return handshakeEnd_;
    if (SSL_get_verify_result(ssl_) != X509_V_OK) return HandshakeEnd::Certificate;
    if (!LooksLikeTls(handshakeBytes_)) return HandshakeEnd::NotTls;
    // The error queue may have been written to the log (and emptied) already: the socket tells
    // whether the server went away.
    const int kind = SSL_get_error(ssl_, result);
    const bool gone = result == 0 || kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN ||
                      winsock::PeerHasClosed(handle_);
    return gone ? HandshakeEnd::Closed : HandshakeEnd::Failed;
}

bool tSSLSocketAPI::Connect() {
    return ConnectWith(0);
}

bool tSSLSocketAPI::Connect(int seconds) {
    // A time of 0 or less takes the unbounded path, the same as Connect().
    return ConnectWith(seconds > 0 ? seconds : 0);
}

bool tSSLSocketAPI::ConnectWith(int seconds) {
    // Both flags are reset because the socket can be connected again after an earlier failure.
    failed_ = false;
    bool fallback = false;
    handshakeEnd_ = HandshakeEnd::NotStarted;
    if (configuration_.Verbose())
        Info("\n[INFO ][SSL] %s", "[tSSLSocketAPI][Connect] Connecting SSL.");
    for (;;) {
        if (!(seconds > 0 ? tSocket::Connect(seconds) : tSocket::Connect())) {
            Error("\n[ERROR][SSL] %s\n", "Failed to connect socket SSL.");
            failed_ = true;
            return false;
        }
        // Set once TCP is up, before TLS is set up, so it stays true when the handshake then
        // fails.
        connected_ = true;
        // Builds the context and connection object over the handle just connected; on the fallback
        // pass this is the fresh handle made by Reopen.
        if (!Initialize(true)) {
            Error("\n[ERROR][SSL] %s\n", "Failed to initialize Context SSL.");
            failed_ = true;
            return false;
        }
        // Cleared on every pass, so the bytes and the end reported come from the last attempt
        // only.
        handshakeEnd_ = HandshakeEnd::NotStarted;
        handshakeBytes_.clear();
        // The callback is installed only around the handshake and removed right after it, so reads
        // of application data are never appended to handshakeBytes_.
        BIO_set_callback_arg(bio_, reinterpret_cast<char*>(&handshakeBytes_));
        BIO_set_callback_ex(bio_, KeepFirstBytes);
        const int result = seconds > 0 ? HandshakeWithin(seconds) : Handshake();
        BIO_set_callback_ex(bio_, nullptr);
        // Only 1 is a finished handshake; 0 is one the peer shut down.
        if (result == 1) {
            handshakeEnd_ = HandshakeEnd::Done;
            // After a successful fallback, SSL 2.0 is switched back on in the settings, so the
            // next connect again tries with it first.
            if (fallback) {
                SslLog(LOG_LEVEL_INFO,
                       "\n[INFO ][SSL] [tSSLSocketAPI][Connect] Recovering SSL2...");
                configuration_.protocols |= SSL_PROTOCOL_SSL2;
            }
            if (SSL_session_reused(ssl_)) Info("\n[INFO ][SSL] %s", "Reused session-id.");
            if (configuration_.Verbose())
                Info("\n[INFO ][SSL] %s\n", "[tSSLSocketAPI][Connect] Connecting SSL OK.");
            failed_ = false;
            return true;
        }
        handshakeEnd_ = ClassifyFailure(result);
        // A wait that ran out, or was cut, is not tried again.
        const bool waitEnded = handshakeEnd_ == HandshakeEnd::TimedOut || Interrupted();
        // Only a negative result is retried, and only while SSL 2.0 is allowed. Since the retry
        // clears that switch, there are at most two passes.
        if (result < 0 && configuration_.Has(SSL_PROTOCOL_SSL2) && !waitEnded) {
            SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] [tSSLSocketAPI][Connect] Treating SSL2...");
            fallback = true;
            configuration_.protocols &= static_cast<unsigned char>(~SSL_PROTOCOL_SSL2);
            // Closes everything and makes a fresh handle for the same host, port and type; the
            // loop then connects it again.
            Reopen();
            continue;
        }
        const char* version = SSL_get_version(ssl_);
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s: %s\n",
               SslText("Failed Handshake SSL version").constData(),
               version != nullptr ? version : "unknown");
        NoteCertificateFailure(ssl_);
        // Clears what the failed handshake left in the error queue, so later calls on this thread
        // do not read it as their own.
        ERR_clear_error();
        failed_ = true;
        return false;
    }
}

bool tSSLSocketAPI::ConnectWithProxy(tSocket* other) {
    failed_ = false;
    if (other == nullptr) {
        Error("\n[ERROR][SSL] %s\n", "[tSSLSocketAPI][Connect] Error: sClient is NULL!");
        failed_ = true;
        return false;
    }
    // This socket's own handle is replaced: release it first so it is not leaked.
    if (handle_ != INVALID_SOCKET && handle_ != other->GetHandle()) winsock::closesocket(handle_);
    SetHandle(other->GetHandle());
    other->SetHandle(INVALID_SOCKET);
    other->GetAddress(hostName_);
    if (configuration_.Verbose())
        Info("\n[INFO ][SSL] %s", "[tSSLSocketAPI][Connect] Connecting SSL with Proxy.");
    connected_ = true;
    if (!Initialize(true)) {
        Error("\n[ERROR][SSL] %s\n", "Failed to initialize Handshake SSL.");
        failed_ = true;
        return false;
    }
    // No time bound and no SSL 2.0 fallback here, unlike ConnectWith; handshakeEnd_ and
    // handshakeBytes_ are not updated.
    SSL_set_connect_state(ssl_);
    const int result = SSL_connect(ssl_);
    const int kind = SSL_get_error(ssl_, result);
    // A result of 0 with either of these kinds is reported as a version problem; other failures go
    // on to the general path below.
    if (result == 0 && (kind == SSL_ERROR_SSL || kind == SSL_ERROR_SYSCALL)) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] Could not connect with SSL version enabled.\n");
        LogSslError(configuration_, kind, ssl_);
        failed_ = true;
        return false;
    }
    if (CheckResult(result, ssl_, 0) == 1) {
        if (SSL_session_reused(ssl_)) Info("\n[INFO ][SSL] %s", "Reused session-id.");
        if (configuration_.Verbose())
            Info("\n[INFO ][SSL] %s\n", "[tSSLSocketAPI][Connect] Connecting SSL with Proxy OK.");
        return true;
    }
    Error("\n[ERROR][SSL] %s\n", "Failed Handshake SSL.");
    NoteCertificateFailure(ssl_);
    ERR_clear_error();
    failed_ = true;
    return false;
}

bool tSSLSocketAPI::ShutDown(int how) {
    // The closing alert is sent only when the connection object and handle exist. Its result is
    // only logged; the return value reports the TCP shutdown alone.
    if (Usable()) CheckResult(SSL_shutdown(ssl_), ssl_, 0);
    ERR_clear_error();
    return winsock::shutdown(handle_, how) == 0;
}

// Flags are ignored; the write goes through the TLS connection.
int tSSLSocketAPI::Send(const char* data, int size, int) {
    if (!Usable()) {
        failed_ = true;
        return SOCKET_ERROR;
    }
    // SSL_get_error reads the kind of a failure from the thread's error queue: whatever an
    // earlier call left there must not be taken for this write's.
    ERR_clear_error();
    const int result = CheckResult(SSL_write(ssl_, data, size), ssl_, 0);
    const int kind = SSL_get_error(ssl_, result);
    const char* text = nullptr;
    switch (kind) {
    case SSL_ERROR_NONE:
        failed_ = false;
        break;
    case SSL_ERROR_SSL:
        text = "Unable to send data. Error ssl.";
        break;
    case SSL_ERROR_WANT_READ:
        text = "Unable to send data. Error want read.";
        break;
    case SSL_ERROR_WANT_WRITE:
        text = "Unable to send data. Error want write.";
        break;
    case SSL_ERROR_WANT_X509_LOOKUP:
        text = "Unable to send data. Error want X509 lookup.";
        break;
    case SSL_ERROR_SYSCALL:
        text = "Unable to send data. Error syscall.";
        break;
    case SSL_ERROR_ZERO_RETURN:
        text = "Unable to send data. Error zero return.";
        break;
    // Kinds not listed leave failed_ as it was.
    default:
        break;
    }
    if (text != nullptr) {
        Error("\n[ERROR][SSL] %s", text);
        failed_ = true;
    }
    ERR_clear_error();
    // Only bytes actually written are counted.
    if (result > 0) CountSend(result);
    return result;
}

int tSSLSocketAPI::Receive(char* data, int size, int flags, int seconds) {
    return Receive(data, size, flags, seconds, 0);
}

// Reads until some bytes arrive, a failure is set, or the time runs out, and returns the count (0
// when nothing came). Flags are ignored.
int tSSLSocketAPI::Receive(char* data, int size, int, int seconds, int microseconds) {
    using Clock = std::chrono::steady_clock;
    const bool verbose = configuration_.Verbose();
    const bool debug = configuration_.Option(SSL_OPTION_DEBUG);
    int received = 0;
    bool timedOut = false;
    int zeroErrorRetries = 0;
    Clock::time_point firstZeroError;
    if (debug) Info("\n[INFO ][SSL] %s SSL/TLS.", "Start of receive");
    if (!Usable()) {
        failed_ = true;
        return 0;
    }
    do {
        // Waits only when OpenSSL holds no decrypted bytes and a time is given; with both times 0,
        // it reads without waiting first.
        if (SSL_pending(ssl_) == 0 && (seconds > 0 || microseconds > 0)) {
            if (!WaitForReceive(seconds, microseconds)) {
                // A failed wait that was not a timeout (invalid handle, select error or exception)
                // returns 0 at once. A timeout sets timedOut, and the continue jumps to the loop
                // test, which ends the loop.
                if (!timedOut_) {
                    SslLog(LOG_LEVEL_WARN, "\n[WARN ][SSL] %s.",
                           SslText("Socket finished").constData());
                    return 0;
                }
                if (verbose)
                    SslLog(LOG_LEVEL_WARN, "\n[WARN ][SSL] %s SSL/TLS.",
                           SslText("Timeout on connection").constData());
                timedOut = true;
                continue;
            }
        }
        ERR_clear_error();
        const int n = SSL_read(ssl_, data + received, size - received);
        if (n > 0) {
            received += n;
            zeroErrorRetries = 0;
        }
        if (debug) {
            SslLog(LOG_LEVEL_INFO,
                   "\n[INFO ][SSL] TimeOut: [%d] SSL Read: [%d] Buffer: [%d] of [%d]", seconds, n,
                   received, size);
        }
        int kind = SSL_get_error(ssl_, n);
        // A TCP connection dropped without the closing alert: OpenSSL 3 reports a protocol error,
        // the library was written for the older report of an empty syscall error.
        if (kind == SSL_ERROR_SSL &&
            ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            kind = SSL_ERROR_SYSCALL;
        }
        switch (kind) {
        case SSL_ERROR_NONE:
            failed_ = false;
            break;
        case SSL_ERROR_SSL:
            if (verbose) Error("\n[ERROR][SSL] %s", "Unable to receive data. Error syscall/ssl.");
            failed_ = true;
            break;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: {
            // received is already 0 here, since the loop runs only while nothing has come in; a
            // peek that finds data reads it from the start of the buffer, and otherwise the loop
            // tries again.
            received = 0;
            if (SSL_peek(ssl_, data, size) > 0) {
                const int again = SSL_read(ssl_, data, size);
                received = again > 0 ? again : 0;
            }
            failed_ = false;
            break;
        }
        case SSL_ERROR_WANT_X509_LOOKUP:
            if (verbose)
                Error("\n[ERROR][SSL] %s", "Unable to receive data. Error want X509 lookup.");
            failed_ = true;
            break;
        case SSL_ERROR_SYSCALL: {
            // ERR_get_error takes the code off the queue. A nonzero code is a failure; a zero code
            // is retried once.
            const unsigned long code = ERR_get_error();
            if (code != 0) {
                if (verbose) {
                    SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s syscall [%d].",
                           SslText("Unable to receive data. Error").constData(),
                           static_cast<int>(code));
                }
                failed_ = true;
            } else if (zeroErrorRetries == 0) {
                firstZeroError = Clock::now();
                if (verbose) {
                    SslLog(LOG_LEVEL_WARN, "\n[WARN ][SSL] Error Descarted.. Trying Again.. "
                                           "Starting Timeout...\n");
                }
                ++zeroErrorRetries;
            } else {
                // The connection is gone and reading again changes nothing: wait out the rest of
                // the time instead of spinning on reads until it has passed. A connection this
                // side has cut is not waited for.
                const auto limit = std::chrono::seconds(seconds > 0 ? seconds : 0);
                const auto elapsed = Clock::now() - firstZeroError;
                if (elapsed < limit) {
                    SleepUnlessInterrupted(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed)
                            .count()));
                }
                if (verbose)
                    SslLog(LOG_LEVEL_ERROR,
                           "\n[ERROR][SSL] Timeout to receive data. Error syscall [%d].", 0);
                timedOut = true;
            }
            break;
        }
        case SSL_ERROR_ZERO_RETURN:
            if (verbose) Error("\n[ERROR][SSL] %s", "Unable to receive data. Error zero return.");
            failed_ = true;
            break;
        default:
            break;
        }
    } while (!failed_ && received == 0 && !timedOut);
    ERR_clear_error();
    if (received > 0) CountReceive(received);
    if (debug)
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s %d bytes", SslText("Receive return").constData(),
               received);
    return received;
}

int tSSLSocketAPI::ReceiveLine(char* buffer, int size, int seconds) {
    return ReceiveLineWith(buffer, size, seconds, -1, 0);
}

bool tSSLSocketAPI::WaitForReceive(int seconds, int microseconds) {
    // timedOut_ becomes true only when select counts nothing ready; Receive uses it to tell a
    // timeout from a socket that is gone.
    timedOut_ = false;
    if (handle_ == INVALID_SOCKET) {
        Error("\n[ERROR][SSL] %s", "Invalid Socket.");
        return false;
    }
    bool exception = false;
    const int count = SelectRead(seconds, microseconds, exception);
    if (count == 0) timedOut_ = true;
    if (configuration_.Option(SSL_OPTION_DEBUG)) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s %d.", SslText("Socket Select return").constData(),
               count);
    }
    // A readable handle with an exception reported still counts as not ready.
    return count > 0 && !exception;
}

bool tSSLSocketAPI::WaitForSend(int seconds, int microseconds) {
    winsock::FdSet writeSet;
    winsock::FdZero(writeSet);
    winsock::FdAdd(handle_, writeSet);
    timeval timeout{seconds, microseconds};
    // Looks at the handle only through select, without the validity check WaitForReceive makes;
    // true only when exactly one handle is ready.
    return winsock::select(0, nullptr, &writeSet, nullptr, &timeout) == 1;
}

int tSSLSocketAPI::SendTo(const sockaddr* to, const char* data, int size) {
    failed_ = false;
    // Bypasses TLS: a plain sendto on the handle, with the address length fixed at
    // sizeof(sockaddr_in).
    const int n = winsock::sendto(handle_, data, size, 0, to, sizeof(sockaddr_in));
    if (n <= 0) {
        failed_ = true;
        SetLastError(winsock::WSAGetLastError(), "tSSLSocketAPI::SendTo");
    }
    return n;
}

int tSSLSocketAPI::ReceiveFrom(sockaddr* from, char* buffer, int size) {
    failed_ = false;
    int length = sizeof(sockaddr_in);
    // Also a plain socket call without TLS; a result of 0 or less sets failed_ and records the
    // socket error.
    const int n = winsock::recvfrom(handle_, buffer, size, 0, from, &length);
    if (n <= 0) {
        failed_ = true;
        SetLastError(winsock::WSAGetLastError(), "tSSLSocketAPI::ReceiveFrom");
    }
    return n;
}
