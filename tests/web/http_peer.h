// A scripted HTTP server on 127.0.0.1 for the HTTP client tests, plain or under TLS, written on
// POSIX and OpenSSL calls alone so that it shares no code with the client it checks.
//
// It plays a list of steps in order, each the answer to one request, over as many connections
// as the client opens, and records every request and every byte each connection received. Every
// wait is bounded, so a client that misbehaves ends the script instead of hanging the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace webtest {

struct Step {
    enum class After { Keep, Close };
    // The bytes to answer the request with (the request as read: header and declared body).
    std::function<std::string(const std::string& request)> reply;
    After after = After::Keep;
};

// A step answering with fixed bytes.
Step Answer(std::string bytes, Step::After after = Step::After::Keep);
// "HTTP/1.1 <status>\r\n", the header lines given (each with its CR LF added), a Content-Length
// line for the body, a blank line and the body.
std::string Response(const std::string& status, const std::vector<std::string>& headers,
                     const std::string& body);

class HttpPeer {
public:
    // tls (not owned) makes every connection a TLS one.
    explicit HttpPeer(SSL_CTX* tls = nullptr);
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    void Serve(std::vector<Step> steps);
    // Waits for the script and for the last connection to end.
    void Join();
    // Ends the script at its next wait for a connection (for a client expected to give up).
    void Stop();

    std::vector<std::string> Requests();
    // Per connection, everything it received.
    std::vector<std::string> Streams();
    int Connections() const { return connections_.load(); }
    std::string TlsVersion();

    // Seconds any single wait may last.
    static constexpr int kWaitSeconds = 5;

private:
    struct Link;
    void Run(std::vector<Step> steps);
    // Reads one request; false when the connection ended or stayed silent first.
    bool ReadRequest(Link& link, std::string& request);
    bool ReadSome(Link& link, std::string& into);
    void Drain(Link& link);

    SSL_CTX* tls_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::string> streams_;
    std::string tlsVersion_;
};

// A TLS server context from PEM files. With clientCa, a client certificate signed by it is
// demanded. The versions bound what the server speaks (TLS1_VERSION ... TLS1_2_VERSION).
SSL_CTX* MakeServerContext(const std::string& cert, const std::string& key,
                           const std::string& clientCa = "", int minVersion = TLS1_VERSION,
                           int maxVersion = TLS1_2_VERSION);

} // namespace webtest
