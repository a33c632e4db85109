/*
 * Sets up the client side of a TLS socket. Initialize first picks where the client certificate
 * comes from: access set through SetCertificateAccess, or else the certificates named in the
 * configuration record. It then builds the context from scratch each time with a cipher list,
 * protocol options, a TLS 1.2 ceiling and optional peer verification, creates the SSL object with
 * SNI and a host check, and binds it to the socket handle through a BIO. LoadClientPrivateKey and
 * LoadClientCertificate read a key or certificate either from a PEM file or, when HSM mode is on,
 * through PKCS#11.
 */
#include "lib_ssl/ssl_client.h"

#include "lib_base/logmsg.h"
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/pkcs11.h"

#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// Any level other than error or warning gets the INFO prefix.
const char* Prefix(unsigned char level) {
    switch (level) {
    case LOG_LEVEL_ERROR:
        return "\n[ERROR][SSL] [tSSLSocketClientAPI][Initialize] ";
    case LOG_LEVEL_WARN:
        return "\n[WARN ][SSL] [tSSLSocketClientAPI][Initialize] ";
    default:
        return "\n[INFO ][SSL] [tSSLSocketClientAPI][Initialize] ";
    }
}

} // namespace

tSSLSocketClientAPI::tSSLSocketClientAPI(const char* host, unsigned short port, int type)
    : tSSLSocketAPI(host, port, type) {}

tSSLSocketClientAPI::~tSSLSocketClientAPI() = default;

// The format is appended after the prefix, and the translated text fills its first %s, so every
// format passed here needs exactly one %s. The four-argument overload needs two.
void tSSLSocketClientAPI::InitLog(unsigned char level, const char* format, const char* text) {
    const std::string full = std::string(Prefix(level)) + format;
    SslLog(level, full.c_str(), SslText(text).constData());
}

void tSSLSocketClientAPI::InitLog(unsigned char level, const char* format, const char* text,
                                  const char* more) {
    const std::string full = std::string(Prefix(level)) + format;
    SslLog(level, full.c_str(), SslText(text).constData(), more);
}

// TLS_client_method lets the protocol version be negotiated; Initialize narrows the range later
// through options and the maximum version.
const SSL_METHOD* tSSLSocketClientAPI::GetMethod() {
    if (configuration_.Verbose()) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s",
               SslText("[tSSLSocketClientAPI] Using TLS/SSL protocol.").constData());
    }
    return TLS_client_method();
}

// The client uses slots 2 and 3 of the configured file lists: index 0 selects slot 2 and index 1
// selects slot 3.
bool tSSLSocketClientAPI::SetCertificateFilesByIndex(int index) {
    if (index < 0 || index > 1) return false;
    return SetCertificateFiles(configuration_.certificateFiles[index + 2].c_str(),
                               configuration_.keyFiles[index + 2].c_str());
}

void tSSLSocketClientAPI::SetCertificateAccess(CertificateAccess* access,
                                               const CertificateParameters* parameters) {
    clientCertificateAccess_ = access;
    // The parameters are copied. A null pointer stores empty parameters, and Initialize then skips
    // this source because it needs them to be non-empty.
    clientCertificateParameters_ = parameters != nullptr ? *parameters : CertificateParameters();
}

// Each field is cleared first, so an empty argument leaves its field empty instead of keeping the
// earlier value.
void tSSLSocketClientAPI::SetClientCertificateFiles(const tString& certificate, const tString& key,
                                                    const tString& passPhrase) {
    certificateFile_.Clear();
    keyFile_.Clear();
    passPhrase_.Clear();
    if (certificate.Length() > 0) certificateFile_ = certificate;
    if (key.Length() > 0) keyFile_ = key;
    if (passPhrase.Length() > 0) passPhrase_ = passPhrase;
}

// Returns false through FailSetup or MakeContext when a step fails. A failure in the cipher list
// or SNI only logs and continues.
bool tSSLSocketClientAPI::Initialize(bool reset) {
    failed_ = false;
    const bool verbose = configuration_.Verbose();
    if (verbose) InitLog(LOG_LEVEL_INFO, "%s SSL/TLS.", "Initializing");
    // A second set-up on the same socket starts from fresh objects.
    FreeSsl();

    const CertificateAccessConfiguration* record = configuration_.certificates.get();
    CertificateAccess* source = nullptr;
    const CertificateParameters* map = nullptr;
    // Access set through SetCertificateAccess takes precedence over the configuration record. The
    // record's client parameters are copied into clientCertificateParameters_, so a later
    // SetCertificateAccess call replaces them.
    if (clientCertificateAccess_ != nullptr && !clientCertificateParameters_.empty()) {
        source = clientCertificateAccess_;
        map = &clientCertificateParameters_;
        if (verbose) {
            InitLog(LOG_LEVEL_INFO, "%s... %s", "Client certificates configured by WS",
                    source->Describe(map).c_str());
        }
    } else if (record != nullptr && !record->client.empty()) {
        clientCertificateParameters_ = record->client;
        if (certificateAccess_ == nullptr) {
            certificateAccess_ = CreateCertificateAccess(&record->parameters, true);
            if (certificateAccess_ == nullptr) {
                InitLog(LOG_LEVEL_ERROR, "%s.",
                        "Error in getting certificate configured by default");
                return FailSetup("access (bFromWS)");
            }
        }
        source = certificateAccess_;
        map = &clientCertificateParameters_;
        if (verbose) {
            InitLog(LOG_LEVEL_INFO, "%s... %s.",
                    "Client certificates configured by the configuration file",
                    source->Describe(map).c_str());
        }
    } else if (verbose) {
        InitLog(LOG_LEVEL_INFO, "%s.", "There is not client certificate configured");
    }
    // Creates the shared access even when only secondClient is configured, because the
    // registration steps below use certificateAccess_ for the second certificate and for CA
    // lookups.
    if (certificateAccess_ == nullptr && record != nullptr &&
        (!record->client.empty() || !record->secondClient.empty())) {
        certificateAccess_ = CreateCertificateAccess(&record->parameters, true);
        if (certificateAccess_ == nullptr) {
            InitLog(LOG_LEVEL_ERROR, "%s.",
                    "Error in getting access to certificates by default configuration");
            return FailSetup("access (bFromWS)");
        }
    }

    if (reset) ResetSessionContext();
    method_ = GetMethod();
    if (!MakeContext()) return false;
    const std::string ciphers = EffectiveCipherList();
    if (verbose) {
        InitLog(LOG_LEVEL_INFO, "SSL CIPHERS %s", ciphers.c_str());
        SslLog(LOG_LEVEL_INFO, "%sBugs (%d)", Prefix(LOG_LEVEL_INFO),
               configuration_.Option(SSL_OPTION_BUGS) ? 1 : 0);
    }
    // A cipher list that OpenSSL rejects does not stop the set-up; the queued error is cleared and
    // the context keeps its current list.
    if (SSL_CTX_set_cipher_list(ctx_, ciphers.c_str()) != 1) {
        ERR_clear_error();
        if (verbose) InitLog(LOG_LEVEL_WARN, "SetCipherList %s", "failed");
    }

    if (configuration_.Option(SSL_OPTION_BUGS)) SSL_CTX_set_options(ctx_, SSL_OP_ALL);
    SSL_CTX_clear_options(ctx_, SSL_OP_NO_SSLv2);
    // Session tickets are always turned off on top of the protocol switches the configuration
    // chooses.
    optionWord_ = ProtocolOptionWord() | SSL_OP_NO_TICKET;
    SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY);
    if (verbose) InitLog(LOG_LEVEL_INFO, "=> SSL_OP_NO_TICKET, SSL_MODE_AUTO_RETRY %s !!!", "USED");
    SSL_CTX_set_options(ctx_, optionWord_);
    // TLS 1.3 is beyond the protocol switches, and its late session tickets make a socket look
    // readable when no data will come.
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    // Datagram sockets need OpenSSL to read whole datagrams ahead of parsing.
    if (type_ == SOCK_DGRAM) SSL_CTX_set_read_ahead(ctx_, 1);
    if (configuration_.Option(SSL_OPTION_STATE)) SSL_CTX_set_info_callback(ctx_, InfoCallback);
    if (verbose) {
        SslLog(LOG_LEVEL_INFO, "%sSSL2 (%d), SSL3 (%d), TLS1.0 (%d), TLS1.1 (%d), TLS1.2 (%d)",
               Prefix(LOG_LEVEL_INFO), configuration_.Has(SSL_PROTOCOL_SSL2) ? 1 : 0,
               configuration_.Has(SSL_PROTOCOL_SSL3) ? 1 : 0,
               configuration_.Has(SSL_PROTOCOL_TLS10) ? 1 : 0,
               configuration_.Has(SSL_PROTOCOL_TLS11) ? 1 : 0,
               configuration_.Has(SSL_PROTOCOL_TLS12) ? 1 : 0);
        SslLog(LOG_LEVEL_INFO, "%s%s (%d)", Prefix(LOG_LEVEL_INFO), "State",
               configuration_.Option(SSL_OPTION_STATE) ? 1 : 0);
        InitLog(LOG_LEVEL_INFO, "SSL %s (%s)", "CIPHERS", ciphers.c_str());
    }

    // Becomes true when the record's CA chain for the second client, or otherwise the first
    // client, was delivered; that turns on peer verification even when verifyPeer is off.
    bool recordAsksVerification = false;
    if (source != nullptr) {
        if (!RegisterCertificateToUse(source, map)) return FailSetup("Register Certificate");
        if (verbose)
            InitLog(LOG_LEVEL_INFO, "%s: %s.", "Certificate", source->Describe(map).c_str());
        RegisterCertificateCA(source, map);
        // A second client certificate is installed into the same context and fails the whole
        // set-up if it cannot be registered.
        if (record != nullptr && !record->secondClient.empty()) {
            if (!RegisterCertificateToUse(certificateAccess_, &record->secondClient))
                return FailSetup("Register Second Certificate");
            if (verbose) {
                InitLog(LOG_LEVEL_INFO, "Segundo Certificado: %s.",
                        certificateAccess_->Describe(&record->secondClient).c_str());
            }
            RegisterCertificateCA(certificateAccess_, &record->secondClient);
        }
        if (record != nullptr) {
            if (!record->secondClient.empty())
                recordAsksVerification =
                    RegisterCertificateCA(certificateAccess_, &record->secondClient);
            else if (!record->client.empty())
                recordAsksVerification = RegisterCertificateCA(certificateAccess_, &record->client);
            SSL_CTX_set_default_verify_paths(ctx_);
        }
    }
    // Verification runs when configured, or when the record's CA chain was delivered above; if the
    // CA file cannot be applied the set-up fails.
    const bool verify = configuration_.verifyPeer || recordAsksVerification;
    if (verify && !ApplyPeerVerification(ctx_, configuration_)) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s [%s].",
               SslText("Unable to load the CA file").constData(), configuration_.caFile.c_str());
        return FailSetup("CA file");
    }

    // The SSL object is created only after all context settings are in place, because it takes its
    // settings from the context when it is created.
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) {
        ERR_clear_error();
        return FailSetup("Unable to initialize context SSL");
    }
    CheckResult(SSL_clear(ssl_), ssl_, 0);
    // SNI is sent only when a host name is set. A refusal here is logged but does not stop the
    // set-up.
    if (hostName_.Length() > 0 && SSL_set_tlsext_host_name(ssl_, hostName_.c_str()) != 1) {
        ERR_clear_error();
        InitLog(LOG_LEVEL_ERROR, "%s [%s].\n",
                "Unable to set the server name indication client hello extension to contain the "
                "value",
                hostName_.c_str());
    }
    // The host name check is applied only when peers are verified; without verification it would
    // have no effect.
    if (verify && !ApplyHostCheck(ssl_, hostName_)) {
        ERR_clear_error();
        return FailSetup("Host name check");
    }
    // The socket keeps the handle: CloseSsl closes it, the BIO must not close it again.
    bio_ = BIO_new_socket(handle_, BIO_NOCLOSE);
    // The same BIO serves for reading and writing, and the SSL object takes it over, so bio_ is
    // freed together with ssl_.
    SSL_set_bio(ssl_, bio_, bio_);
    // The record trace is installed only when the debug option is set, and it goes to the process
    // log.
    if (configuration_.Option(SSL_OPTION_DEBUG)) SSL_set_msg_callback(ssl_, MessageCallback);
    if (verbose) InitLog(LOG_LEVEL_INFO, "%s SSL/TLS.", "Established");
    return true;
}

// The leading int is ignored. Checks run in order: a BIO could be made, a file name was given,
// then HSM or PEM file loading. Any failure returns null after the queue is cleared and a line is
// logged.
EVP_PKEY* tSSLSocketClientAPI::LoadClientPrivateKey(int, const char* fileName,
                                                    const char* passPhrase) {
    EVP_PKEY* key = nullptr;
    BIO* file = BIO_new(BIO_s_file());
    if (file == nullptr) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s",
               SslText("Unable to initialize BIO key.").constData());
    } else if (fileName == nullptr) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s",
               SslText("Argument client private key null.").constData());
    } else if (configuration_.Hsm()) {
        // The file name is the key's slot identifier and the pass phrase its PIN.
        key = Pkcs11LoadPrivateKey(fileName, passPhrase);
    } else if (BIO_read_filename(file, fileName) > 0) {
        // A null pass phrase becomes an empty tString; ClientPemPasswordCallback then supplies 0
        // bytes, so an encrypted key fails instead of OpenSSL prompting for one.
        const tString phrase(passPhrase != nullptr ? passPhrase : "");
        key = PEM_read_bio_PrivateKey(file, nullptr, ClientPemPasswordCallback,
                                      const_cast<tString*>(&phrase));
    } else {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s\n",
               SslText("Unable to open client private key file ").constData(), fileName);
    }
    // BIO_free accepts null, so this single release covers the path where BIO_new failed as well.
    BIO_free(file);
    if (key == nullptr) {
        ERR_clear_error();
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s\n",
               SslText("Unable to load client private key ").constData(),
               fileName != nullptr ? fileName : "");
    }
    return key;
}

// The leading int is ignored, and passPhrase is used only in HSM mode; in the PEM path the
// callback gets no data and supplies 0 bytes.
X509* tSSLSocketClientAPI::LoadClientCertificate(int, const char* fileName,
                                                 const char* passPhrase) {
    X509* certificate = nullptr;
    BIO* file = BIO_new(BIO_s_file());
    if (file == nullptr) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s",
               SslText("Unable to initialize BIO certificate.").constData());
    } else if (fileName == nullptr) {
        // Standard input is the IDE's channel: it is neither read nor touched here.
    } else if (configuration_.Hsm()) {
        certificate = Pkcs11LoadCertificate(fileName, passPhrase);
    } else if (BIO_read_filename(file, fileName) > 0) {
        certificate = PEM_read_bio_X509_AUX(file, nullptr, ClientPemPasswordCallback, nullptr);
    } else {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s\n",
               SslText("Unable to open client certificate file ").constData(), fileName);
    }
    // A null file name also arrives here with a null certificate, so it produces only this generic
    // line.
    if (certificate == nullptr) {
        ERR_clear_error();
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s\n",
               SslText("Unable to load client certificate ").constData(),
               fileName != nullptr ? fileName : "");
    }
    BIO_free(file);
    return certificate;
}
