/*
 * Turns TLS-layer events into log lines and supplies the callbacks the sockets register with
 * OpenSSL. SslText and SslLog are the two helpers that every message in the layer goes through:
 * translation, then formatting into one log call. MessageCallback builds a readable trace of each
 * record with MessageTraceText and the name tables in the anonymous namespace. InfoCallback
 * reports handshake states, and VerifyCallback reports certificate failures and records them in
 * lastVerifyError. ClientPemPasswordCallback gives OpenSSL a pass phrase when it reads PEM files.
 */
#include "lib_ssl/ssl_callbacks.h"

#include "lib_base/logmsg.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QString>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <openssl/err.h>
#include <openssl/x509.h>

// Written only by VerifyCallback, and only when a certificate fails. It is atomic because OpenSSL
// can run verification on any thread that does a handshake.
std::atomic<int> lastVerifyError{0};

// Looks the text up in the "QTranslator" context and converts it to the local 8-bit encoding.
// Callers use constData() on the temporary, which stays valid until the end of the full expression
// that contains the call.
QByteArray SslText(const char* text) {
    return QCoreApplication::translate("QTranslator", text).toLocal8Bit();
}

// Formats into a fixed 2048-byte buffer; vsnprintf cuts longer output short and still ends it with
// a terminator.
void SslLog(unsigned char level, const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line goes in as an argument to "%s", so any percent sign it contains is not
    // read as a format directive a second time.
    logmsg("logmsg", LOG_FACILITY_LOCAL0, level, -1, nullptr, nullptr, nullptr, "%s", line);
}

// The result is returned unchanged, so callers can wrap an OpenSSL call in this without changing
// its flow. For a syscall-kind failure the queue is left in place, and it is also left when
// Verbose is off.
int LogSslError(const SSLConfiguration& configuration, int result, SSL* ssl) {
    const int kind = SSL_get_error(ssl, result);
    if (kind == SSL_ERROR_SYSCALL || !configuration.Verbose()) return result;
    // ERR_get_error removes each entry as it reads it, so the loop ends when the queue is empty
    // and prints three lines for every entry it drains.
    while (const unsigned long code = ERR_get_error()) {
        char text[1024] = {};
        ERR_error_string_n(code, text, sizeof text);
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%d", SslText("SSL erro = ").constData(), result);
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%d", SslText("SSL code = ").constData(),
               static_cast<int>(code));
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s\n", SslText("SSL description = ").constData(),
               text);
    }
    return result;
}

namespace {

// The names carry a trailing space because MessageTraceText appends the content type directly
// after them. For example, 0x0303 with type 22 gives "TLS 1.2 Handshake".
const char* VersionName(int version) {
    switch (version) {
    case 2:
        return "SSL 2.0";
    case 0x0300:
        return "SSL 3.0 ";
    case 0x0301:
        return "TLS 1.0 ";
    case 0x0302:
        return "TLS 1.1 ";
    case 0x0303:
        return "TLS 1.2 ";
    case 0xFEFF:
        return "DTLS 1.0 ";
    case 0x0100:
        return "DTLS 1.0 (bad) ";
    default:
        return "???";
    }
}

// These versions use the record layer that carries a content type. Version 2 has its own branch,
// and any other version produces no type or detail.
bool RecordVersion(int version) {
    return (version >= 0x0300 && version <= 0x0303) || version == 0x0100 || version == 0xFEFF;
}

const char* AlertName(int code) {
    switch (code) {
    case 0:
        return " close_notify";
    case 10:
        return " unexpected_message";
    case 20:
        return " bad_record_mac";
    case 21:
        return " decryption_failed";
    case 22:
        return " record_overflow";
    case 30:
        return " decompression_failure";
    case 40:
        return " handshake_failure";
    case 42:
        return " bad_certificate";
    case 43:
        return " unsupported_certificate";
    case 44:
        return " certificate_revoked";
    case 45:
        return " certificate_expired";
    case 46:
        return " certificate_unknown";
    case 47:
        return " illegal_parameter";
    case 48:
        return " unknown_ca";
    case 49:
        return " access_denied";
    case 50:
        return " decode_error";
    case 51:
        return " decrypt_error";
    case 60:
        return " export_restriction";
    case 70:
        return " protocol_version";
    case 71:
        return " insufficient_security";
    case 80:
        return " internal_error";
    case 90:
        return " user_canceled";
    case 100:
        return " no_renegotiation";
    case 110:
        return " unsupported_extension";
    case 111:
        return " certificate_unobtainable";
    case 112:
        return " unrecognized_name";
    case 113:
        return " bad_certificate_status_response";
    case 114:
        return " bad_certificate_hash_value";
    case 115:
        return " unknown_psk_identity";
    default:
        return nullptr;
    }
}

const char* HandshakeName(int type) {
    switch (type) {
    case 0:
        return ", HelloRequest";
    case 1:
        return ", ClientHello";
    case 2:
        return ", ServerHello";
    case 3:
        return ", HelloVerifyRequest";
    case 11:
        return ", Certificate";
    case 12:
        return ", ServerKeyExchange";
    case 13:
        return ", CertificateRequest";
    case 14:
        return ", ServerHelloDone";
    case 15:
        return ", CertificateVerify";
    case 16:
        return ", ClientKeyExchange";
    case 20:
        return ", Finished";
    default:
        return nullptr;
    }
}

// Index 0 is null because a leading byte of 0 marks an SSL 2.0 error; MessageTraceText handles
// that case before it calls here.
const char* Ssl2Message(int type) {
    static const char* const names[] = {nullptr,
                                        ", CLIENT-HELLO",
                                        ", CLIENT-MASTER-KEY",
                                        ", CLIENT-FINISHED",
                                        ", SERVER-HELLO",
                                        ", SERVER-VERIFY",
                                        ", SERVER-FINISHED",
                                        ", REQUEST-CERTIFICATE",
                                        ", CLIENT-CERTIFICATE"};
    return type >= 1 && type <= 8 ? names[type] : nullptr;
}

const char* Ssl2Error(int number) {
    switch (number) {
    case 1:
        return " NO-CIPHER-ERROR";
    case 2:
        return " NO-CERTIFICATE-ERROR";
    case 4:
        return " BAD-CERTIFICATE-ERROR";
    case 6:
        return " UNSUPPORTED-CERTIFICATE-TYPE-ERROR";
    default:
        return nullptr;
    }
}

} // namespace

// Builds one header line plus a hex dump. For example, a 2-byte fatal alert {2, 40} written under
// TLS 1.2 gives ">>> TLS 1.2 Alert [length 0002], fatal handshake_failure", followed by " 02 28".
tString MessageTraceText(int write, int version, int contentType, const unsigned char* bytes,
                         std::size_t length) {
    std::string detail1, detail2;
    std::string type;
    if (version == 2) {
        detail1 = "???";
        if (length > 0) {
            if (bytes[0] == 0) {
                detail1 = ", ERROR:";
                detail2 = " ???";
                if (length >= 3) {
                    if (const char* error = Ssl2Error((bytes[1] << 8) | bytes[2])) detail2 = error;
                }
            } else if (const char* name = Ssl2Message(bytes[0])) {
                detail1 = name;
            }
        }
    } else if (RecordVersion(version)) {
        switch (contentType) {
        case 20:
            type = "ChangeCipherSpec";
            break;
        case 21:
            type = "Alert";
            detail1 = ", ???";
            if (length == 2) {
                if (bytes[0] == 1)
                    detail1 = ", warning";
                else if (bytes[0] == 2)
                    detail1 = ", fatal";
                const char* name = AlertName(bytes[1]);
                detail2 = name != nullptr ? name : " ???";
            }
            break;
        case 22:
            type = "Handshake";
            detail1 = "???";
            if (length > 0) {
                if (const char* name = HandshakeName(bytes[0])) detail1 = name;
            }
            break;
        case 24:
            type = "???";
            detail1 = ", Heartbeat";
            if (length > 0 && bytes[0] == 1)
                detail1 = ", HeartbeatRequest";
            else if (length > 0 && bytes[0] == 2)
                detail1 = ", HeartbeatResponse";
            break;
        default:
            type = "???";
            break;
        }
    }
    char number[32];
    // The length is printed as at least four hex digits. For example, 517 bytes shows as "0205".
    std::snprintf(number, sizeof number, "%04lx", static_cast<unsigned long>(length));
    std::string text = std::string(write ? ">>>" : "<<<") + " " + VersionName(version) + type +
                       " [length " + number + "]" + detail1 + detail2 + "\n";
    if (length > 0) {
        text += "   ";
        for (std::size_t i = 0; i < length; ++i) {
            // Every 16 bytes a new row begins with "\n\r" and a three-space indent.
            if (i > 0 && i % 16 == 0) text += "\n\r   ";
            std::snprintf(number, sizeof number, " %02x", bytes[i]);
            text += number;
        }
        text += "\n\r";
    }
    return tString(text.data(), static_cast<int>(text.size()));
}

void MessageCallback(int write, int version, int contentType, const void* bytes, std::size_t length,
                     SSL*, void*) {
    // The record header and the inner content type are OpenSSL's own pseudo records.
    if (contentType == SSL3_RT_HEADER || contentType == SSL3_RT_INNER_CONTENT_TYPE) return;
    const tString text = MessageTraceText(write, version, contentType,
                                          static_cast<const unsigned char*>(bytes), length);
    // The record trace never goes to standard output: that is the DAP channel.
    std::string_view view(text.c_str(), static_cast<std::size_t>(text.Length()));
    // Removes the "\n" and "\r" that MessageTraceText puts at the end, so the text handed to the
    // log writer ends with the last byte of the dump.
    while (!view.empty() && (view.back() == '\n' || view.back() == '\r'))
        view.remove_suffix(1);
    nexlog::Write(nexlog::Verbosity_INFO, "ssl", 0, view);
}

// The role comes from the connect and accept bits of where; a callback with neither bit is
// labelled "undefined".
void InfoCallback(const SSL* ssl, int where, int value) {
    const char* role = (where & SSL_ST_CONNECT) != 0  ? "SSL_connect"
                       : (where & SSL_ST_ACCEPT) != 0 ? "SSL_accept"
                                                      : "undefined";
    const char* state = SSL_state_string_long(ssl);
    if (where & SSL_CB_LOOP) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s%s%s\n", role, ":", state);
    } else if (where & SSL_CB_ALERT) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] SSL3 alert %s:%s:%s\n",
               (where & SSL_CB_READ) ? "read" : "write", SSL_alert_type_string_long(value),
               SSL_alert_desc_string_long(value));
    } else if (where & SSL_CB_EXIT) {
        // A positive exit value logs nothing, so only failed or errored handshake steps show up
        // here.
        if (value == 0)
            SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s:failed in %s\n", role, state);
        else if (value < 0)
            SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s:error in %s\n", role, state);
    } else {
        // Covers callbacks that are not loop, alert or exit events. A missing version shows as
        // "--", and so does the "(NONE)" cipher name that OpenSSL reports before a cipher is
        // agreed.
        const char* version = SSL_get_version(ssl);
        const char* cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
        SslLog(LOG_LEVEL_INFO,
               "\n[INFO ][SSL] SSL callback %s:[%d] ret:[%d] %s:[%s] %s:[%s] %s:[%s]\n", "where",
               where, value, "state", state, "version", version != nullptr ? version : "--",
               "cipher", cipher != nullptr && std::strcmp(cipher, "(NONE)") != 0 ? cipher : "--");
    }
}

// OpenSSL's ok is returned unchanged, so this callback never overrides the chain verdict; it only
// logs and records.
int VerifyCallback(int ok, X509_STORE_CTX* store) {
    const int depth = X509_STORE_CTX_get_error_depth(store);
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    const int error = X509_STORE_CTX_get_error(store);
    // On failure, lastVerifyError becomes 22 only when the failing depth is above verifyDepth (5);
    // at depth 5 or less it is reset to 0. A passing certificate leaves the value untouched.
    if (!ok) {
        const SSLConfiguration* settings = PeekSSLConfiguration();
        if (settings != nullptr && settings->Verbose()) {
            SslLog(LOG_LEVEL_WARN, "\n[WARN ][SSL] %s [%d: %s].",
                   SslText("Failed verification of server CA certificate").constData(), error,
                   X509_verify_cert_error_string(error));
        }
        // The failure stands: a certificate that does not verify is refused, at any depth.
        lastVerifyError = depth > verifyDepth ? X509_V_ERR_CERT_CHAIN_TOO_LONG : X509_V_OK;
    }
    char name[256] = "";
    if (certificate != nullptr) {
        // When the issuer could not be found, the issuer's name is the useful one to print,
        // because that is the certificate that is missing; in every other case the subject is
        // printed. The name is cut to fit 256 bytes.
        X509_NAME* subject = error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
                                 ? X509_get_issuer_name(certificate)
                                 : X509_get_subject_name(certificate);
        X509_NAME_oneline(subject, name, sizeof name);
    }
    const char* before = nullptr;
    // The closing text defaults to "]." and only the unknown-issuer case drops the period. Errors
    // not listed below produce no line here.
    const char* after = "].";
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        before = "X509 certificate unable to get issuer [";
        after = "]";
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        before = "X509 certificate not yet valid [";
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        before = "X509 certificate has expired [";
        break;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        before = "X509 certificate has ilegal 'not before' field [";
        break;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        before = "X509 certificate has ilegal 'not after' field [";
        break;
    default:
        break;
    }
    if (before != nullptr)
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s%s%s", SslText(before).constData(), name, after);
    return ok;
}

// Copies the phrase with no terminating byte and returns the count OpenSSL should read. A phrase
// longer than size is cut, so 40 bytes with size 32 gives 32. A null data, a null buffer or a
// non-positive size gives 0.
int ClientPemPasswordCallback(char* buffer, int size, int, void* data) {
    const auto* passPhrase = static_cast<const tString*>(data);
    if (passPhrase == nullptr || buffer == nullptr || size <= 0) return 0;
    int n = passPhrase->Length();
    if (n > size) n = size;
    std::memcpy(buffer, passPhrase->c_str(), static_cast<std::size_t>(n));
    return n;
}
