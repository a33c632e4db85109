// tSSLSocketAPI: construction, the settings copy, releasing and reopening, the report.
#include "lib_ssl/ssl_socket.h"

#include "lib_base/logmsg.h"
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/ssl_connections.h"
#include "platform/threads.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

// The host text is empty, so ApplyHostCheck skips the name check.
tSSLSocketAPI::tSSLSocketAPI() : tSocket() {
    InitMembers("");
}

tSSLSocketAPI::tSSLSocketAPI(unsigned address, unsigned short port, int type)
    : tSocket(address, port, type) {
    // The host text is the dotted form of the address, so the host check compares IP addresses.
    tString dotted;
    GetAddress(dotted);
    InitMembers(dotted.c_str());
    // Kept so Reopen can connect to the same port.
    port_ = port;
}

tSSLSocketAPI::tSSLSocketAPI(const char* host, unsigned short port, int type)
    : tSocket(host, port, type) {
    InitMembers(host);
    port_ = port;
}

void tSSLSocketAPI::InitMembers(const char* hostText) {
    hostName_.AssignChars(hostText);
    // Starts from default settings. Option 16 then copies the global settings, ignoring its value,
    // including the Debug switch and the certificate record.
    configuration_ = SSLConfiguration();
    SetOption(16, 0);
}

tSSLSocketAPI::~tSSLSocketAPI() {
    // The socket owns the source. CloseSsl runs before FreeSsl because it needs ssl_ still alive.
    delete certificateAccess_;
    certificateAccess_ = nullptr;
    CloseSsl();
    FreeSsl();
}

bool tSSLSocketAPI::FailSetup(const char* operation) {
    // static_cast<unsigned>(-1) is 0xFFFFFFFF, the error code of every set-up failure.
    SetLastError(static_cast<unsigned>(-1), operation);
    failed_ = true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Settings

void tSSLSocketAPI::SetOption(int number, int value) {
    // Settings are frozen while a context exists: each SetOption overload returns here, until
    // FreeSsl drops the context.
    if (ctx_ != nullptr) return;
    // Any non-zero value sets the bit; zero clears it.
    auto setBit = [value](unsigned char& bits, unsigned char bit) {
        if (value != 0)
            bits |= bit;
        else
            bits &= static_cast<unsigned char>(~bit);
    };
    SSLConfiguration& c = configuration_;
    switch (number) {
    case 0:
        setBit(c.protocols, SSL_PROTOCOL_SSL2);
        break;
    case 1:
        setBit(c.protocols, SSL_PROTOCOL_SSL3);
        break;
    case 2:
        setBit(c.protocols, SSL_PROTOCOL_TLS10);
        break;
    case 3:
        setBit(c.protocols, SSL_PROTOCOL_TLS11);
        break;
    case 4:
        setBit(c.protocols, SSL_PROTOCOL_TLS12);
        break;
    case 5:
        // The two DH status bits share the protocols byte with the protocol switches.
        setBit(c.protocols, SSL_STATUS_TEMP_DH);
        break;
    case 6:
        setBit(c.protocols, SSL_STATUS_DEFAULT_DH);
        break;
    case 7:
        // Only the low two bits of value are kept and put at bits 3 and 4 after the cache bits are
        // cleared: 2 gives 0x10, and 5 is masked to 1 and gives 0x08.
        c.options = static_cast<unsigned char>((c.options & ~SSL_OPTION_SESSION_CACHE) |
                                               ((value & 3) << 3));
        break;
    case 8:
        setBit(c.protocols, SSL_STATUS_CA_INVALID);
        break;
    case 9:
        setBit(c.options, SSL_OPTION_BUGS);
        break;
    case 10:
        setBit(c.options, SSL_OPTION_DEBUG);
        break;
    case 11:
        setBit(c.options, SSL_OPTION_STATE);
        break;
    case 16:
        // Ignores value and copies the whole global settings record.
        CopySettings(*GetSSLConfiguration(), true);
        break;
    case 17:
        setBit(c.modules, SSL_MODULE_HSM);
        break;
    case 18:
        setBit(c.modules, SSL_MODULE_VERBOSE);
        break;
    case 21:
        setBit(c.options, SSL_OPTION_TRY_PROTOCOLS);
        break;
    default:
        break;
    }
}

void tSSLSocketAPI::SetOption(int number, const char* text) {
    if (ctx_ != nullptr) return;
    const std::string value = text != nullptr ? text : "";
    switch (number) {
    case 12:
        configuration_.passPhrase = value;
        // An empty pass phrase counts as not configured.
        configuration_.passPhraseConfigured = !value.empty();
        break;
    case 15:
        configuration_.dhParametersFile = value;
        break;
    case 19:
        configuration_.modulePath = value;
        break;
    case 20:
        configuration_.cipherList = value;
        break;
    default:
        break;
    }
}

void tSSLSocketAPI::SetOption(int number, int index, const char* text) {
    // A pair index outside 0 to 3 would write past the four pairs: it is ignored.
    if (ctx_ != nullptr || index < 0 || index > 3) return;
    const std::string value = text != nullptr ? text : "";
    if (number == 13)
        configuration_.certificateFiles[index] = value;
    else if (number == 14)
        configuration_.keyFiles[index] = value;
}

void tSSLSocketAPI::SetOption(int number, const CertificateAccessConfiguration* record) {
    if (ctx_ != nullptr || number != 22) return;
    configuration_.SetCertificates(record);
}

void tSSLSocketAPI::ApplyConfiguration(const SSLConfiguration& record) {
    // Copies a record but leaves the Debug switch and the certificate record as they are.
    CopySettings(record, false);
}

void tSSLSocketAPI::CopySettings(const SSLConfiguration& g, bool debugAndRecord) {
    const unsigned char bits[] = {SSL_PROTOCOL_SSL2,    SSL_PROTOCOL_SSL3,  SSL_PROTOCOL_TLS10,
                                  SSL_PROTOCOL_TLS11,   SSL_PROTOCOL_TLS12, SSL_STATUS_TEMP_DH,
                                  SSL_STATUS_DEFAULT_DH};
    // The options 0 to 6 follow the array by position, so option 5 is the temp DH bit.
    for (int i = 0; i < 7; ++i)
        SetOption(i, g.Has(bits[i]) ? 1 : 0);
    SetOption(7, g.SessionCache());
    SetOption(8, g.Has(SSL_STATUS_CA_INVALID) ? 1 : 0);
    SetOption(9, g.Option(SSL_OPTION_BUGS) ? 1 : 0);
    if (debugAndRecord) SetOption(10, g.Option(SSL_OPTION_DEBUG) ? 1 : 0);
    SetOption(11, g.Option(SSL_OPTION_STATE) ? 1 : 0);
    SetOption(12, g.passPhrase.c_str());
    if (debugAndRecord) SetOption(22, g.certificates.get());
    for (int i = 0; i < 4; ++i)
        SetOption(13, i, g.certificateFiles[i].c_str());
    for (int i = 0; i < 4; ++i)
        SetOption(14, i, g.keyFiles[i].c_str());
    SetOption(15, g.dhParametersFile.c_str());
    SetOption(17, g.Hsm() ? 1 : 0);
    SetOption(18, g.Verbose() ? 1 : 0);
    SetOption(19, g.modulePath.c_str());
    SetOption(20, g.cipherList.c_str());
    SetOption(21, g.Option(SSL_OPTION_TRY_PROTOCOLS) ? 1 : 0);
    // These three fields have no option number, so they are copied directly, and also only while
    // no context exists.
    if (ctx_ == nullptr) {
        configuration_.passPhraseConfigured = g.passPhraseConfigured;
        configuration_.verifyPeer = g.verifyPeer;
        configuration_.caFile = g.caFile;
    }
}

void tSSLSocketAPI::SetProtocols(unsigned char protocols) {
    // Replaces the low five bits and keeps the top three: protocols 0xE3 with argument 0x10
    // becomes 0xF0.
    configuration_.protocols =
        static_cast<unsigned char>((configuration_.protocols & 0xE0) | (protocols & 0x1F));
}

void tSSLSocketAPI::ResetSessionContext() {
    // Initialize with a reset writes this value as the session id context.
    sessionIdContext_ = 1;
}

const SSL_METHOD* tSSLSocketAPI::GetMethod() {
    if (configuration_.Verbose()) {
        SslLog(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s",
               SslText("[tSSLSocketAPI] Using SSL/TLS protocol.").constData());
    }
    return TLS_server_method();
}

void tSSLSocketAPI::SetCertificateAccess(CertificateAccess* access,
                                         const CertificateParameters* parameters) {
    // Passing the current pointer again does not delete it. Otherwise the old source is freed and
    // the socket takes ownership of the new one.
    if (access != certificateAccess_) delete certificateAccess_;
    certificateAccess_ = access;
    // Null parameters give default parameters.
    certificateParameters_ = parameters != nullptr ? *parameters : CertificateParameters();
}

// ---------------------------------------------------------------------------------------------
// Releasing and reopening

void tSSLSocketAPI::CloseSsl() {
    // Without an SSL object or an open handle there is nothing to shut down. A second call after a
    // close returns here because the handle is already invalid.
    if (ssl_ == nullptr || handle_ == INVALID_SOCKET) return;
    // The result of the shutdown is ignored, and its errors are cleared.
    SSL_shutdown(ssl_);
    ERR_clear_error();
    const SSLConfiguration* global = PeekSSLConfiguration();
    const int delay = global != nullptr ? global->closeDelay : 0;
    // The delay comes from the global settings when they exist and is used only from 1 to 2999 ms:
    // 5000 or 0 means no sleep.
    if (delay >= 1 && delay <= 2999) platform::SleepMs(static_cast<std::uint32_t>(delay));
    winsock::shutdown(handle_, winsock::kSdReceive);
    winsock::closesocket(handle_);
    // The BIO does not own the handle and tSocket now sees none: nobody closes the number again,
    // which may by then belong to another socket.
    handle_ = INVALID_SOCKET;
}

void tSSLSocketAPI::FreeSsl() {
    // Freeing the context first is allowed, since the SSL object holds its own reference to it.
    if (ctx_ != nullptr) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    // ssl_ owned the BIO and freed it, so the pointer is only forgotten here.
    bio_ = nullptr;
}

void tSSLSocketAPI::Reopen() {
    // After a full teardown the socket reports failed and not connected until the new set-up
    // succeeds.
    CloseSsl();
    FreeSsl();
    tSocket::Close();
    failed_ = true;
    connected_ = false;
    // The address found before, not the name again: a second look-up could wait without end.
    tString dotted;
    // An address of INADDR_NONE or 0 means none was found. The host text is used then, or null
    // when there is none.
    const bool resolved = address_.sin_addr.s_addr != INADDR_NONE && address_.sin_addr.s_addr != 0;
    if (resolved) GetAddress(dotted);
    Setup(resolved ? dotted.c_str() : (hostName_.Length() > 0 ? hostName_.c_str() : nullptr), port_,
          type_);
}

// ---------------------------------------------------------------------------------------------
// The report

bool tSSLSocketAPI::Describe(tString& text) {
    // Appends by printing the old text as the first %s: text "A", format "%s  %s.\n" and word "X"
    // give "A  X.\n".
    auto add = [&text](const char* format, const char* word) {
        text.sprintf(format, text.c_str(), SslText(word).constData());
    };
    text.sprintf("%s  %s %d.\n", text.c_str(), SslText("Listening port").constData(), GetPort());
    const SSLConfiguration& c = configuration_;
    if (c.Has(SSL_STATUS_TEMP_DH)) add("%s  %s.\n", "Using temp DH parameters");
    if (c.Has(SSL_STATUS_DEFAULT_DH)) add("%s  %s.\n", "Using default DH parameters");
    add("%s  %s -> ", "SSL Protocol version");
    const bool ssl2 = c.Has(SSL_PROTOCOL_SSL2);
    const bool ssl3 = c.Has(SSL_PROTOCOL_SSL3);
    // Both SSL versions give "2 and 3", one gives its digit, and none gives "(none)".
    if (ssl2 && ssl3)
        add("%s2 %s 3", "and");
    else if (ssl2)
        text.sprintf("%s2", text.c_str());
    else if (ssl3)
        text.sprintf("%s3", text.c_str());
    else
        add("%s(%s)", "none");
    add("%s\n  TLS %s -> ", "Protocol version");
    // With all three TLS versions on, the line reads "1.0\n1.1 1.2 ".
    if (!c.Has(SSL_PROTOCOL_TLS10) && !c.Has(SSL_PROTOCOL_TLS11) && !c.Has(SSL_PROTOCOL_TLS12))
        text.sprintf("%s(none)", text.c_str());
    if (c.Has(SSL_PROTOCOL_TLS10)) text.sprintf("%s1.0\n", text.c_str());
    if (c.Has(SSL_PROTOCOL_TLS11)) text.sprintf("%s1.1 ", text.c_str());
    if (c.Has(SSL_PROTOCOL_TLS12)) text.sprintf("%s1.2 ", text.c_str());
    text.AppendChars("\n");
    if (c.Option(SSL_OPTION_BUGS)) {
        text.AppendChars("  ");
        text.AppendChars(SslText("The").constData());
        text.AppendChars(" SSL_OP_APP ");
        text.AppendChars(SslText("option is active").constData());
        text.AppendChars(".\n");
    }
    if (c.Option(SSL_OPTION_STATE))
        text.AppendChars(SslText("  The callback state information is active.\n").constData());
    if (!c.passPhrase.empty())
        text.AppendChars(SslText("  The PassPhrase is supplied.\n").constData());
    if (c.Has(SSL_STATUS_CA_INVALID))
        text.AppendChars(SslText("  CA path or CA file are invalid.\n").constData());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Set-up helpers

std::uint64_t tSSLSocketAPI::ProtocolOptionWord() const {
    // Each disabled protocol adds its NO_ flag: with only TLS 1.1 and 1.2 on, the word is NO_SSLv2
    // | NO_SSLv3 | NO_TLSv1.
    std::uint64_t word = 0;
    if (!configuration_.Has(SSL_PROTOCOL_SSL2)) word |= SSL_OP_NO_SSLv2;
    if (!configuration_.Has(SSL_PROTOCOL_SSL3)) word |= SSL_OP_NO_SSLv3;
    if (!configuration_.Has(SSL_PROTOCOL_TLS10)) word |= SSL_OP_NO_TLSv1;
    if (!configuration_.Has(SSL_PROTOCOL_TLS11)) word |= SSL_OP_NO_TLSv1_1;
    if (!configuration_.Has(SSL_PROTOCOL_TLS12)) word |= SSL_OP_NO_TLSv1_2;
    return word;
}

std::string tSSLSocketAPI::EffectiveCipherList() const {
    std::string list = configuration_.cipherList;
    // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0; that level also lets anonymous
    // suites back into lists such as "ALL", and those would skip the server's certificate.
    const bool oldProtocols =
        configuration_.Has(SSL_PROTOCOL_TLS10) || configuration_.Has(SSL_PROTOCOL_TLS11);
    // "ALL" with TLS 1.0 on becomes "ALL:!aNULL:@SECLEVEL=0". A list that already names @SECLEVEL
    // is left as it is.
    if (oldProtocols && list.find("@SECLEVEL") == std::string::npos) list += ":!aNULL:@SECLEVEL=0";
    return list;
}

bool tSSLSocketAPI::MakeContext() {
    {
        // Library start-up runs under the SSL lock; the context is made outside it.
        tWaiting hold(GetSSLLock());
        SSL_library_init();
        SSL_load_error_strings();
    }
    ctx_ = SSL_CTX_new(method_);
    if (ctx_ != nullptr) return true;
    SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s.",
           SslText("Unable to initialize context SSL").constData());
    ERR_clear_error();
    return FailSetup("Unable to initialize context SSL");
}

// A named CA file replaces the system store, and failing to load it returns false with the errors
// cleared. Success sets SSL_VERIFY_PEER with VerifyCallback.
bool ApplyPeerVerification(SSL_CTX* context, const SSLConfiguration& configuration) {
    if (!configuration.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(context, configuration.caFile.c_str(), nullptr) != 1) {
            ERR_clear_error();
            return false;
        }
    } else {
        SSL_CTX_set_default_verify_paths(context);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
    return true;
}

bool ApplyHostCheck(SSL* ssl, const tString& hostName) {
    // Empty host text means no name check, and this counts as success.
    if (hostName.Length() == 0) return true;
    in_addr ipv4{};
    if (inet_pton(AF_INET, hostName.c_str(), &ipv4) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hostName.c_str()) == 1;
    // Only a whole leftmost label may be a wildcard: "*.host.test" can match, but "ab*.host.test"
    // cannot.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, hostName.c_str()) == 1;
}
