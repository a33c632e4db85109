/*
 * Runs a scripted HTTP server for tests. The constructor binds a listening socket on the loopback
 * address to a port the kernel picks, and Serve starts a thread that runs Run over the steps. Run
 * accepts one connection at a time, optionally wraps it in TLS, and reads requests with
 * ReadRequest, answering each with the next step's reply. ReadSome does all reading and appends
 * every byte to both the caller's buffer and the connection's whole stream, so Streams also holds
 * bytes sent after the last answered request. Requests, streams and the TLS version are shared
 * with the test thread under mutex_; a test reads them after Join.
 */
#include "web/http_peer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {

// Per-connection state that Run owns for one accepted socket. ssl stays null on a plain
// connection. ended latches after a timed-out wait or a failed read, so later reads return false
// at once.
struct HttpPeer::Link {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string pending; // read but not yet taken by a request
    std::string stream;  // everything read
    bool ended = false;
};

// The lambda ignores the request and captures its own copy of the bytes, so the step does not
// depend on the caller's string.
Step Answer(std::string bytes, Step::After after) {
    Step step;
    step.reply = [bytes](const std::string&) { return bytes; };
    step.after = after;
    return step;
}

std::string Response(const std::string& status, const std::vector<std::string>& headers,
                     const std::string& body) {
    // Content-Length is always appended, so callers must not put one in headers. For example,
    // Response("200 OK", {"A: b"}, "hi") gives "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length:
    // 2\r\n\r\nhi".
    std::string text = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& h : headers)
        text += h + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

HttpPeer::HttpPeer(SSL_CTX* tls) : tls_(tls) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The brace initializer leaves the port zero, so bind takes a free port from the kernel and
    // getsockname reads the chosen one back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

// Stop joins the thread before the listening socket it polls is closed.
HttpPeer::~HttpPeer() {
    Stop();
    if (listen_ >= 0) ::close(listen_);
}

void HttpPeer::Serve(std::vector<Step> steps) {
    // Assigning to a still-joinable std::thread calls std::terminate, so any earlier script must
    // finish before thread_ is replaced.
    Join();
    thread_ = std::thread([this, steps = std::move(steps)]() mutable { Run(std::move(steps)); });
}

void HttpPeer::Join() {
    if (thread_.joinable()) thread_.join();
}

void HttpPeer::Stop() {
    // Run checks this flag only between 50 ms polls for a new connection, so a connection already
    // being served still runs to its end.
    stop_ = true;
    Join();
}

std::vector<std::string> HttpPeer::Requests() {
    // Returns a copy under the lock, so the caller never sees the vector while Run is appending to
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> HttpPeer::Streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
}

std::string HttpPeer::TlsVersion() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tlsVersion_;
}

bool HttpPeer::ReadSome(Link& link, std::string& into) {
    if (link.ended) return false;
    // OpenSSL may already hold decrypted bytes that the socket no longer shows as readable, so
    // poll is skipped while SSL_pending reports any. Otherwise kWaitSeconds of silence (5000 ms)
    // ends the link.
    if (link.ssl == nullptr || SSL_pending(link.ssl) == 0) {
        pollfd p{link.fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitSeconds * 1000) <= 0) {
            link.ended = true;
            return false;
        }
    }
    // 16384 bytes is the largest plaintext a single TLS record carries.
    char buffer[16384];
    const int n = link.ssl != nullptr ? SSL_read(link.ssl, buffer, sizeof buffer)
                                      : static_cast<int>(::recv(link.fd, buffer, sizeof buffer, 0));
    // Zero is an orderly close and a negative value is an error; both end the link. Clearing
    // OpenSSL's per-thread error queue keeps a stale error from affecting later TLS calls on this
    // thread.
    if (n <= 0) {
        ERR_clear_error();
        link.ended = true;
        return false;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    link.stream.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool HttpPeer::ReadRequest(Link& link, std::string& request) {
    std::size_t end;
    for (;;) {
        // Empty lines before a request are no part of it.
        std::size_t skip = 0;
        // Drops leading CR LF pairs, such as those a client writes after a body. For example,
        // pending "\r\n\r\nGET / ..." loses its first four bytes. skip only grows past a full
        // match, so compare never starts beyond the string's end.
        while (link.pending.compare(skip, 2, "\r\n") == 0)
            skip += 2;
        link.pending.erase(0, skip);
        end = link.pending.find("\r\n\r\n");
        if (end != std::string::npos) break;
        if (!ReadSome(link, link.pending)) return false;
    }
    // end now covers the header and its blank line.
    end += 4;
    std::string lower = link.pending.substr(0, end);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t body = 0;
    // The pattern is 17 characters long, and strtoul skips the space after the colon. Because the
    // search runs on the lowercased header alone, the request line and the body cannot match. A
    // value strtoul cannot read gives 0, meaning no body.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) body = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    // Reads until header plus declared body are buffered. Any bytes beyond them stay in pending as
    // the start of the next request.
    while (link.pending.size() < end + body)
        if (!ReadSome(link, link.pending)) return false;
    request = link.pending.substr(0, end + body);
    link.pending.erase(0, end + body);
    return true;
}

// Reads until the client closes or stays silent for kWaitSeconds. The bytes land only in
// link.stream.
void HttpPeer::Drain(Link& link) {
    std::string ignored;
    while (ReadSome(link, ignored)) {
    }
}

void HttpPeer::Run(std::vector<Step> steps) {
    std::size_t next = 0;
    while (next < steps.size()) {
        // Short slices, so that Stop ends a wait for a client that gave up.
        bool ready = false;
        // A connection already waiting is still served after Stop.
        for (int waited = 0; waited < kWaitSeconds * 1000; waited += 50) {
            pollfd p{listen_, POLLIN, 0};
            ready = ::poll(&p, 1, 50) > 0;
            if (ready || stop_) break;
        }
        // No connection arrived in time, or Stop was called. The script ends with any remaining
        // steps unplayed.
        if (!ready) return;
        Link link;
        link.fd = ::accept(listen_, nullptr, nullptr);
        if (link.fd < 0) return;
        // Counted on accept, before any TLS handshake, so a connection whose handshake fails still
        // counts.
        ++connections_;
        bool usable = true;
        if (tls_ != nullptr) {
            link.ssl = SSL_new(tls_);
            SSL_set_fd(link.ssl, link.fd);
            // SSL_accept returns 1 only for a completed handshake. Otherwise nothing is read, and
            // the connection is closed, for instance when a demanded client certificate is
            // missing.
            usable = SSL_accept(link.ssl) == 1;
            if (usable) {
                std::lock_guard<std::mutex> lock(mutex_);
                tlsVersion_ = SSL_get_version(link.ssl);
            }
            ERR_clear_error();
        }
        bool closeNow = !usable;
        while (!closeNow && next < steps.size()) {
            std::string request;
            if (!ReadRequest(link, request)) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            // next advances once per request across all connections, so steps are played in one
            // global order whichever connection brings the request.
            const Step& step = steps[next++];
            const std::string answer = step.reply(request);
            std::size_t sent = 0;
            // Writes may be partial, so the loop continues from sent. MSG_NOSIGNAL turns a write
            // to a closed client into an error instead of SIGPIPE. On an error the rest of the
            // answer is dropped.
            while (sent < answer.size()) {
                const int n = link.ssl != nullptr
                                  ? SSL_write(link.ssl, answer.data() + sent,
                                              static_cast<int>(answer.size() - sent))
                                  : static_cast<int>(::send(link.fd, answer.data() + sent,
                                                            answer.size() - sent, MSG_NOSIGNAL));
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            closeNow = step.after == Step::After::Close;
        }
        // A kept connection is read to its end, so that every byte the client sent is recorded.
        if (!closeNow) Drain(link);
        if (link.ssl != nullptr) {
            // close_notify is sent only after a completed handshake.
            if (usable) SSL_shutdown(link.ssl);
            SSL_free(link.ssl);
            ERR_clear_error();
        }
        ::shutdown(link.fd, SHUT_RDWR);
        ::close(link.fd);
        // The lock lasts to the end of the loop body, so the stream is published only after the
        // socket is closed.
        std::lock_guard<std::mutex> lock(mutex_);
        streams_.push_back(link.stream);
    }
}

SSL_CTX* MakeServerContext(const std::string& cert, const std::string& key,
                           const std::string& clientCa, int minVersion, int maxVersion) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_min_proto_version(context, minVersion);
    SSL_CTX_set_max_proto_version(context, maxVersion);
    // TLS 1.0 and 1.1 are spoken by OpenSSL 3 only at security level 0.
    SSL_CTX_set_cipher_list(context, "ALL:!aNULL:@SECLEVEL=0");
    // With an empty clientCa no client certificate is asked for. Otherwise the handshake fails
    // unless the client presents one that verifies against that CA file.
    if (!clientCa.empty()) {
        SSL_CTX_load_verify_locations(context, clientCa.c_str(), nullptr);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return context;
}

} // namespace webtest
