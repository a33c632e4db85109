/*
 * The server's end of one accepted connection, plain or TLS on the same descriptor, which the
 * channel owns: Accept runs the TLS handshake, Read fills exactly n bytes or says why not, Write
 * sends all bytes, and Close shuts down once, the destructor closing the descriptor after it.
 */
#include "support/server_channel.h"

#include <cerrno>
#include <chrono>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testserver {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline; -1 for none.
int Left(bool bounded, Clock::time_point deadline) {
    if (!bounded) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline gives 0, so poll returns at once and Read reports TimedOut.
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ServerChannel::ServerChannel(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls) {
        ssl_ = SSL_new(tls);
        SSL_set_fd(ssl_, fd_);
    }
}

ServerChannel::~ServerChannel() {
    Close();
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
}

bool ServerChannel::Accept(int timeoutMs, std::string* error) {
    if (!ssl_) return true;
    // The handshake runs on the blocking socket; the socket's own time-outs bound it.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // For example 2500 ms gives 2 s and 500000 microseconds; these options stay set after the
    // handshake, so a later recv can fail with EAGAIN.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Emptied first so that the error taken below is this handshake's.
    ERR_clear_error();
    if (SSL_accept(ssl_) == 1) return true;
    char text[256] = "no detail";
    if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
    *error = std::string("TLS handshake failed: ") + text;
    return false;
}

ServerChannel::Rc ServerChannel::Read(char* out, size_t n, int timeoutMs) {
    const bool bounded = timeoutMs >= 0;
    // One deadline for the whole call: every poll gets only the time left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    size_t got = 0;
    while (got < n) {
        if (!ssl_ || SSL_pending(ssl_) == 0) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, Left(bounded, deadline));
            // An interrupted poll is retried with the time still left.
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return Rc::TimedOut;
            if (ready < 0) return Rc::Closed;
        }
        if (ssl_) {
            ERR_clear_error();
            const int r = SSL_read(ssl_, out + got, static_cast<int>(n - got));
            if (r > 0) {
                got += static_cast<size_t>(r);
                continue;
            }
            const int e = SSL_get_error(ssl_, r);
            // TLS needs more traffic before it can return data, so the loop goes back to poll.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
            return Rc::Closed;
        }
        // A zero return is an orderly close; EINTR and EAGAIN, the latter from a receive time-out
        // Accept may leave on the socket, loop again.
        const ssize_t r = ::recv(fd_, out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            return Rc::Closed;
        } else if (errno != EINTR && errno != EAGAIN) {
            return Rc::Closed;
        }
    }
    return Rc::Ok;
}

bool ServerChannel::Write(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (ssl_) {
            const int r =
                SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (r <= 0) return false;
            sent += static_cast<size_t>(r);
        } else {
            // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE.
            const ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            sent += static_cast<size_t>(r);
        }
    }
    return true;
}

void ServerChannel::Close() {
    // The flag makes a second Close, such as the destructor's, do nothing.
    if (closed_) return;
    closed_ = true;
    // A close_notify is sent only once the handshake has finished.
    if (ssl_ && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
}

} // namespace testserver
