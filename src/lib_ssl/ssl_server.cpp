// tSSLSocketAPI: the server set-up, and the DH and ECDH parameters of a server context.
#include "lib_base/logmsg.h"
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/ssl_connections.h"
#include "lib_ssl/ssl_socket.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// A 512-bit safe prime ((p - 1) / 2 is prime too); generator 2.
const unsigned char kPrime512[64] = {
    0xC8, 0x2E, 0xE2, 0x34, 0x94, 0xB3, 0x77, 0xC3, 0xA8, 0xEC, 0xA0, 0x04, 0x1F, 0xB0, 0x9A, 0xC1,
    0x70, 0xB2, 0x20, 0x91, 0xBC, 0x92, 0x92, 0x8F, 0x70, 0x47, 0xAB, 0x93, 0xFB, 0xBD, 0xE8, 0x63,
    0x3E, 0x3D, 0xB2, 0x3A, 0x40, 0xCB, 0xF6, 0x26, 0x5B, 0x3E, 0x5D, 0x35, 0x5C, 0xF7, 0x01, 0xCF,
    0xD3, 0x17, 0xEF, 0x79, 0xC6, 0xE1, 0x65, 0x9C, 0x0E, 0x88, 0x98, 0x98, 0x49, 0xDD, 0xEB, 0x97,
};

// DH parameters over the prime, generator 2; null when a number cannot be made.
DH* MakeDH(BIGNUM* prime) {
    // On any failure it frees everything it has, including the prime the caller made. On success
    // DH_set0_pqg hands the prime and the generator to dh, so the caller frees only the DH.
    DH* dh = DH_new();
    BIGNUM* generator = BN_new();
    if (dh == nullptr || prime == nullptr || generator == nullptr ||
        BN_set_word(generator, 2) != 1 || DH_set0_pqg(dh, prime, nullptr, generator) != 1) {
        DH_free(dh);
        BN_free(prime);
        BN_free(generator);
        return nullptr;
    }
    return dh;
}

const char* kInitialize = "[tSSLSocketAPI][Initialize]";

void InitLine(unsigned char level, const char* format, const char* text) {
    // Any level other than error or warning gets the INFO tag.
    const char* prefix = level == LOG_LEVEL_ERROR  ? "\n[ERROR][SSL] "
                         : level == LOG_LEVEL_WARN ? "\n[WARN ][SSL] "
                                                   : "\n[INFO ][SSL] ";
    // The format follows the tag, so "%s." with "Certificate access configuration error" gives a
    // line that ends with that text and a full stop.
    const std::string full = std::string(prefix) + kInitialize + " " + format;
    SslLog(level, full.c_str(), SslText(text).constData());
}

} // namespace

DH* tSSLSocketAPI::GetDH512() {
    // BN_bin2bn reads the 64 bytes big-endian. If it returns null, MakeDH returns null too.
    return MakeDH(BN_bin2bn(kPrime512, sizeof kPrime512, nullptr));
}

DH* tSSLSocketAPI::GetDH2048() {
    // The 2048-bit MODP group of RFC 3526, a safe prime with generator 2.
    return MakeDH(BN_get_rfc3526_prime_2048(nullptr));
}

// Sets up the server: it checks the certificate record, builds the certificate source once, frees
// the old objects and picks the method. Under the SSL lock it then makes the context, sets
// ciphers, options, certificates and key exchange, and creates the SSL object with its BIO. Each
// fatal step returns through FailSetup, which sets failed_. A rejected cipher list only warns.
bool tSSLSocketAPI::Initialize(bool reset) {
    // Cleared first so an earlier failure does not outlive a successful set-up. FailSetup sets it
    // again.
    failed_ = false;
    const bool verbose = configuration_.Verbose();
    if (verbose) InitLine(LOG_LEVEL_INFO, "%s SSL/TLS.", "Initializing");
    const CertificateAccessConfiguration* record = configuration_.certificates.get();
    if (record == nullptr || record->server.empty()) {
        InitLine(LOG_LEVEL_ERROR, "%s.",
                 "There is no configuration of SSL certificates for the server");
        return FailSetup("Config NULL");
    }
    // The source is built only when none was set, so one given through SetCertificateAccess is
    // kept together with its parameters.
    if (certificateAccess_ == nullptr) {
        certificateParameters_ = record->server;
        certificateAccess_ = CreateCertificateAccess(&record->parameters, false);
        if (certificateAccess_ == nullptr) {
            InitLine(LOG_LEVEL_ERROR, "%s.", "Certificate access configuration error");
            return FailSetup("Access Factory");
        }
    }
    // A reset sets the session id context back to 1 before it is written into the new context.
    if (reset) ResetSessionContext();
    // A second set-up starts from fresh objects instead of losing the old ones.
    FreeSsl();
    // The method is virtual and chosen after the old objects are freed, so a subclass can supply
    // its own.
    method_ = GetMethod();

    // Two server set-ups never overlap.
    tWaiting hold(GetSSLLock());
    if (!MakeContext()) return false;
    SSL_CTX_set_quiet_shutdown(ctx_, 1);
    // May carry ":!aNULL:@SECLEVEL=0" when TLS 1.0 or 1.1 is enabled.
    const std::string ciphers = EffectiveCipherList();
    if (verbose) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s SSL CIPHERS %s", kInitialize, ciphers.c_str());
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s Bugs (%d)", kInitialize,
               configuration_.Option(SSL_OPTION_BUGS) ? 1 : 0);
    }
    // A rejected list is not fatal: the context keeps its default list, and the error queue is
    // cleared so later checks do not read this error.
    if (SSL_CTX_set_cipher_list(ctx_, ciphers.c_str()) != 1) {
        ERR_clear_error();
        if (verbose) InitLine(LOG_LEVEL_WARN, "%s.", "Error reading cipher list");
    }

    if (configuration_.Option(SSL_OPTION_BUGS)) SSL_CTX_set_options(ctx_, SSL_OP_ALL);
    // Cleared here and set again by the protocol word unless SSL2 is enabled, so SSL2 follows the
    // settings.
    SSL_CTX_clear_options(ctx_, SSL_OP_NO_SSLv2);
    // With only TLS 1.2 on, the word is NO_SSLv2 | NO_SSLv3 | NO_TLSv1 | NO_TLSv1_1.
    std::uint64_t word = ProtocolOptionWord();
    SSL_CTX_set_options(ctx_, word);
    if (verbose) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s (%d), %s (%d), %s (%d), %s (%d), %s (%d)",
               "[tSSLSocketAPI][Initialize] SSL2", configuration_.Has(SSL_PROTOCOL_SSL2) ? 1 : 0,
               "SSL3", configuration_.Has(SSL_PROTOCOL_SSL3) ? 1 : 0, "TLS1.0",
               configuration_.Has(SSL_PROTOCOL_TLS10) ? 1 : 0, "TLS1.1",
               configuration_.Has(SSL_PROTOCOL_TLS11) ? 1 : 0, "TLS1.2",
               configuration_.Has(SSL_PROTOCOL_TLS12) ? 1 : 0);
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s (%d)", "[tSSLSocketAPI][Initialize] State",
               configuration_.Option(SSL_OPTION_STATE) ? 1 : 0);
    }
    // With no tickets, a session can be resumed only through the server's session cache sized
    // below.
    word |= SSL_OP_NO_TICKET;
    SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY);
    if (verbose) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] [tSSLSocketClientAPI][Initialize] => "
                               "SSL_OP_NO_TICKET, SSL_MODE_AUTO_RETRY USED !!!");
    }
    // SSL_CTX_set_options ORs into the bits already set, so this adds the ticket bit. optionWord_
    // keeps the whole word.
    SSL_CTX_set_options(ctx_, word);
    optionWord_ = word;
    // The protocol switches end at TLS 1.2, as on the client side.
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    if (configuration_.Option(SSL_OPTION_STATE)) SSL_CTX_set_info_callback(ctx_, InfoCallback);
    // The cache size is the value stored through option 7.
    SSL_CTX_sess_set_cache_size(ctx_, configuration_.SessionCache());
    CheckResult(SSL_CTX_set_session_id_context(
                    ctx_, reinterpret_cast<const unsigned char*>(&sessionIdContext_),
                    sizeof sessionIdContext_),
                ssl_, 0);

    if (verbose)
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s",
               "[tSSLSocketAPI][Initialize] Setting Certificates");
    // Failing to register the first certificate ends the set-up. The second one below is optional
    // and goes into the same context.
    if (!RegisterCertificateToUse(certificateAccess_, &certificateParameters_))
        return FailSetup("Register Server Certificate");
    if (verbose) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s %s: %s.", kInitialize, "Certificate",
               certificateAccess_->Describe(&certificateParameters_).c_str());
    }
    if (!record->secondServer.empty()) {
        if (!RegisterCertificateToUse(certificateAccess_, &record->secondServer))
            return FailSetup("Register Second Server Certificate");
        if (verbose) {
            SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s Segundo Certificado: %s.", kInitialize,
                   certificateAccess_->Describe(&record->secondServer).c_str());
        }
    }
    // A source that delivers a chain asks clients for a certificate, checked against the trust
    // store of the settings (the CA file when one is named, else the system's).
    if (RegisterCertificateCA(certificateAccess_, &certificateParameters_) &&
        !ApplyPeerVerification(ctx_, configuration_)) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s [%s].",
               SslText("Unable to load the CA file").constData(), configuration_.caFile.c_str());
        return FailSetup("CA file");
    }
    // Its result is not checked, since it returns true on every path.
    SetKeyExchangeParameters(certificateAccess_, &certificateParameters_);

    // Made only after all context settings, so the SSL object starts from the finished context.
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) {
        ERR_clear_error();
        return FailSetup("Unable to initialize context SSL");
    }
    CheckResult(SSL_clear(ssl_), ssl_, 0);
    if (hostName_.Length() > 0) SSL_set_tlsext_host_name(ssl_, hostName_.c_str());
    // Clears errors left by the calls above, so the first transfer's error check does not read
    // stale entries.
    ERR_clear_error();
    // The socket keeps the handle: CloseSsl closes it, the BIO must not close it again.
    bio_ = BIO_new_socket(handle_, BIO_NOCLOSE);
    // One BIO serves both directions. SSL_set_bio hands it to ssl_, and SSL_free releases it with
    // the SSL object.
    SSL_set_bio(ssl_, bio_, bio_);
    if (verbose) InitLine(LOG_LEVEL_INFO, "%s SSL/TLS.", "Established");
    // The per-connection message callback is set only when the Debug option is on.
    if (configuration_.Option(SSL_OPTION_DEBUG)) SSL_set_msg_callback(ssl_, MessageCallback);
    return true;
}

// Picks DH parameters in order: the settings' DH file, then the built-in 2048-bit group when that
// file cannot be opened, then the source's parameters when no file is named. P-256 is offered for
// ECDH whenever it can be made. It returns true on every path.
bool tSSLSocketAPI::SetKeyExchangeParameters(CertificateAccess* access,
                                             const CertificateParameters* parameters) {
    // Without a context there is nothing to set; this also counts as success.
    if (ctx_ == nullptr) return true;
    DH* dh = nullptr;
    if (!configuration_.dhParametersFile.empty()) {
        // A file that opens but holds no parameters leaves the context without DH.
        BIO* file = BIO_new_file(configuration_.dhParametersFile.c_str(), "r");
        if (file != nullptr) {
            dh = PEM_read_bio_DHparams(file, nullptr, nullptr, nullptr);
            BIO_free(file);
        } else {
            dh = GetDH2048();
        }
    } else if (access != nullptr) {
        dh = access->GetDHParameters(parameters);
    }
    if (dh != nullptr) {
        // The context keeps its own reference, so the local object is freed right away. The same
        // holds for the EC key below.
        SSL_CTX_set_tmp_dh(ctx_, dh);
        DH_free(dh);
    }
    if (EC_KEY* ecdh = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1)) {
        SSL_CTX_set_tmp_ecdh(ctx_, ecdh);
        EC_KEY_free(ecdh);
    }
    // Errors from a file that failed to read or a curve that failed to build are dropped, so later
    // checks do not see them.
    ERR_clear_error();
    return true;
}

// Records which DH source was used in status bits 5 (temp) and 6 (default), which Describe
// reports. SetOption ignores calls while a context exists, so the bits change only before set-up.
// For example, a file that cannot be opened clears temp, sets default and uses the 2048-bit group.
bool tSSLSocketAPI::SetDHParameters(const char* fileName) {
    BIO* file = fileName != nullptr ? BIO_new_file(fileName, "r") : nullptr;
    if (file != nullptr) {
        SetOption(5, 1);
        SetOption(6, 0);
        // A file that opens but holds no parameters leaves this null, so the default block below
        // flips the bits back.
        dhParameters_ = PEM_read_bio_DHparams(file, nullptr, nullptr, nullptr);
        BIO_free(file);
    }
    if (dhParameters_ == nullptr) {
        SetOption(5, 0);
        SetOption(6, 1);
        dhParameters_ = GetDH2048();
    }
    // The parameters go into a context only when one exists, and they are freed either way, so
    // nothing is kept for a later Initialize.
    if (dhParameters_ != nullptr) {
        if (ctx_ != nullptr) SSL_CTX_set_tmp_dh(ctx_, dhParameters_);
        DH_free(dhParameters_);
        dhParameters_ = nullptr;
    }
    ERR_clear_error();
    return true;
}
