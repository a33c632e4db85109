// tSSLSocketClientAPI: the TLS client socket. Its set-up builds a client context and connection
// over the connected handle; connecting, the handshake and the transfers are tSSLSocketAPI's.
//
// The server's certificate is checked by default: its chain against the system's trust store
// (or the CA file of the settings) and its name against the host text the socket was built with.
// The settings can switch the check off for a server with a self-signed certificate.
#pragma once

#include "lib_ssl/ssl_socket.h"

class tSSLSocketClientAPI : public tSSLSocketAPI {
public:
    tSSLSocketClientAPI(const char* host, unsigned short port, int type);
    ~tSSLSocketClientAPI() override;

    bool Initialize(bool reset) override;
    const SSL_METHOD* GetMethod() override;
    // The client pairs of the settings: index + 2.
    bool SetCertificateFilesByIndex(int index) override;
    // The source is not owned; it and the map take effect at the next Initialize.
    void SetCertificateAccess(CertificateAccess* access,
                              const CertificateParameters* parameters) override;

    // A key from a PEM file (or a token when HSM is on); the caller frees it.
    virtual EVP_PKEY* LoadClientPrivateKey(int format, const char* fileName,
                                           const char* passPhrase);
    // A certificate from a PEM file (or a token when HSM is on); the caller frees it.
    virtual X509* LoadClientCertificate(int format, const char* fileName, const char* passPhrase);
    virtual void SetClientCertificateFiles(const tString& certificate, const tString& key,
                                           const tString& passPhrase);

    const tString& CertificateFile() const { return certificateFile_; }
    const tString& KeyFile() const { return keyFile_; }
    const tString& PassPhrase() const { return passPhrase_; }

private:
    void InitLog(unsigned char level, const char* format, const char* text);
    void InitLog(unsigned char level, const char* format, const char* text, const char* more);

    tString certificateFile_;
    tString keyFile_;
    tString passPhrase_;
    CertificateAccess* clientCertificateAccess_ = nullptr; // not owned
    CertificateParameters clientCertificateParameters_;
};
