// tSSLSocketAPI: putting certificates, private keys and chain certificates into the context.
#include "lib_base/logmsg.h"
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/ssl_socket.h"

#include <openssl/err.h>

namespace {

// Prefixes every message from RegisterCertificateToUse with the method's name, after translating
// the text.
void RegisterError(const char* text) {
    SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] [tSSLSocketAPI][RegisterCertificateToUse] %s.\n",
           SslText(text).constData());
}

} // namespace

// The context must exist before this is called. The certificate is installed first; when access
// reports a private key, that key must load, install and match the certificate for the call to
// return true.
bool tSSLSocketAPI::RegisterCertificateToUse(CertificateAccess* access,
                                             const CertificateParameters* parameters) {
    if (ctx_ == nullptr) {
        RegisterError("Uninitialized SSL context");
        return false;
    }
    if (access == nullptr || parameters == nullptr) {
        RegisterError("Null parameter");
        return false;
    }
    X509* certificate = access->GetCertificate(parameters);
    if (certificate == nullptr) {
        RegisterError("Error reading certificate");
        return false;
    }
    bool outcome = SSL_CTX_use_certificate(ctx_, certificate) >= 1;
    if (!outcome) RegisterError("Certificate usage record error");
    // SSL_CTX_use_certificate takes its own reference, so the copy returned by access is released
    // whether or not the install succeeded.
    X509_free(certificate);
    if (access->HasPrivateKey(parameters)) {
        // When there is a key, the result depends only on the key steps, so it is reset before
        // they run.
        outcome = false;
        EVP_PKEY* key = access->GetPrivateKey(parameters);
        if (key == nullptr) {
            RegisterError("Error reading private key");
        } else if (SSL_CTX_use_PrivateKey(ctx_, key) < 1) {
            RegisterError("Error in primary key usage");
        } else if (SSL_CTX_check_private_key(ctx_) == 1) {
            outcome = true;
        } else {
            RegisterError("Primary key does not match the public certificate key");
        }
        EVP_PKEY_free(key);
    }
    // The error queue is emptied on every path that reaches here, so the next OpenSSL call does
    // not see errors left by this one.
    ERR_clear_error();
    return outcome;
}

// The certificates are added as extra chain certificates that are sent after the context's own
// certificate. The return value only says whether access delivered the chain, not whether each add
// succeeded.
bool tSSLSocketAPI::RegisterCertificateCA(CertificateAccess* access,
                                          const CertificateParameters* parameters) {
    if (access == nullptr) return false;
    std::vector<X509*> chain;
    const bool delivered = access->GetCACertificates(parameters, chain);
    // A certificate the context accepted now belongs to it; every other one is freed here. If
    // access did not deliver, all returned entries are freed and no warning is logged.
    for (X509* certificate : chain) {
        // Sent along with this socket's own certificate; the context owns what it accepted.
        if (!delivered || ctx_ == nullptr || SSL_CTX_add_extra_chain_cert(ctx_, certificate) != 1) {
            if (delivered)
                SslLog(LOG_LEVEL_WARN,
                       "\n[WARN ][SSL] [tSSLSocketClientAPI][RegisterCertificateCA] "
                       "CA Certificate Error.");
            X509_free(certificate);
        }
    }
    return delivered;
}

// A null or empty certificate path skips the certificate step, and a null or empty key path then
// ends with true. Every failure logs, clears the error queue and returns what FailSetup gives.
bool tSSLSocketAPI::SetCertificateFiles(const char* certificateFile, const char* keyFile) {
    const bool verbose = configuration_.Verbose();
    if (ctx_ == nullptr) return false;
    if (certificateFile != nullptr && *certificateFile != '\0') {
        if (verbose) {
            SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s%s%s",
                   SslText("[tSSLSocketAPI][SetCertificateFiles] cert (").constData(),
                   certificateFile, ")");
        }
        if (CheckResult(SSL_CTX_use_certificate_file(ctx_, certificateFile, SSL_FILETYPE_PEM), ssl_,
                        0) < 1) {
            SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s%s\n",
                   SslText("Unable to get certificate from '").constData(), certificateFile, "'");
            ERR_clear_error();
            return FailSetup("Unable to get certificate");
        }
    }
    if (keyFile == nullptr || *keyFile == '\0') return true;
    const bool withPassPhrase = !configuration_.passPhrase.empty();
    // With OpenSSL's default password callback the user data is used as the pass phrase. It points
    // into configuration_, so each exit below sets it back to null rather than leaving the context
    // holding that pointer.
    if (withPassPhrase) {
        SSL_CTX_set_default_passwd_cb_userdata(
            ctx_, const_cast<char*>(configuration_.passPhrase.c_str()));
    } else {
        // Without a pass phrase OpenSSL would ask on the console, which is the IDE's channel.
        SSL_CTX_set_default_passwd_cb(ctx_, [](char*, int, int, void*) { return 0; });
    }
    if (verbose) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s%s%s",
               SslText("[tSSLSocketAPI][SetCertificateFiles] key (").constData(), keyFile, ")");
    }
    if (SSL_CTX_use_PrivateKey_file(ctx_, keyFile, SSL_FILETYPE_PEM) < 1) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s%s\n",
               SslText("Unable to get private key from '").constData(), keyFile, "'");
        if (withPassPhrase) SSL_CTX_set_default_passwd_cb_userdata(ctx_, nullptr);
        ERR_clear_error();
        return FailSetup("Unable to get private key");
    }
    // SSL_CTX_check_private_key returns 1 only when the key loaded last matches the certificate
    // installed in the context.
    if (SSL_CTX_check_private_key(ctx_) == 1) {
        if (withPassPhrase) SSL_CTX_set_default_passwd_cb_userdata(ctx_, nullptr);
        return true;
    }
    SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s\n",
           SslText("Private key does not match the certificate public key").constData());
    if (withPassPhrase) SSL_CTX_set_default_passwd_cb_userdata(ctx_, nullptr);
    ERR_clear_error();
    return FailSetup("Private key does not match the certificate public key");
}

// Slots 0 to 3 of the configured file lists; any other index returns false without touching the
// context.
bool tSSLSocketAPI::SetCertificateFilesByIndex(int index) {
    if (index < 0 || index > 3) return false;
    return SetCertificateFiles(configuration_.certificateFiles[index].c_str(),
                               configuration_.keyFiles[index].c_str());
}
