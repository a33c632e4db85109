// The TLS socket's copy of the settings, its report, and the callbacks and diagnostics of the
// TLS layer that need no server.
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/ssl_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

// CleanupSSL on both sides gives every socket built in a test the default settings, since a socket
// copies the record when it is built.
class TlsSocket : public ::testing::Test {
protected:
    void SetUp() override { CleanupSSL(); }
    void TearDown() override { CleanupSSL(); }
};

TEST_F(TlsSocket, EachSocketKeepsTheSettingsItWasBuiltWith) {
    // Built before the changes below, this socket keeps the defaults; the second socket takes the
    // changed values.
    tSSLSocketClientAPI before("localhost", 1, 1);
    GetSSLConfiguration()->cipherList = "HIGH";
    GetSSLConfiguration()->protocols = SSL_PROTOCOL_TLS12;
    tSSLSocketClientAPI after("localhost", 1, 1);
    EXPECT_EQ(before.Configuration().cipherList, "ALL");
    EXPECT_EQ(before.Configuration().protocols, 0x1E);
    EXPECT_EQ(after.Configuration().cipherList, "HIGH");
    EXPECT_EQ(after.Configuration().protocols, SSL_PROTOCOL_TLS12);
    // Settings that were not changed are copied too: the second socket also has peer checking on.
    EXPECT_TRUE(after.Configuration().verifyPeer);
}

TEST_F(TlsSocket, SetOptionByNumber) {
    tSSLSocketClientAPI s("localhost", 1, 1);
    // Option 3 switches TLS1.1: 0 takes it out of the default SSL3, TLS1.0, TLS1.1 and TLS1.2,
    // leaving the three checked below.
    s.SetOption(3, 0);
    // 6 is binary 110, whose low two bits give session cache mode 2.
    s.SetOption(7, 6); // the low two bits
    // 5 is odd, so the Bugs option goes on.
    s.SetOption(9, 5);
    s.SetOption(12, "pp");
    s.SetOption(13, 2, "client.pem");
    s.SetOption(14, 3, "second.key");
    s.SetOption(13, 4, "ignored.pem"); // no pair 4
    // A negative slot is ignored as well; the loop below checks that no slot got the ignored name.
    s.SetOption(13, -1, "ignored.pem");
    s.SetOption(20, "HIGH");
    s.SetOption(18, 1);
    // An unknown option number changes nothing.
    s.SetOption(99, 1);
    const SSLConfiguration& c = s.Configuration();
    EXPECT_EQ(c.protocols, SSL_PROTOCOL_SSL3 | SSL_PROTOCOL_TLS10 | SSL_PROTOCOL_TLS12);
    EXPECT_EQ(c.SessionCache(), 2);
    EXPECT_TRUE(c.Option(SSL_OPTION_BUGS));
    EXPECT_EQ(c.passPhrase, "pp");
    EXPECT_EQ(c.certificateFiles[2], "client.pem");
    EXPECT_EQ(c.keyFiles[3], "second.key");
    for (const std::string& name : c.certificateFiles)
        EXPECT_NE(name, "ignored.pem");
    EXPECT_EQ(c.cipherList, "HIGH");
    EXPECT_TRUE(c.Verbose());
    // A null pass phrase empties it, whereas an empty one given to ConfigureSSL keeps the stored
    // value.
    s.SetOption(12, static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.Configuration().passPhrase.empty());

    CertificateAccessConfiguration record;
    record.client = {{"cert.filename", "c.pem"}};
    // Option 22 copies the certificate record into the socket's settings, and null removes it.
    s.SetOption(22, &record);
    ASSERT_NE(s.Configuration().certificates, nullptr);
    EXPECT_EQ(s.Configuration().certificates->client.at("cert.filename"), "c.pem");
    s.SetOption(22, static_cast<const CertificateAccessConfiguration*>(nullptr));
    EXPECT_EQ(s.Configuration().certificates, nullptr);
}

TEST_F(TlsSocket, AfterTheSetUpOnlyTheProtocolsChange) {
    tSSLSocketClientAPI s("localhost", 1, 1);
    // A set-up without a connection is enough to make the context.
    ASSERT_TRUE(s.Initialize(true));
    ASSERT_NE(s.Context(), nullptr);
    // Once the context exists, these option changes are ignored: the cipher list, the pass phrase
    // and the TLS1.2 switch all keep their values.
    s.SetOption(20, "HIGH");
    s.SetOption(12, "other");
    s.SetOption(4, 0);
    EXPECT_EQ(s.Configuration().cipherList, "ALL");
    EXPECT_EQ(s.Configuration().passPhrase, "lobu");
    EXPECT_TRUE(s.Configuration().Has(SSL_PROTOCOL_TLS12));
    // SetProtocols still applies after the set-up but keeps only the protocol bits: the extra 0xE0
    // is dropped.
    s.SetProtocols(SSL_PROTOCOL_TLS12 | 0xE0);
    EXPECT_EQ(s.Configuration().protocols, SSL_PROTOCOL_TLS12);
}

TEST_F(TlsSocket, DescribeTheSettings) {
    tSSLSocketClientAPI s("localhost", 4433, 1);
    tString text("head:");
    // Describe appends to the text it is given, keeping the head, and returns true.
    EXPECT_TRUE(s.Describe(text));
    EXPECT_EQ(std::string(text.c_str()), "head:  Listening port 4433.\n"
                                         "  SSL Protocol version -> 3\n"
                                         "  TLS Protocol version -> 1.0\n"
                                         "1.1 1.2 \n"
                                         "  The PassPhrase is supplied.\n");
    // The empty pass phrase drops the pass-phrase line, and the options that follow add their own
    // lines and turn the protocols into SSL 2 and 3 with no TLS.
    s.SetOption(12, "");
    s.SetOption(0, 1);
    s.SetOption(2, 0);
    s.SetOption(3, 0);
    s.SetOption(4, 0);
    s.SetOption(5, 1);
    s.SetOption(9, 1);
    s.SetOption(11, 1);
    s.SetOption(8, 1);
    // Cleared so the second report holds only the new lines.
    text.Clear();
    s.Describe(text);
    EXPECT_EQ(std::string(text.c_str()), "  Listening port 4433.\n"
                                         "  Using temp DH parameters.\n"
                                         "  SSL Protocol version -> 2 and 3\n"
                                         "  TLS Protocol version -> (none)\n"
                                         "  The SSL_OP_APP option is active.\n"
                                         "  The callback state information is active.\n"
                                         "  CA path or CA file are invalid.\n");
}

TEST_F(TlsSocket, ReopenOnANeverInitialisedSocketRemakesTheHandle) {
    tSSLSocketClientAPI s("localhost", 1, 1);
    const SOCKET before = s.GetHandle();
    ASSERT_NE(before, INVALID_SOCKET);
    // Reopen on a socket that was never set up makes a new handle but marks the socket failed,
    // with no TCP connection and no TLS context.
    s.Reopen();
    EXPECT_NE(s.GetHandle(), INVALID_SOCKET);
    EXPECT_TRUE(s.HasFailed());
    EXPECT_FALSE(s.IsTcpConnected());
    EXPECT_EQ(s.Context(), nullptr);
}

TEST_F(TlsSocket, ServerSetUpWithoutCertificatesFailsFirst) {
    tSSLSocketAPI listening("127.0.0.1", 0, 1);
    testsupport::LogCapture log;
    // A server socket needs certificates: without them the set-up fails before any context is made
    // and writes one error line.
    EXPECT_FALSE(listening.Initialize(true));
    EXPECT_TRUE(listening.HasFailed());
    EXPECT_EQ(listening.Context(), nullptr);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"\n[ERROR][SSL] [tSSLSocketAPI][Initialize] There is no "
                                       "configuration of SSL certificates for the server."});
}

TEST_F(TlsSocket, CheckResultWritesTheQueueOnlyWhenVerbose) {
    tSSLSocketClientAPI quiet("localhost", 1, 1);
    ASSERT_TRUE(quiet.Initialize(true));
    testsupport::LogCapture log;
    ERR_put_error(ERR_LIB_SSL, 0, SSL_R_BAD_LENGTH, __FILE__, __LINE__);
    // Without the verbose module, a negative result is returned as it is and the OpenSSL error
    // queue is left untouched.
    EXPECT_EQ(quiet.CheckResult(-1, quiet.Connection(), 0), -1);
    EXPECT_NE(ERR_peek_error(), 0u); // left as it was
    EXPECT_EQ(quiet.CheckResult(1, quiet.Connection(), 0), 1);
    EXPECT_TRUE(log.Texts().empty());

    // Verbose is set before the second socket is built, since each socket copies the settings when
    // it is constructed; the first socket stays quiet.
    GetSSLConfiguration()->modules |= SSL_MODULE_VERBOSE;
    tSSLSocketClientAPI verbose("localhost", 1, 1);
    ASSERT_TRUE(verbose.Initialize(true));
    testsupport::LogCapture log2;
    EXPECT_EQ(verbose.CheckResult(0, verbose.Connection(), 0), 0); // not negative: nothing
    EXPECT_TRUE(log2.Texts().empty());
    ERR_put_error(ERR_LIB_SSL, 0, SSL_R_BAD_LENGTH, __FILE__, __LINE__);
    // With the verbose module, a negative result drains the queue and writes three lines: the
    // result, the code and the OpenSSL description.
    EXPECT_EQ(verbose.CheckResult(-1, verbose.Connection(), 0), -1);
    EXPECT_EQ(ERR_peek_error(), 0u);
    const std::vector<std::string> lines = log2.Texts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\n[ERROR][SSL] SSL erro = -1");
    EXPECT_EQ(lines[1].rfind("\n[ERROR][SSL] SSL code = ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("\n[ERROR][SSL] SSL description = error:", 0), 0u);
}

TEST_F(TlsSocket, ClientKeysAndCertificatesFromFiles) {
    testsupport::TempDir dir;
    testsupport::TestPki pki(dir.Path());
    tSSLSocketClientAPI s("localhost", 1, 1);
    // The encrypted test key opens with its password and is freed right away.
    EVP_PKEY* key = s.LoadClientPrivateKey(0, pki.encryptedClientKey.c_str(), "secret-pw");
    ASSERT_NE(key, nullptr);
    EVP_PKEY_free(key);
    testsupport::LogCapture log;
    // Without a password the encrypted key fails to load, and one line names the file.
    EXPECT_EQ(s.LoadClientPrivateKey(0, pki.encryptedClientKey.c_str(), nullptr), nullptr);
    // A null file name writes two lines: the argument error, then the load error with an empty
    // name.
    EXPECT_EQ(s.LoadClientPrivateKey(0, nullptr, nullptr), nullptr);
    X509* certificate = s.LoadClientCertificate(0, pki.clientCert.c_str(), nullptr);
    ASSERT_NE(certificate, nullptr);
    X509_free(certificate);
    // A missing certificate file also writes two lines, one for the open and one for the load.
    EXPECT_EQ(s.LoadClientCertificate(0, dir.File("none.pem").c_str(), nullptr), nullptr);
    const std::vector<std::string> expected = {
        "\n[ERROR][SSL] Unable to load client private key " + pki.encryptedClientKey + "\n",
        "\n[ERROR][SSL] Argument client private key null.",
        "\n[ERROR][SSL] Unable to load client private key \n",
        "\n[ERROR][SSL] Unable to open client certificate file " + dir.File("none.pem") + "\n",
        "\n[ERROR][SSL] Unable to load client certificate " + dir.File("none.pem") + "\n",
    };
    EXPECT_EQ(log.Texts(), expected);

    // Each call replaces all three values, empty ones included, so the second call clears the
    // certificate and the pass phrase set by the first.
    s.SetClientCertificateFiles("c.pem", "k.pem", "pw");
    s.SetClientCertificateFiles("", "k2.pem", "");
    EXPECT_EQ(s.CertificateFile().Length(), 0);
    EXPECT_STREQ(s.KeyFile().c_str(), "k2.pem");
    EXPECT_EQ(s.PassPhrase().Length(), 0);
}

// Standard input carries the IDE's protocol: a certificate without a file name must leave it be.
TEST_F(TlsSocket, NoCertificateFileLeavesStandardInputAlone) {
    int pipeFds[2];
    // Standard input is moved onto a pipe holding one header line, so any read from it would show.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int savedStdin = ::dup(0);
    ::dup2(pipeFds[0], 0);
    ASSERT_EQ(::write(pipeFds[1], "Content-Length: 2\r\n", 19), 19);
    // The stdio buffer size of stdin stays the same only if stdio set up no buffer for it during
    // the call.
    const std::size_t bufferBefore = __fbufsize(stdin);
    {
        tSSLSocketClientAPI s("localhost", 1, 1);
        EXPECT_EQ(s.LoadClientCertificate(0, nullptr, nullptr), nullptr);
    }
    EXPECT_EQ(__fbufsize(stdin), bufferBefore);
    char back[19] = {};
    // All 19 bytes are still in the pipe, so nothing consumed them.
    EXPECT_EQ(::read(0, back, sizeof back), 19);
    EXPECT_EQ(std::string(back, 19), "Content-Length: 2\r\n");
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(TlsCallbacks, VerifyCallbackKeepsOpenSslsVerdict) {
    testsupport::TempDir dir;
    testsupport::TestPki pki(dir.Path());
    FILE* file = std::fopen(pki.serverCert.c_str(), "rb");
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // The store holds no certificates, so the context carries only the server certificate plus the
    // error and depth that each case sets.
    X509_STORE_CTX_init(context, store, certificate, nullptr);
    X509_STORE_CTX_set_current_cert(context, certificate);

    struct Case {
        int ok;
        int depth;
        int error;
        int result;
        int lastError;
    };
    const Case cases[] = {
        {1, 0, X509_V_OK, 1, 0},
        {0, 3, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0,
         0}, // refused within the depth limit too
        {0, 6, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, 22},
    };
    for (const Case& c : cases) {
        // Primed with -1 so that each case shows whether the callback wrote it.
        lastVerifyError = -1;
        X509_STORE_CTX_set_error_depth(context, c.depth);
        X509_STORE_CTX_set_error(context, c.error);
        // In every row the callback returns the ok value it was given: it reports on OpenSSL's
        // verdict but does not change it.
        EXPECT_EQ(VerifyCallback(c.ok, context), c.result) << c.depth;
        if (!c.ok) {
            // On a refusal the callback stores a value in lastVerifyError that depends on the
            // depth, 0 at depth 3 and 22 at depth 6, rather than the error passed in.
            EXPECT_EQ(lastVerifyError.load(), c.lastError);
        }
    }
    testsupport::LogCapture log;
    X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_HAS_EXPIRED);
    // A refusal for an expired certificate logs one line naming the certificate's subject.
    EXPECT_EQ(VerifyCallback(0, context), 0);
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Texts()[0], "\n[ERROR][SSL] X509 certificate has expired [/CN=localhost].");

    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(certificate);
}

TEST(TlsCallbacks, PassPhraseCallbackIsCutToTheBuffer) {
    char buffer[4];
    // Without a phrase, the callback copies nothing and returns 0.
    EXPECT_EQ(ClientPemPasswordCallback(buffer, 4, 0, nullptr), 0);
    const tString phrase("longer-than-four");
    // A longer phrase is cut to the buffer size: 4 bytes, "long", with no room left for a
    // terminating NUL.
    EXPECT_EQ(ClientPemPasswordCallback(buffer, 4, 0, const_cast<tString*>(&phrase)), 4);
    EXPECT_EQ(std::string(buffer, 4), "long");
}

TEST(TlsCallbacks, RecordTraceText) {
    EXPECT_STREQ(MessageTraceText(1, 0x0303, 22, nullptr, 0).c_str(),
                 ">>> TLS 1.2 Handshake [length 0000]???\n");
    const unsigned char alert[] = {2, 48};
    // The two alert bytes give the level and the description, here fatal and unknown_ca, and the
    // data is dumped in hex, with each line ending in a newline and a carriage return.
    EXPECT_STREQ(MessageTraceText(0, 0x0303, 21, alert, 2).c_str(),
                 "<<< TLS 1.2 Alert [length 0002], fatal unknown_ca\n    02 30\n\r");
    std::vector<unsigned char> hello(17, 0xAB);
    hello[0] = 1;
    // 17 bytes give length 0011 in hex, a 16-byte first dump line and one byte on the second; the
    // first byte, 1, names ClientHello.
    EXPECT_STREQ(MessageTraceText(1, 0x0301, 22, hello.data(), hello.size()).c_str(),
                 ">>> TLS 1.0 Handshake [length 0011], ClientHello\n"
                 "    01 ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab\n\r    ab\n\r");
    const unsigned char ssl2[] = {0, 0, 4};
    // Version 2 reads as SSL 2.0 with no content type name, and its three bytes name an SSL2
    // error.
    EXPECT_STREQ(MessageTraceText(0, 2, 0, ssl2, 3).c_str(),
                 "<<< SSL 2.0 [length 0003], ERROR: BAD-CERTIFICATE-ERROR\n    00 00 04\n\r");
    const unsigned char beat[] = {1};
    // Type 24 gets no name, but its first byte still names the message.
    EXPECT_STREQ(MessageTraceText(1, 0x0303, 24, beat, 1).c_str(),
                 ">>> TLS 1.2 ??? [length 0001], HeartbeatRequest\n    01\n\r");
    EXPECT_STREQ(MessageTraceText(1, 0x0304, 23, nullptr, 0).c_str(), ">>> ??? [length 0000]\n");
}

} // namespace
