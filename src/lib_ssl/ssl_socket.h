// tSSLSocketAPI: a tSocket that carries an OpenSSL context and connection over its handle, with
// its own copy of the process-wide TLS settings taken when it is constructed.
//
// Nothing here throws. Results report failure (false, 0 or a negative OpenSSL result), the
// failed flag says whether the last TLS operation failed, and the set-up records code -1 with an
// operation text in the socket's last-error record.
#pragma once

#include "lib_base/sockets.h"
#include "lib_ssl/certificate_access.h"
#include "lib_ssl/ssl.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/ssl.h>

class tSSLSocketAPI : public tSocket {
public:
    tSSLSocketAPI();
    tSSLSocketAPI(unsigned address, unsigned short port, int type);
    tSSLSocketAPI(const char* host, unsigned short port, int type);
    ~tSSLSocketAPI() override;

    using tSocket::Connect;
    using tSocketBase::Receive;

    // --- tSocket operations carried through TLS
    bool ShutDown(int how) override;
    // The TCP connection, then the TLS handshake, with one more attempt without SSL 2.0 when the
    // handshake fails while SSL 2.0 is allowed.
    bool Connect() override;
    // The same with an end: the TCP connection within seconds, then the handshake within seconds
    // more (one that has not finished by then fails as timed out, and is not tried again).
    // Interrupt ends either wait at once. 0 or less waits as Connect does.
    bool Connect(int seconds) override;
    int Send(const char* data, int size, int flags) override;
    int Receive(char* data, int size, int flags, int seconds) override;
    int Receive(char* data, int size, int flags, int seconds, int microseconds) override;
    int ReceiveLine(char* buffer, int size, int seconds) override;
    bool WaitForReceive(int seconds, int microseconds) override;
    bool WaitForSend(int seconds, int microseconds) override;
    int SendTo(const sockaddr* to, const char* data, int size) override;
    int ReceiveFrom(sockaddr* from, char* buffer, int size) override;
    // The server set-up: a server context with the certificates of the settings' certificate
    // record (its server maps), chain certificates, DH and ECDH parameters, and a connection
    // object over the handle. Fails with "Config NULL" without a record for the server.
    bool Initialize(bool reset) override;
    // --- Accepting on a listening socket (each result is a new socket the caller owns)
    // Accepts (blocking; the time is not used) and runs the server handshake.
    tSocket* AcceptWT(int seconds) override;
    // Waits for a connection when seconds is not 0, accepts, and runs the server handshake only
    // when this socket is secure.
    tSocket* AcceptSslWT(int seconds) override;
    // The server set-up and handshake on a socket accepted before.
    bool AcceptSsl(tSocket* accepted) override;
    bool IsSecure() override { return true; }
    bool HasBufferedInput() override { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

    // --- TLS operations
    // Writes OpenSSL's error queue (Verbose) when the result is negative; returns the result.
    virtual int CheckResult(int result, SSL* ssl, int unused);
    // Sends the closing alert and closes the handle under the connection: the one place that
    // closes a handle once TLS is set up on it.
    virtual void CloseSsl();
    virtual void FreeSsl();
    virtual bool RegisterCertificateToUse(CertificateAccess* access,
                                          const CertificateParameters* parameters);
    virtual bool RegisterCertificateCA(CertificateAccess* access,
                                       const CertificateParameters* parameters);
    // DH parameters from the settings' file (the built-in 2048-bit group when it does not open)
    // or else from the source, and ephemeral ECDH on P-256. Always true.
    virtual bool SetKeyExchangeParameters(CertificateAccess* access,
                                          const CertificateParameters* parameters);
    virtual void ResetSessionContext();
    virtual const SSL_METHOD* GetMethod();
    // Changes one setting of the copy, and only before Initialize made the context:
    // numbers 0-11, 17, 18 and 21 take a Boolean or integer; 16 copies the process-wide record.
    virtual void SetOption(int number, int value);
    // Numbers 12, 15, 19 and 20 take a text; a null or empty text clears the setting.
    virtual void SetOption(int number, const char* text);
    // Numbers 13 and 14 take a pair index (0 to 3; others are ignored) and a file name.
    virtual void SetOption(int number, int index, const char* text);
    // Number 22 takes a certificate record, copied (null leaves none).
    virtual void SetOption(int number, const CertificateAccessConfiguration* record);
    virtual bool ConnectWithProxy(tSocket* other);
    virtual bool SetCertificateFiles(const char* certificateFile, const char* keyFile);
    virtual bool SetCertificateFilesByIndex(int index);
    // Takes ownership of the source and copies the map.
    virtual void SetCertificateAccess(CertificateAccess* access,
                                      const CertificateParameters* parameters);
    // DH parameters from a PEM file, or the built-in 2048-bit group; installed when the context
    // exists, noted in the settings (options 5 and 6) before it does. Always true.
    virtual bool SetDHParameters(const char* fileName);
    // New DH parameters (the caller frees them) over a built-in safe prime, generator 2.
    virtual DH* GetDH512();
    virtual DH* GetDH2048();
    virtual bool Describe(tString& text);
    virtual void SetProtocols(unsigned char protocols);
    // Closes everything and makes a fresh handle for the same host, port and type.
    virtual void Reopen();
    virtual bool HasFailed() { return failed_; }

    // How the last client handshake ended, for the words of a connection that failed.
    enum class HandshakeEnd {
        NotStarted,
        Done,
        TimedOut,    // nothing finished within the time
        Closed,      // the server closed or reset the connection
        NotTls,      // the server answered with bytes that are no TLS record
        Certificate, // the server's certificate was refused (see certificate_failure.h)
        Failed,      // any other failure of the handshake
    };
    HandshakeEnd LastHandshakeEnd() const { return handshakeEnd_; }
    // The first bytes the server sent during the last handshake (at most kKeptHandshakeBytes).
    static constexpr std::size_t kKeptHandshakeBytes = 16;
    const std::string& HandshakeBytes() const { return handshakeBytes_; }
    // The name the server's certificate is checked against and the one the handshake names
    // (SNI): the host as the user gave it, for a socket built on its resolved address.
    void SetHostName(const char* name) { hostName_.AssignChars(name != nullptr ? name : ""); }
    virtual bool IsSslConnected() { return connected_; }

    // A secure listening socket hands its settings and TLS to the sockets it accepts.
    void SetSecure(bool secure) { secure_ = secure; }
    bool Secure() const { return secure_; }

    // The upper layers' name of IsSslConnected.
    bool IsTcpConnected() { return connected_; }
    // Copies a whole record as option 16 does, except the Debug switch and the certificate record.
    void ApplyConfiguration(const SSLConfiguration& record);

    // For tests and logs.
    const SSLConfiguration& Configuration() const { return configuration_; }
    const tString& HostName() const { return hostName_; }
    SSL_CTX* Context() const { return ctx_; }
    SSL* Connection() const { return ssl_; }
    // The option word built from the protocol switches by the last set-up.
    std::uint64_t OptionWord() const { return optionWord_; }

protected:
    // The client side of the handshake on the connection object; OpenSSL's result after
    // CheckResult.
    virtual int Handshake();
    // The handshake on a non-blocking handle, waiting at most seconds in all for the server.
    int HandshakeWithin(int seconds);
    // Connect and Connect(seconds): seconds 0 for no bound.
    bool ConnectWith(int seconds);
    // Why the handshake that gave result failed.
    HandshakeEnd ClassifyFailure(int result);
    void InitMembers(const char* hostText);
    // Option 16 from a record; without the Debug switch and the certificate record when told.
    void CopySettings(const SSLConfiguration& record, bool debugAndRecord);
    // OpenSSL's one-time start (under the SSL lock) and a new context of method_; false, with the
    // failure recorded, when OpenSSL makes none.
    bool MakeContext();
    // Records code -1 with the operation text, sets the failed flag and returns false.
    bool FailSetup(const char* operation);
    // The option word of the protocol switches: the "no" option of every protocol switched off.
    std::uint64_t ProtocolOptionWord() const;
    // The cipher list given to OpenSSL: the configured one, plus what OpenSSL 3 needs to speak
    // TLS 1.0 and 1.1 when those are allowed.
    std::string EffectiveCipherList() const;
    // The new socket of an accept on this one, with this one's settings when it is secure.
    tSSLSocketAPI* NewAccepted();
    // accept() on this handle into the new socket; records the result under the operation text.
    void AcceptInto(tSSLSocketAPI* accepted, const char* operation);
    // The handle and TLS objects are usable for a transfer.
    bool Usable() const { return ssl_ != nullptr && handle_ != INVALID_SOCKET; }

    const SSL_METHOD* method_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* bio_ = nullptr;
    DH* dhParameters_ = nullptr; // only inside SetDHParameters
    bool timedOut_ = false;
    CertificateAccess* certificateAccess_ = nullptr; // owned
    CertificateParameters certificateParameters_;
    tString hostName_;
    std::uint16_t port_ = 0;
    SSLConfiguration configuration_;
    std::int32_t sessionIdContext_ = 0;
    bool secure_ = false;
    bool failed_ = false;
    bool connected_ = false;
    std::uint64_t optionWord_ = 0;
    HandshakeEnd handshakeEnd_ = HandshakeEnd::NotStarted;
    std::string handshakeBytes_;
};

// The trust settings of a client context and connection: the server's chain checked against the
// CA file named in the settings (or the system's trust store), and its name against the host
// text. False when the CA file cannot be loaded.
bool ApplyPeerVerification(SSL_CTX* context, const SSLConfiguration& configuration);
bool ApplyHostCheck(SSL* ssl, const tString& hostName);
