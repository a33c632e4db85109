// tHttpsClient: tHttpClient over TLS, with its own copy of the process-wide TLS settings, a
// choice of protocol versions and client certificate, and up to three connection attempts when
// the settings' try-protocols option is on.
//
// The server's certificate is checked as the TLS client checks it: its chain against the trust
// store and its name against the URL's host, unless the TLS settings switch the check off.
#pragma once

#include "lib_ssl/certificate_access.h"
#include "lib_ssl/ssl.h"
#include "web/httpclient.h"

#include <cstdint>

class tSSLSocketClientAPI;

class tHttpsClient : public tHttpClient {
public:
    explicit tHttpsClient(int timeout);
    ~tHttpsClient() override;

    unsigned short DefaultPort() override;
    bool Connect(const tString& host, unsigned short port) override;
    bool Get(const tString& url, const tString& query, tString& body) override;
    bool Request(const tString& url, const tString& method, const tString& query,
                 const tString& body, tString& response) override;
    bool PostFile(const tString& url, const tString& query, const tString& filePath,
                  const tString& contentType, tString& response) override;

    virtual void ResetAttempts();
    // Resets the TLS socket for a new attempt and counts one attempt less.
    virtual void Disconnect();
    // Allows the versions from lowest to highest (1 SSL 2.0, 2 SSL 3.0, 3 TLS 1.0, 4 TLS 1.1,
    // 5 TLS 1.2) at the next connection; false while connected.
    virtual bool SetProtocol(int lowest, int highest);
    virtual void SetTryProtocols(bool on);
    virtual bool GetTryProtocols();
    virtual void SetRequestUrl(const tString& url);
    virtual void GetRequestUrl(tString& url);
    virtual bool IsConnected();
    virtual bool CanRetry();
    // The client certificate of every later connection (the source is not owned).
    virtual void SetCertificateSSL(CertificateAccess* access,
                                   const CertificateParameters* parameters);
    virtual void SetTexts(const tString& first, const tString& second, const tString& third);

    const SSLConfiguration& Settings() const { return settings_; }
    int AttemptsLeft() const { return attemptsLeft_; }
    tSSLSocketClientAPI* TlsSocket() const { return tlsSocket_; }

protected:
    void DropSocket() override;
    // Connects and sends, again on a reset socket while an attempt failed after its TCP
    // connection and another is allowed.
    Built Transmit(const RequestBuilder& build) override;
    // What a request operation does before the base class's: the URL kept, the attempts reset.
    bool StartRequest(const tString& url);

    bool tryProtocols_ = false;
    bool connected_ = false;
    SSLConfiguration settings_;
    tSSLSocketClientAPI* tlsSocket_ = nullptr; // owned through the base class's socket
    CertificateAccess* certificateAccess_ = nullptr;
    CertificateParameters certificateParameters_;
    std::uint16_t attemptsLeft_ = 3;
    std::uint16_t attempts_ = 3;
    tString requestUrl_;
    tString texts_[3];
    tString fifthText_;
};
