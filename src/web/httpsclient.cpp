// tHttpsClient: the HTTP client over TLS.
#include "web/httpsclient.h"

#include "lib_base/console.h"
#include "lib_base/locks.h"
#include "lib_ssl/ssl_client.h"
#include "web/ntlm.h"

namespace {

// Protocol version numbers 1 (SSL 2.0) to 5 (TLS 1.2); anything else counts as 0.
int VersionOrZero(int version) {
    return version >= 1 && version <= 5 ? version : 0;
}

// Copies the process-wide configuration under its lock. The client works on a snapshot: later
// process changes do not reach it, and SetProtocol changes only this copy.
SSLConfiguration CopyProcessSettings() {
    tWaiting hold(&SSLConfigurationLock());
    return *GetSSLConfiguration();
}

} // namespace

tHttpsClient::tHttpsClient(int timeout) : tHttpClient(timeout), settings_(CopyProcessSettings()) {
    tryProtocols_ = settings_.Option(SSL_OPTION_TRY_PROTOCOLS);
}

tHttpsClient::~tHttpsClient() = default;

unsigned short tHttpsClient::DefaultPort() {
    return 443;
}

// The base class frees the socket; clearing tlsSocket_ here keeps it from pointing at the freed
// object.
void tHttpsClient::DropSocket() {
    tHttpClient::DropSocket();
    tlsSocket_ = nullptr;
    connected_ = false;
}

bool tHttpsClient::Connect(const tString& host, unsigned short port) {
    // Seconds to milliseconds: a timeout of 30 gives 30000.
    const std::uint32_t milliseconds = static_cast<std::uint32_t>(timeout_) * 1000u;
    // A socket to another host or port is never reused.
    if (socket_ != nullptr && (connectedHost_ != host || connectedPort_ != port)) DropSocket();
    // A kept connection serves the next request as the plain client's does: its TLS session is
    // still up when the socket has not failed since.
    if (tlsSocket_ != nullptr && tlsSocket_->IsTcpConnected() && !tlsSocket_->HasFailed() &&
        tlsSocket_->Connection() != nullptr) {
        connected_ = true;
        return true;
    }
    // Disconnect counts attempts down; at zero, no new connection is made.
    if (attemptsLeft_ == 0) return false;
    // A socket that failed or lost its connection is not connected again: a fresh one is.
    if (tlsSocket_ != nullptr && (tlsSocket_->IsTcpConnected() || tlsSocket_->HasFailed()))
        DropSocket();
    if (tlsSocket_ == nullptr) {
        tlsSocket_ = new tSSLSocketClientAPI(host.c_str(), port, 1);
        if (certificateAccess_ != nullptr)
            tlsSocket_->SetCertificateAccess(certificateAccess_, &certificateParameters_);
        socket_ = tlsSocket_;
        connectedHost_ = host;
        connectedPort_ = port;
    }
    // The low five bits are versions 1 to 5, bit k-1 for version k, as SetProtocol sets them.
    tlsSocket_->SetProtocols(static_cast<unsigned char>(settings_.protocols & 0x1F));
    const char* value = reinterpret_cast<const char*>(&milliseconds);
    tlsSocket_->SetSockOpt(winsock::kSolSocket, winsock::kSoRcvTimeo, value, sizeof milliseconds);
    tlsSocket_->SetSockOpt(winsock::kSolSocket, winsock::kSoSndTimeo, value, sizeof milliseconds);
    // A socket error taken here sets statusCode_, and a nonzero status stops before connecting.
    TakeSocketError(tlsSocket_);
    if (statusCode_ != 0) return false;
    connected_ = tlsSocket_->Connect();
    if (connected_) {
        // Keep-alive and no-delay are set only on a connection that succeeded.
        const std::uint32_t on = 1;
        tlsSocket_->SetSockOpt(winsock::kSolSocket, winsock::kSoKeepAlive,
                               reinterpret_cast<const char*>(&on), sizeof on);
        tlsSocket_->SetSockOpt(winsock::kIpProtoTcp, winsock::kTcpNoDelay,
                               reinterpret_cast<const char*>(&on), sizeof on);
    } else {
        TakeSocketError(tlsSocket_);
    }
    return connected_;
}

// Each pass clears the body and the close flag, connects, builds and sends. A send the socket
// marks as failed, or a connect that failed after its TCP connection, repeats after Disconnect
// while CanRetry allows. A builder result other than Ready is returned as it is.
tHttpClient::Built tHttpsClient::Transmit(const RequestBuilder& build) {
    bool failed = false;
    do {
        if (failed) Disconnect();
        body_.Clear();
        closeAfterResponse_ = false;
        if (Connect(host_, port_)) {
            contentType_.Clear();
            tString request;
            const Built built = build(request);
            if (built != Built::Ready) return built;
            tlsSocket_->Send(request.c_str(), request.Length(), 0);
            failed = tlsSocket_->HasFailed();
        } else {
            // A connect that failed before any TCP connection, or with no retry allowed, gives up
            // at once.
            if (tlsSocket_ == nullptr || !tlsSocket_->IsTcpConnected() || !CanRetry())
                return Built::Failed;
            failed = true;
        }
    } while (failed && CanRetry());
    if (!failed) return Built::Ready;
    TakeSocketError(tlsSocket_);
    DropSocket();
    return Built::Failed;
}

bool tHttpsClient::StartRequest(const tString& url) {
    // The URL is parsed first, so a bad one leaves the stored URL and the attempt count untouched.
    if (!ParseURL(url)) return false;
    SetRequestUrl(url);
    ResetAttempts();
    return true;
}

bool tHttpsClient::Get(const tString& url, const tString& query, tString& body) {
    return StartRequest(url) && tHttpClient::Get(url, query, body);
}

bool tHttpsClient::Request(const tString& url, const tString& method, const tString& query,
                           const tString& body, tString& response) {
    return StartRequest(url) && tHttpClient::Request(url, method, query, body, response);
}

bool tHttpsClient::PostFile(const tString& url, const tString& query, const tString& filePath,
                            const tString& contentType, tString& response) {
    return StartRequest(url) && tHttpClient::PostFile(url, query, filePath, contentType, response);
}

void tHttpsClient::ResetAttempts() {
    connected_ = false;
    attemptsLeft_ = attempts_;
}

void tHttpsClient::Disconnect() {
    // Reopen keeps the socket object for the next attempt; the decrement stops at zero.
    if (tlsSocket_ != nullptr) tlsSocket_->Reopen();
    // The NTLM exchange starts again with the connection: its first message's object is gone.
    delete ntlm_;
    ntlm_ = nullptr;
    ntlmState_ = 0;
    if (attemptsLeft_ > 0) --attemptsLeft_;
    connected_ = false;
}

bool tHttpsClient::SetProtocol(int lowest, int highest) {
    if (connected_) return false;
    lowest = VersionOrZero(lowest);
    highest = VersionOrZero(highest);
    // Values outside 1 to 5 become 0 and are refused with a console message, yet the call still
    // returns true.
    if (lowest < 1 || highest < 1 || highest < lowest) {
        ConsolePrintf("[tHttpsClient] => [SetProtocol] %s",
                      "Wrong Minor and Major SSL/TLS configuration");
        return true;
    }
    unsigned char bits = settings_.protocols;
    // Bits for versions lowest to highest are set, the rest of bits 0 to 4 cleared, and higher
    // bits kept. Lowest 3 and highest 5 set bits 2 to 4 (0x1C) and clear bits 0 and 1.
    for (int k = 1; k <= 5; ++k) {
        const auto bit = static_cast<unsigned char>(1u << (k - 1));
        if (k >= lowest && k <= highest)
            bits |= bit;
        else
            bits &= static_cast<unsigned char>(~bit);
    }
    settings_.protocols = bits;
    return true;
}

void tHttpsClient::SetTryProtocols(bool on) {
    // Ignored while connected, like SetProtocol.
    if (!connected_) tryProtocols_ = on;
}

bool tHttpsClient::GetTryProtocols() {
    return tryProtocols_;
}

void tHttpsClient::SetRequestUrl(const tString& url) {
    if (url.Length() > 0) requestUrl_ = url;
}

void tHttpsClient::GetRequestUrl(tString& url) {
    url = requestUrl_;
}

bool tHttpsClient::IsConnected() {
    return connected_;
}

bool tHttpsClient::CanRetry() {
    // Retries need both the try-protocols option and an attempt left.
    return tryProtocols_ && attemptsLeft_ != 0;
}

void tHttpsClient::SetCertificateSSL(CertificateAccess* access,
                                     const CertificateParameters* parameters) {
    // Null or empty input keeps the earlier certificate. Otherwise the pointer and a copy of the
    // parameters are stored, and Connect applies them only to sockets it creates later.
    if (access == nullptr || parameters == nullptr || parameters->empty()) {
        ConsolePrintf("[tHttpsClient] =>[SetCertificateSSL] => %s.\n",
                      "Irregular access configuration attempt");
        return;
    }
    certificateAccess_ = access;
    certificateParameters_ = *parameters;
}

void tHttpsClient::SetTexts(const tString& first, const tString& second, const tString& third) {
    texts_[0] = first;
    texts_[1] = second;
    texts_[2] = third;
}
