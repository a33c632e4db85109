// tHttpClient: an HTTP/1.1 client over one kept TCP connection.
//
// One object serves one thread. Every operation reports failure by its result, with the status
// code and text telling the cause: the socket layer's error code and text, 999 "Invalid HTTP
// Connection", 998 "Invalid HTTP Version", or the HTTP status itself.
//
// A connection is reused only for the host and port it was opened for. Credentials belong to
// the host and port of the first request made after they were set: a request to any other drops
// them together with everything the client learnt about authentication, so a redirect followed
// to another host never carries them there.
#pragma once

#include "lib_base/list.h"
#include "lib_base/stringz.h"

#include <cstdint>
#include <functional>

class tSocket;
class tDiskManAbs;
class NtlmAuth;

class tHttpClient {
public:
    // The time-out in seconds of every wait on the connection.
    explicit tHttpClient(int timeout);
    tHttpClient(const tHttpClient&) = delete;
    tHttpClient& operator=(const tHttpClient&) = delete;

    // No proxy is supported.
    virtual bool IsProxyUsed();
    // Splits the URL into host, port and path; false for an empty URL only.
    virtual bool ParseURL(const tString& url);
    virtual unsigned short DefaultPort();
    // Reads the body that follows a response header.
    virtual bool HttpGet();
    // Opens a connection unless one to this host and port is open.
    virtual bool Connect(const tString& host, unsigned short port);
    virtual ~tHttpClient();
    // True when a response was read; the body is copied out.
    virtual bool Get(const tString& url, const tString& query, tString& body);
    virtual bool Post(const tString& url, const tString& query, const tString& body,
                      tString& response);
    // Any method with a body; a multipart/form-data Content-Type among the extra header lines
    // turns the body, a description of the parts, into a multipart body.
    virtual bool Request(const tString& url, const tString& method, const tString& query,
                         const tString& body, tString& response);
    // Posts one local file as the whole body, streamed from the disk.
    virtual bool PostXmlFile(const tString& url, const tString& query, const tString& filePath,
                             tString& response);
    virtual bool PostFile(const tString& url, const tString& query, const tString& filePath,
                          const tString& contentType, tString& response);
    virtual int GetStatus();
    // Copies the status text out and returns the status code.
    virtual int GetStatusText(tString& text);
    // True for a multipart/form-data content type; may append the default boundary to the line.
    virtual bool CheckMultipart(tString& line, tString& boundary, bool& hasContentType);
    // Rewrites a multipart description into the body to send; false when a file fails.
    virtual bool BuildMultipart(tString& body, const tString& boundary);
    // Appends at most one Authorization line; false when one is needed and cannot be made.
    virtual bool BuildAuthorization(tString& request, const char* method);
    // One header line: lower-cased, trimmed and without its line end, and as received.
    virtual bool ParseResponseHeader(const tString& line, const tString& rawLine);
    virtual bool IsProxyReady();

    // The caller's extra header lines (without line ends); the list stays the caller's.
    bool SetHeaders(tArray<tString>* headers);
    void GetResponseHeader(tString& text);
    void SetCredentials(const tString& user, const tString& password);
    void GetUrl(tString& text);
    // Reads one response: status line, header lines and body.
    bool ReadResponse();
    // The absolute URL of the last response's Location line.
    bool GetRedirectLocation(tString& url);
    // The disk manager that multipart bodies read their files through (not owned).
    void SetDiskManager(tDiskManAbs* diskManager) { diskManager_ = diskManager; }

    // What the last URL and response said (for callers and tests).
    const tString& Host() const { return host_; }
    unsigned short Port() const { return port_; }
    const tString& Path() const { return path_; }
    const tString& Address() const { return address_; }
    const tString& PortText() const { return portText_; }
    const tString& ContentType() const { return contentType_; }
    const tString& ContentEncoding() const { return contentEncoding_; }
    const tString& ConnectionValue() const { return connectionValue_; }
    const tArray<tString>& TransferEncodings() const { return transferEncodings_; }
    const tString& Body() const { return body_; }
    bool IsSocketOpen() const { return socket_ != nullptr; }
    int NtlmState() const { return ntlmState_; }

    // The largest body the client accepts: the largest string of the library.
    static constexpr int kBodyLimit = 52428800;

protected:
    // What building a request came to: send it, end the call with false, or end it as
    // "Unauthorized" (no Authorization line after an earlier 401).
    enum class Built { Ready, Failed, Unauthorized };
    using RequestBuilder = std::function<Built(tString& request)>;
    // One attempt's connection and request: connects, builds the text, sends it.
    virtual Built Transmit(const RequestBuilder& build);
    // The caller's extra header lines; with a boundary, the Content-Type line among them is
    // checked for a multipart body.
    void AppendHeaders(tString& request, tString* boundary, bool* multipart);
    // The request line's target: the path, then "?" and the query when there is one.
    tString RequestTarget(const tString& query) const;
    // The Host line for the parsed URL.
    tString HostLine() const;
    // Closes and deletes the socket (and the proxy socket); the next request reconnects.
    virtual void DropSocket();
    // Before a request: a new host or port drops the credentials bound to the last one and all
    // that was learnt about authenticating there.
    void BindCredentials();
    void ResetAuthentication();
    // The socket's last error as the status.
    void TakeSocketError(tSocket* socket);
    // The close handling after a response.
    void AfterResponse();
    // The close handling, then whether a 401 asks for the next attempt (five requests at most):
    // the next one carries an Authorization line.
    bool RepeatAfterUnauthorized(int repeats);
    // Sends all of the bytes; false when the socket fails.
    bool SendAll(const char* data, int length);
    // The limit's report and false.
    bool RefuseSize(double bytes);
    // Room for n more body bytes, grown geometrically up to the limit.
    void MakeRoom(int n);
    // Appends n received bytes to the body, unless that would pass the limit.
    bool AppendBody(const char* data, int n);
    // Inflates a "deflate" body: the zlib form first, then the raw form.
    bool InflateBody();
    // The body readers of HttpGet.
    bool ReadChunked(char* buffer);
    bool ReadUntilClose(char* buffer);
    bool ReadLines(char* buffer);
    bool ReadKnownLength(char* buffer);
    // A WWW-Authenticate line: at is where its name stands in the lower-cased line.
    bool ParseAuthenticate(const tString& line, int at, const tString& rawLine);
    // Digest's parameter value from a WWW-Authenticate line.
    tString GetDigestParam(const tString& line, const char* name);
    // The Digest and NTLM lines of BuildAuthorization.
    void AppendDigest(tString& request, const char* method);
    bool AppendNtlm(tString& request);

    tString portText_;
    tString body_;
    tString responseHeader_;
    tString contentType_;
    tString contentEncoding_;
    tString connectionValue_;
    tString password_;
    tString user_;
    int timeout_ = 0;
    int contentLength_ = 0;
    bool authRequested_ = false;
    bool negotiateOffered_ = false;
    bool ntlmOffered_ = false;
    bool digestOffered_ = false;
    bool basicOffered_ = false;
    int ntlmState_ = 0;
    tString digestRealm_;
    tString digestOpaque_;
    tString digestNonce_;
    tString digestDomain_;
    tString ntlmChallenge_;
    tDiskManAbs* diskManager_ = nullptr;
    tArray<tString>* headers_ = nullptr;
    tAutoArray<tString> transferEncodings_;
    tString statusText_;
    NtlmAuth* ntlm_ = nullptr;
    bool chunked_ = false;
    bool closeAfterResponse_ = false;
    bool badLength_ = false; // a negative or unreadable Content-Length in this response
    tString path_;
    tString target_; // the request target of the request being built
    tString address_;
    tString host_;
    int statusCode_ = 0;
    unsigned short port_ = 0;
    tSocket* socket_ = nullptr;
    tSocket* proxySocket_ = nullptr;

    // Where the open connection goes; the host and port of the last request, to which the
    // credentials are bound once a request was made with them.
    tString connectedHost_;
    unsigned short connectedPort_ = 0;
    tString originHost_;
    unsigned short originPort_ = 0;
    bool originSet_ = false;
    bool credentialsBound_ = false;
};

// The value as eight lower-case hexadecimal digits ("%08x").
tString FormatHex32(std::uint32_t value);
