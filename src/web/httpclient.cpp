// tHttpClient: construction, URLs, the connection and the request operations.
#include "web/httpclient.h"

#include "lib_base/sockets.h"
#include "web/ntlm.h"

#include <cstdint>
#include <cstdlib>

tString FormatHex32(std::uint32_t value) {
    tString text;
    text.sprintf("%08x", static_cast<unsigned>(value));
    return text;
}

tHttpClient::tHttpClient(int timeout) : timeout_(timeout) {}

tHttpClient::~tHttpClient() {
    // DropSocket deletes both sockets; ntlm_ is owned here too.
    DropSocket();
    delete ntlm_;
    ntlm_ = nullptr;
}

bool tHttpClient::IsProxyUsed() {
    return false;
}

bool tHttpClient::IsProxyReady() {
    return false;
}

unsigned short tHttpClient::DefaultPort() {
    return 80;
}

// ---------------------------------------------------------------------------------------------
// URLs

bool tHttpClient::ParseURL(const tString& url) {
    if (url.Length() == 0) return false;
    tString address = url;
    tString lower = url;
    // The scheme is matched on a lower-cased copy, so "HTTPS:" is skipped like "https:".
    lower.Lower();
    // The scheme is only skipped: the class, not the URL, decides whether TLS is spoken.
    if (lower.Find("http:") == 0)
        address.Remove(0, 5);
    else if (lower.Find("https:") == 0)
        address.Remove(0, 6);
    int slashes = 0;
    while (slashes < address.Length() && address[slashes] == '/')
        ++slashes;
    if (slashes > 0) address.Remove(0, slashes);
    address_ = address;

    // The path starts at the first slash and keeps it. "h:8080/a?b" gives host "h:8080" and path
    // "/a?b"; a URL with no slash gets path "/".
    const int slash = address.FindChar('/', 1);
    if (slash > 0) {
        host_ = address.Copy(0, slash);
        path_ = address.Copy(slash);
    } else {
        host_ = address;
        path_ = "/";
    }

    bool hasPort = false;
    const int closing = host_.FindChar(']');
    // A bracketed literal takes a port only when its last colon follows "]". "[::1]:8443" gives
    // host "::1" and port text "8443", while "[::1]" keeps its brackets and gets the default port.
    if (host_.Length() > 0 && host_[0] == '[' && closing > 0) {
        const int colon = host_.RFindChar(':');
        if (colon > host_.RFindChar(']')) {
            portText_ = host_.Copy(colon + 1);
            host_.Remove(colon);
            host_.Remove(0, 1);
            host_.Remove(host_.FindChar(']'), 1);
            hasPort = true;
        }
    } else {
        // Otherwise the first colon splits off the port.
        const int colon = host_.FindChar(':');
        if (colon > 0) {
            portText_ = host_.Copy(colon + 1);
            host_.Remove(colon);
            hasPort = true;
        }
    }
    if (!hasPort) {
        port_ = DefaultPort();
        return true;
    }
    // A port beyond 16 bits would otherwise wrap to another port and reach another service.
    const long long port = std::atoll(portText_.c_str());
    if (port < 0 || port > 65535) return false;
    port_ = static_cast<unsigned short>(port);
    return true;
}

tString tHttpClient::RequestTarget(const tString& query) const {
    tString target = path_;
    if (query.Length() > 0) {
        target.AppendChar('?');
        target += query;
    }
    return target;
}

tString tHttpClient::HostLine() const {
    tString line("Host: ");
    line += host_;
    // The port is written only when it differs from the default, as in "Host: h:8080". The
    // const_cast is needed because DefaultPort is virtual and not const.
    if (port_ != const_cast<tHttpClient*>(this)->DefaultPort()) {
        line.AppendChar(':');
        line += UIntToStr(port_);
    }
    line.AppendChars("\r\n");
    return line;
}

void tHttpClient::GetUrl(tString& text) {
    text = address_;
}

// ---------------------------------------------------------------------------------------------
// The connection

void tHttpClient::TakeSocketError(tSocket* socket) {
    // A zero code means no error, which Connect checks right after constructing the socket.
    statusCode_ = static_cast<int>(socket->GetLastError(statusText_));
}

bool tHttpClient::Connect(const tString& host, unsigned short port) {
    if (socket_ != nullptr) {
        if (connectedHost_ == host && connectedPort_ == port) return true;
        // Another server: its requests must never travel on this one's connection.
        DropSocket();
    }
    auto* socket = new tSocket(host.c_str(), port, 1);
    TakeSocketError(socket);
    // A socket whose construction failed reports it through its last error, which is taken before
    // the socket is deleted.
    if (statusCode_ != 0) {
        delete socket;
        return false;
    }
    // The time-out in seconds becomes 32-bit milliseconds (30 gives 30000), and its bytes are
    // handed to both the send and receive options.
    const std::uint32_t milliseconds = static_cast<std::uint32_t>(timeout_) * 1000u;
    const char* value = reinterpret_cast<const char*>(&milliseconds);
    socket->SetSockOpt(winsock::kSolSocket, winsock::kSoRcvTimeo, value, sizeof milliseconds);
    socket->SetSockOpt(winsock::kSolSocket, winsock::kSoSndTimeo, value, sizeof milliseconds);
    if (!socket->Connect()) {
        TakeSocketError(socket);
        delete socket;
        return false;
    }
    const std::uint32_t on = 1;
    // Keep-alive and no-delay are set only once the connection stands.
    socket->SetSockOpt(winsock::kSolSocket, winsock::kSoKeepAlive,
                       reinterpret_cast<const char*>(&on), sizeof on);
    socket->SetSockOpt(winsock::kIpProtoTcp, winsock::kTcpNoDelay,
                       reinterpret_cast<const char*>(&on), sizeof on);
    // Only a connected socket is kept, together with where it goes, for the reuse check.
    socket_ = socket;
    connectedHost_ = host;
    connectedPort_ = port;
    return true;
}

void tHttpClient::DropSocket() {
    // proxySocket_ may be the same object as socket_; clearing it first keeps it from being
    // deleted twice.
    if (proxySocket_ == socket_) proxySocket_ = nullptr;
    delete socket_;
    delete proxySocket_;
    socket_ = nullptr;
    proxySocket_ = nullptr;
    // Clearing the connected host makes the next Connect open a fresh connection.
    connectedHost_.Clear();
    connectedPort_ = 0;
}

bool tHttpClient::SendAll(const char* data, int length) {
    if (socket_ == nullptr) return false;
    // An empty send succeeds without touching the socket.
    if (length <= 0) return true;
    // The socket layer sends the whole buffer or fails.
    if (socket_->Send(data, length, 0) == length) return true;
    // A failed send drops the connection, so the next attempt reconnects.
    TakeSocketError(socket_);
    DropSocket();
    return false;
}

void tHttpClient::AfterResponse() {
    // The connection is dropped only when closeAfterResponse_, which each Transmit resets, was set
    // for this response.
    if (closeAfterResponse_ && socket_ != nullptr) DropSocket();
}

bool tHttpClient::RepeatAfterUnauthorized(int repeats) {
    AfterResponse();
    // repeats counts earlier attempts. A 401 at repeats 0 to 3 asks for another attempt, and at 4
    // (the fifth request) ends the loop; authRequested_ makes the next request authenticate.
    if (statusCode_ != 401 || repeats >= 4) return false;
    authRequested_ = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Credentials and their host

void tHttpClient::SetCredentials(const tString& user, const tString& password) {
    user_ = user;
    password_ = password;
    // Unbound credentials survive the next BindCredentials even on a new host, and are bound to
    // that host.
    credentialsBound_ = false;
}

void tHttpClient::ResetAuthentication() {
    authRequested_ = false;
    negotiateOffered_ = false;
    ntlmOffered_ = false;
    digestOffered_ = false;
    basicOffered_ = false;
    ntlmState_ = 0;
    digestRealm_.Clear();
    digestOpaque_.Clear();
    digestNonce_.Clear();
    digestDomain_.Clear();
    ntlmChallenge_.Clear();
    // ntlm_ is owned here and deleted along with the rest of what was learnt.
    delete ntlm_;
    ntlm_ = nullptr;
}

void tHttpClient::BindCredentials() {
    // For example, a request to host A binds the credentials there, and a later request to B
    // resets authentication and clears them. Credentials set just before the B request are kept
    // instead and bound to B.
    if (originSet_ && (originHost_ != host_ || originPort_ != port_)) {
        ResetAuthentication();
        if (credentialsBound_) {
            user_.Clear();
            password_.Clear();
        }
    }
    originHost_ = host_;
    originPort_ = port_;
    originSet_ = true;
    credentialsBound_ = true;
}

// ---------------------------------------------------------------------------------------------
// Requests

tHttpClient::Built tHttpClient::Transmit(const RequestBuilder& build) {
    // Each attempt starts with an empty body and without the close flag of the last response.
    body_.Clear();
    closeAfterResponse_ = false;
    // A failed connect leaves the socket's error as the status.
    if (!Connect(host_, port_)) return Built::Failed;
    contentType_.Clear();
    tString request;
    const Built built = build(request);
    // A build that is not Ready ends the attempt unsent.
    if (built != Built::Ready) return built;
    return SendAll(request.c_str(), request.Length()) ? Built::Ready : Built::Failed;
}

void tHttpClient::AppendHeaders(tString& request, tString* boundary, bool* multipart) {
    // Without a boundary nothing is checked. Otherwise lines are checked in order until one is the
    // Content-Type, which CheckMultipart may extend with a boundary before it is appended.
    bool contentTypeFound = boundary == nullptr;
    for (int i = 0; headers_ != nullptr && i < headers_->Count(); ++i) {
        tString* line = headers_->Get(i);
        if (!contentTypeFound) {
            bool hasContentType = false;
            *multipart = CheckMultipart(*line, *boundary, hasContentType);
            contentTypeFound = hasContentType;
        }
        request += *line;
        request.AppendChars("\r\n");
    }
}

bool tHttpClient::Get(const tString& url, const tString& query, tString& body) {
    if (!ParseURL(url)) return false;
    BindCredentials();
    for (int repeats = 0;; ++repeats) {
        const Built built = Transmit([&](tString& request) {
            target_ = RequestTarget(query);
            request = "GET ";
            request += target_;
            request.AppendChars(" HTTP/1.1\r\n");
            request += HostLine();
            request.AppendChars("Connection: Keep-Alive\r\n");
            AppendHeaders(request, nullptr, nullptr);
            if (!BuildAuthorization(request, "GET")) return Built::Failed;
            request.AppendChars("\r\n");
            return Built::Ready;
        });
        if (built != Built::Ready) return false;
        const bool read = ReadResponse();
        // The close handling and the 401 check run even when reading failed; the caller's body is
        // set only after a successful read.
        if (RepeatAfterUnauthorized(repeats)) continue;
        if (read) body = body_;
        return read;
    }
}

bool tHttpClient::Post(const tString& url, const tString& query, const tString& body,
                       tString& response) {
    return Request(url, "POST", query, body, response);
}

bool tHttpClient::Request(const tString& url, const tString& method, const tString& query,
                          const tString& body, tString& response) {
    // A blank method or an unparsable URL fails before any connection is made.
    if (method.IsBlank()) return false;
    if (!ParseURL(url)) return false;
    BindCredentials();
    bool unauthorized = false;
    for (int repeats = 0;; ++repeats) {
        const Built built = Transmit([&](tString& request) {
            target_ = RequestTarget(query);
            request = method;
            request.AppendChar(' ');
            request += target_;
            request.AppendChars(" HTTP/1.1\r\n");
            request += HostLine();
            tString boundary;
            bool multipart = false;
            AppendHeaders(request, &boundary, &multipart);
            // After a 401, the inability to authenticate ends the call as Unauthorized rather than
            // as a failure.
            if (!BuildAuthorization(request, method.c_str()))
                return unauthorized ? Built::Unauthorized : Built::Failed;
            // Every attempt builds its body afresh from the caller's description.
            tString payload = body;
            // Only a non-empty body is rewritten into multipart parts.
            if (multipart && body.Length() > 0 && !BuildMultipart(payload, boundary))
                return Built::Failed;
            request.AppendChars("Content-Length: ");
            request += IntToStr(payload.Length());
            request.AppendChars("\r\n\r\n");
            request += payload;
            return Built::Ready;
        });
        if (built == Built::Unauthorized) {
            // The 401 answer's body is already the caller's.
            statusText_ = "Unauthorized";
            statusCode_ = 401;
            // The call then returns true, with status 401 and the last 401 body in response.
            return true;
        }
        if (built != Built::Ready) return false;
        bool read = ReadResponse();
        // Interim 100 Continue responses are read past until the final one.
        while (read && statusCode_ == 100)
            read = ReadResponse();
        if (RepeatAfterUnauthorized(repeats)) {
            unauthorized = true;
            // Each 401's body is kept in response, so an Unauthorized end still returns it.
            response = body_;
            continue;
        }
        if (read) response = body_;
        return read;
    }
}

// ---------------------------------------------------------------------------------------------
// Small accessors

int tHttpClient::GetStatus() {
    return statusCode_;
}

int tHttpClient::GetStatusText(tString& text) {
    text = statusText_;
    return statusCode_;
}

bool tHttpClient::SetHeaders(tArray<tString>* headers) {
    // Only the pointer is kept, so the list must outlive the requests that use it.
    headers_ = headers;
    return true;
}

void tHttpClient::GetResponseHeader(tString& text) {
    text = responseHeader_;
}

bool tHttpClient::GetRedirectLocation(tString& url) {
    const int location = responseHeader_.Find("Location");
    if (location < 0) return false;
    // The Location line ends at the first CR or LF after it; with none, the result is false.
    int end = -1;
    for (int i = location; i < responseHeader_.Length(); ++i) {
        const char c = responseHeader_[i];
        if (c == '\r' || c == '\n') {
            end = i;
            break;
        }
    }
    if (end < 0) return false;
    // Only an absolute URL on the Location line itself: an "http" further down belongs to
    // another line.
    const int start = responseHeader_.Find("http", location);
    if (start < 0 || start >= end) return false;
    url = responseHeader_.Copy(start, end - start);
    return true;
}
