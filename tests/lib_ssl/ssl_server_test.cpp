// The TLS server side: the set-up from the settings' certificate record, the certificates, chain
// and key-exchange parameters it installs, and the accept operations, against our TLS client,
// `openssl s_client` and a client written on OpenSSL alone.
#include "lib_ssl/certificate_access_default.h"
#include "lib_ssl/ssl_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/tls_probe.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::LogCapture;
using testsupport::TlsProbeOptions;
using testsupport::TlsProbeResult;

// A file source whose certificates come without a chain.
class NoChainSource : public CertificateAccessDefault {
public:
    // Returning false reports that there is no CA chain. The last part of
    // ClientCertificateIsAskedForWhenTheSourceGivesAChain relies on this: with this source the
    // server asks no client for a certificate.
    bool GetCACertificates(const CertificateParameters*, std::vector<X509*>&) override {
        return false;
    }
};

// Each test starts and ends with CleanupSSL, so process-wide SSL settings written by one test do
// not reach the next. Tests that need another certificate record overwrite the default one from
// SetUp through UseServerRecord.
class TlsServerSide : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the settings are written, so each test starts from whatever state CleanupSSL
        // leaves, not from an earlier test's.
        CleanupSSL();
        // The test CA stands in for the system's trust store, on both sides.
        GetSSLConfiguration()->caFile = pki.caCert;
        // The default record gives the server certificate, whose CN is localhost, and its matching
        // key. Tests that need something else call UseServerRecord again before creating their
        // sockets.
        UseServerRecord({{"cert.filename", pki.serverCert}, {"key.filename", pki.serverKey}});
    }
    void TearDown() override { CleanupSSL(); }

    // Builds a DEFAULT access record and hands it to the process-wide settings. The defaults give
    // no second server and general parameters of type DEFAULT. SetUpFailures overrides the general
    // map to provoke a configuration error with an unknown type.
    void UseServerRecord(const CertificateParameters& server,
                         const CertificateParameters& secondServer = {},
                         const CertificateParameters& general = {{"type", "DEFAULT"}}) {
        CertificateAccessConfiguration record;
        record.accessType = "DEFAULT";
        record.parameters = general;
        record.server = server;
        record.secondServer = secondServer;
        GetSSLConfiguration()->SetCertificates(&record);
    }

    // A listening socket on 127.0.0.1 and a free port.
    static std::unique_ptr<tSSLSocketAPI> Listen() {
        // Port 0 lets the kernel pick a free port, which GetPort reads back, so tests running in
        // parallel do not collide.
        auto listening = std::make_unique<tSSLSocketAPI>("127.0.0.1", 0, SOCK_STREAM);
        EXPECT_TRUE(listening->Bind());
        // The socket is bound and listening before any client thread starts, so a client that
        // connects before the accept call waits in the backlog instead of being refused.
        EXPECT_TRUE(listening->Listen(4));
        return listening;
    }

    // The probe on a thread of its own while the server side runs here.
    template <typename ServerSide>
    TlsProbeResult Probe(std::uint16_t port, const TlsProbeOptions& options, ServerSide server) {
        // The result is written by reference from the client thread and is only read after join,
        // so there is no race on it.
        TlsProbeResult result;
        std::thread client([&] { result = testsupport::ProbeTls(port, options); });
        // The server side runs on the calling thread, so gtest assertions inside it belong to the
        // test. An ASSERT there only returns from the lambda.
        server();
        client.join();
        return result;
    }

    testsupport::TempDir dir;
    testsupport::TestPki pki{dir.Path()};
};

// Round trip through the library's own TLS client: four bytes each way over a connection accepted
// with AcceptWT on a listener that was never made secure.
TEST_F(TlsServerSide, AcceptsOurTlsClient) {
    auto listening = Listen();
    const std::uint16_t port = listening->GetPort();
    bool connected = false;
    std::string answer;
    std::thread clientThread([&] {
        // The client checks the server against the CA file set in SetUp, and the name localhost
        // matches the server certificate.
        tSSLSocketClientAPI client("localhost", port, SOCK_STREAM);
        connected = client.Connect();
        if (!connected) return;
        client.Send("ping", 4, 0);
        char buffer[8] = {};
        const int n = client.Receive(buffer, sizeof buffer, 0, 5);
        // A failed or empty receive gives n <= 0; clamping it to 0 keeps assign from getting a
        // negative length.
        answer.assign(buffer, n > 0 ? n : 0);
    });
    // AcceptWT runs the TLS handshake here even though SetSecure was not called, as the ping and
    // pong through the TLS client show.
    std::unique_ptr<tSocket> accepted(listening->AcceptWT(0));
    ASSERT_NE(accepted, nullptr);
    // A successful accept leaves the listener's error code at 0.
    EXPECT_EQ(listening->GetLastErrorCode(), 0u);
    char buffer[8] = {};
    EXPECT_EQ(accepted->Receive(buffer, sizeof buffer, 0, 5), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(accepted->Send("pong", 4, 0), 4);
    clientThread.join();
    EXPECT_TRUE(connected);
    EXPECT_EQ(answer, "pong");
}

// -verify_return_error makes s_client abort if the chain does not verify against the test CA.
// -servername sends SNI. Discarding stderr and -quiet leave only the server's bytes in the output.
TEST_F(TlsServerSide, AcceptsOpensslSClient) {
    auto listening = Listen();
    const std::string command = "printf 'hello\\n' | openssl s_client -quiet -verify_return_error "
                                "-connect 127.0.0.1:" +
                                std::to_string(listening->GetPort()) +
                                " -servername localhost -CAfile " + pki.caCert + " 2>/dev/null";
    std::string output;
    std::thread clientThread([&] {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return;
        char chunk[256];
        std::size_t n;
        // Reads until EOF, which comes only when s_client exits.
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        ::pclose(pipe);
    });
    std::unique_ptr<tSocket> accepted(listening->AcceptWT(0));
    ASSERT_NE(accepted, nullptr);
    char buffer[8] = {};
    // Exactly six bytes are asked for, the length of "hello\n", so the call does not wait for
    // more.
    EXPECT_EQ(accepted->Receive(buffer, 6, 0, 10), 6);
    EXPECT_EQ(std::string(buffer, 6), "hello\n");
    EXPECT_EQ(accepted->Send("world\n", 6, 0), 6);
    // Without this reset, join would block, because s_client keeps the connection open until the
    // server closes it.
    accepted.reset(); // the closing alert ends s_client
    clientThread.join();
    EXPECT_EQ(output, "world\n");
}

// A source that delivers its chain makes the server ask for a client certificate, which is then
// checked; a client without one is still served.
TEST_F(TlsServerSide, ClientCertificateIsAskedForWhenTheSourceGivesAChain) {
    // handshake is whether the probe completes it; peer stays empty when the server saw no client
    // certificate or the accept failed.
    struct Case {
        const char* what;
        std::string certFile, keyFile;
        bool handshake;
        const char* peer; // CN of the client's certificate the server saw
    };
    // The CA-signed certificate passes and the self-signed one is refused. A client with no
    // certificate is still served because the verify mode is SSL_VERIFY_PEER without the
    // fail-if-no-certificate flag, as SetUpInstallsWhatTheRecordNames checks.
    const Case cases[] = {
        {"no client certificate", "", "", true, ""},
        {"one from the trusted CA", pki.clientCert, pki.clientKey, true, "nexal-client"},
        {"a self-signed one", pki.selfSignedCert, pki.selfSignedKey, false, ""},
    };
    for (const Case& c : cases) {
        auto listening = Listen();
        // SetSecure makes AcceptSslWT do the TLS handshake; the listener below, without it, gives
        // a plain socket.
        listening->SetSecure(true);
        TlsProbeOptions options;
        options.caFile = pki.caCert;
        options.certFile = c.certFile;
        options.keyFile = c.keyFile;
        std::string peer;
        const TlsProbeResult result = Probe(listening->GetPort(), options, [&] {
            std::unique_ptr<tSocket> accepted(listening->AcceptSslWT(5));
            // accepted is null when the handshake failed, as in the self-signed case; the lambda
            // then returns and peer stays empty.
            auto* tls = dynamic_cast<tSSLSocketAPI*>(accepted.get());
            if (tls == nullptr) return;
            // SSL_get1_peer_certificate returns a new reference, or null if the client sent none,
            // so the certificate is freed after its CN is read.
            if (X509* certificate = SSL_get1_peer_certificate(tls->Connection())) {
                peer = testsupport::CommonNameOf(certificate);
                X509_free(certificate);
            }
        });
        // Every case expects a request, because the default source delivers the chain.
        EXPECT_TRUE(result.certificateRequested) << c.what;
        EXPECT_EQ(result.handshake, c.handshake) << c.what;
        EXPECT_EQ(peer, c.peer) << c.what;
    }

    // Without a chain nobody is asked.
    auto listening = Listen();
    // The listener is not secure, so the socket comes back plain and the handshake is started by
    // hand below.
    const TlsProbeResult result = Probe(listening->GetPort(), TlsProbeOptions{}, [&] {
        std::unique_ptr<tSocket> accepted(listening->AcceptSslWT(5));
        ASSERT_NE(accepted, nullptr);
        auto* tls = dynamic_cast<tSSLSocketAPI*>(accepted.get());
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(tls->Context(), nullptr); // the listener is not secure: a plain connection
        const CertificateParameters role{{"cert.filename", pki.serverCert},
                                         {"key.filename", pki.serverKey}};
        // Gives the accepted socket a chainless source and its own role map, then AcceptSsl runs
        // the handshake on that socket. role lives until AcceptSsl returns.
        tls->SetCertificateAccess(new NoChainSource(), &role);
        EXPECT_TRUE(listening->AcceptSsl(tls));
    });
    EXPECT_TRUE(result.handshake);
    EXPECT_FALSE(result.certificateRequested);
    // The probe saw the certificate named in role, whose CN is localhost.
    EXPECT_EQ(result.peerSubject, "localhost");
}

TEST_F(TlsServerSide, KeyExchangeParameters) {
    // DHE suites need an RSA certificate.
    testsupport::TestKey rsa = testsupport::NewTestKey(true);
    testsupport::TestCert ca = testsupport::ReadCertificate(pki.caCert);
    testsupport::TestKey caKey = testsupport::ReadPrivateKey(pki.caKey);
    testsupport::CertificateSpec spec;
    spec.commonName = "localhost";
    spec.subjectAltName = "DNS:localhost";
    spec.issuer = ca.get();
    spec.issuerKey = caKey.get();
    testsupport::TestCert certificate = testsupport::MakeTestCertificate(rsa.get(), spec);
    const std::string certFile = dir.File("rsa.pem");
    const std::string keyFile = dir.File("rsa.key");
    testsupport::WriteCertificates(certFile, {certificate.get()});
    testsupport::WritePrivateKey(keyFile, rsa.get());
    // Replaces the SetUp record, so every listener in this test serves the RSA certificate.
    UseServerRecord({{"cert.filename", certFile}, {"key.filename", keyFile}});
    // Parameters of a named group, so that the file's are told from the built-in ones.
    const std::string ffdhe3072 = dir.File("ffdhe3072.pem");
    {
        // A 3072-bit named group, so a handshake reporting 3072 bits proves the file was read; the
        // built-in group yields 2048.
        DH* dh = DH_new_by_nid(NID_ffdhe3072);
        FILE* file = std::fopen(ffdhe3072.c_str(), "wb");
        PEM_write_DHparams(file, dh);
        std::fclose(file);
        DH_free(dh);
    }
    // The probe offers one TLS 1.2 suite per case, so the suite alone decides between finite-field
    // and elliptic-curve exchange.
    const char* dhe = "DHE-RSA-AES128-GCM-SHA256";
    const char* ecdhe = "ECDHE-RSA-AES128-GCM-SHA256";
    struct Case {
        const char* what;
        std::string dhFile;
        const char* suite;
        const char* groups;
        bool handshake;
        const char* exchange;
        int bits;
    };
    // Traced expectations: with no file and a DHE-only client the handshake fails. A readable
    // group gives DH 3072. A file that cannot be opened falls back to the built-in 2048. A file
    // that opens but holds no parameters fails. The ECDHE cases show that the server agrees only
    // on P-256: a client offering P-384 alone fails, and a list that also contains P-256 ends on
    // P-256 with 256 bits, even with X25519 listed first.
    const Case cases[] = {
        // The file source reads DH parameters from the certificate file: none there.
        {"no DH file", "", dhe, "", false, "", 0},
        {"DH file", ffdhe3072, dhe, "", true, "DH", 3072},
        {"DH file that does not open", dir.File("absent.pem"), dhe, "", true, "DH", 2048},
        {"DH file without parameters", certFile, dhe, "", false, "", 0},
        {"ECDH on P-256", "", ecdhe, "P-256", true, "EC", 256},
        {"ECDH only on P-256", "", ecdhe, "P-384", false, "", 0},
        {"ECDH on P-256 among others", "", ecdhe, "X25519:P-384:P-256", true, "EC", 256},
    };
    for (const Case& c : cases) {
        // Set in the process-wide settings before the listener is made, so each case's accept
        // picks up its own file.
        GetSSLConfiguration()->dhParametersFile = c.dhFile;
        auto listening = Listen();
        listening->SetSecure(true);
        TlsProbeOptions options;
        options.caFile = pki.caCert;
        options.cipherList = c.suite;
        options.groups = c.groups;
        const TlsProbeResult result =
            Probe(listening->GetPort(), options, [&] { delete listening->AcceptSslWT(5); });
        EXPECT_EQ(result.handshake, c.handshake) << c.what;
        EXPECT_EQ(result.keyExchange, c.exchange) << c.what;
        EXPECT_EQ(result.keyExchangeBits, c.bits) << c.what;
    }
}

// Checks that p has the stated size, that g is 2, and that both p and (p-1)/2 are prime.
TEST_F(TlsServerSide, BuiltInDhGroupsAreSafePrimesWithGenerator2) {
    tSSLSocketAPI socket;
    struct Case {
        DH* dh;
        int bits;
    };
    // The test owns each returned DH and frees it at the end of the loop.
    const Case cases[] = {{socket.GetDH512(), 512}, {socket.GetDH2048(), 2048}};
    BN_CTX* context = BN_CTX_new();
    for (const Case& c : cases) {
        ASSERT_NE(c.dh, nullptr);
        const BIGNUM* p = nullptr;
        const BIGNUM* g = nullptr;
        DH_get0_pqg(c.dh, &p, nullptr, &g);
        EXPECT_EQ(BN_num_bits(p), c.bits);
        EXPECT_TRUE(BN_is_word(g, 2));
        // BN_check_prime returns 1 for a probable prime and 0 for a composite.
        EXPECT_EQ(BN_check_prime(p, context, nullptr), 1);
        BIGNUM* q = BN_dup(p);
        // For odd p, a right shift by one gives (p-1)/2. For example, p = 23 gives q = 11, which
        // is also prime.
        BN_rshift1(q, q);
        EXPECT_EQ(BN_check_prime(q, context, nullptr), 1) << c.bits;
        BN_free(q);
        DH_free(c.dh);
    }
    BN_CTX_free(context);
}

TEST_F(TlsServerSide, DhParametersBeforeTheSetUpAreNotedInTheSettings) {
    const std::string ffdhe2048 = dir.File("ffdhe2048.pem");
    {
        DH* dh = DH_new_by_nid(NID_ffdhe2048);
        FILE* file = std::fopen(ffdhe2048.c_str(), "wb");
        PEM_write_DHparams(file, dh);
        std::fclose(file);
        DH_free(dh);
    }
    struct Case {
        const char* file;
        bool temporary;
        bool builtIn;
    };
    const std::string absent = dir.File("absent.pem");
    // SetDHParameters returns true in every case. Only a file that actually holds parameters sets
    // TEMP_DH. A file that opens but holds none, an absent file and a null path all set DEFAULT_DH
    // instead.
    const Case cases[] = {
        {ffdhe2048.c_str(), true, false},
        {pki.serverCert.c_str(), false, true}, // opens, holds none: the built-in group
        {absent.c_str(), false, true},
        {nullptr, false, true},
    };
    for (const Case& c : cases) {
        tSSLSocketAPI socket;
        EXPECT_TRUE(socket.SetDHParameters(c.file));
        EXPECT_EQ(socket.Configuration().Has(SSL_STATUS_TEMP_DH), c.temporary);
        EXPECT_EQ(socket.Configuration().Has(SSL_STATUS_DEFAULT_DH), c.builtIn);
    }
    // After the set-up only the context changes.
    tSSLSocketAPI socket;
    // After Initialize the same readable file still returns true but no longer sets TEMP_DH; per
    // the comment above, only the context changes.
    ASSERT_TRUE(socket.Initialize(true));
    EXPECT_TRUE(socket.SetDHParameters(ffdhe2048.c_str()));
    EXPECT_FALSE(socket.Configuration().Has(SSL_STATUS_TEMP_DH));
}

TEST_F(TlsServerSide, SetUpInstallsWhatTheRecordNames) {
    tSSLSocketAPI socket;
    ASSERT_TRUE(socket.Initialize(true));
    ASSERT_NE(socket.Context(), nullptr);
    EXPECT_EQ(testsupport::CommonNameOf(SSL_CTX_get0_certificate(socket.Context())), "localhost");
    // The exact match rules out SSL_VERIFY_FAIL_IF_NO_PEER_CERT, which is why a client without a
    // certificate is still served.
    EXPECT_EQ(SSL_CTX_get_verify_mode(socket.Context()), SSL_VERIFY_PEER);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(socket.Context()), TLS1_2_VERSION);
    EXPECT_EQ(socket.OptionWord(), static_cast<std::uint64_t>(SSL_OP_NO_SSLv2 | SSL_OP_NO_TICKET));
    // Masking with OptionWord lets the context carry extra OpenSSL defaults while requiring every
    // bit of the word to be set.
    EXPECT_EQ(SSL_CTX_get_options(socket.Context()) & socket.OptionWord(), socket.OptionWord());
    // A second set-up replaces the objects of the first.
    ASSERT_TRUE(socket.Initialize(true));
    // The second Initialize also succeeds and leaves a connection object in place.
    EXPECT_NE(socket.Connection(), nullptr);
}

TEST_F(TlsServerSide, SetUpFailures) {
    const CertificateParameters good{{"cert.filename", pki.serverCert},
                                     {"key.filename", pki.serverKey}};
    struct Case {
        const char* what;
        CertificateParameters server, secondServer, general;
        const char* line;
    };
    // Every failure must make Initialize return false, mark the socket failed, leave code
    // 0xFFFFFFFF and log its line. An unknown source type fails before any certificate is read,
    // and a failing second certificate fails even when the first one is good.
    const Case cases[] = {
        {"source kind unknown",
         good,
         {},
         {{"type", "XYZ"}},
         "\n[ERROR][SSL] [tSSLSocketAPI][Initialize] Certificate access configuration error."},
        {"certificate missing",
         {{"cert.filename", dir.File("absent.pem")}},
         {},
         {{"type", "DEFAULT"}},
         "\n[ERROR][SSL] [tSSLSocketAPI][RegisterCertificateToUse] Error reading certificate.\n"},
        // OpenSSL 3 refuses a key of the certificate's type that is not its own at once.
        {"key of another certificate",
         {{"cert.filename", pki.serverCert}, {"key.filename", pki.clientKey}},
         {},
         {{"type", "DEFAULT"}},
         "\n[ERROR][SSL] [tSSLSocketAPI][RegisterCertificateToUse] Error in primary key usage.\n"},
        {"second certificate missing",
         good,
         {{"cert.filename", dir.File("absent.pem")}},
         {{"type", "DEFAULT"}},
         "\n[ERROR][SSL] [tSSLSocketAPI][RegisterCertificateToUse] Error reading certificate.\n"},
    };
    for (const Case& c : cases) {
        // The record is replaced before the socket is constructed, so Initialize reads this case's
        // record.
        UseServerRecord(c.server, c.secondServer, c.general);
        tSSLSocketAPI socket;
        LogCapture log;
        EXPECT_FALSE(socket.Initialize(true)) << c.what;
        EXPECT_TRUE(socket.HasFailed()) << c.what;
        EXPECT_EQ(socket.GetLastErrorCode(), 0xFFFFFFFFu) << c.what;
        EXPECT_TRUE(log.Has(c.line)) << c.what;
    }
    // A second certificate of its own: both are installed.
    UseServerRecord(good, {{"cert.filename", pki.clientCert}, {"key.filename", pki.clientKey}});
    tSSLSocketAPI socket;
    EXPECT_TRUE(socket.Initialize(true));
}

TEST_F(TlsServerSide, RegisterCertificateToUse) {
    tSSLSocketAPI fresh;
    CertificateAccessDefault source;
    const CertificateParameters clientOnly{{"cert.filename", pki.clientCert}};
    {
        LogCapture log;
        // Before Initialize both calls fail on the missing context, even the one with a null
        // source: the context is checked before the source.
        EXPECT_FALSE(fresh.RegisterCertificateToUse(&source, &clientOnly));
        EXPECT_FALSE(fresh.RegisterCertificateToUse(nullptr, &clientOnly));
        EXPECT_EQ(log.Texts(),
                  (std::vector<std::string>{
                      "\n[ERROR][SSL] [tSSLSocketAPI][RegisterCertificateToUse] Uninitialized SSL "
                      "context.\n",
                      "\n[ERROR][SSL] [tSSLSocketAPI][RegisterCertificateToUse] Uninitialized SSL "
                      "context.\n"}));
    }
    tSSLSocketAPI socket;
    ASSERT_TRUE(socket.Initialize(true));
    {
        LogCapture log;
        // Once a context exists, the null source is what gets reported.
        EXPECT_FALSE(socket.RegisterCertificateToUse(nullptr, &clientOnly));
        EXPECT_EQ(log.Texts(),
                  std::vector<std::string>{"\n[ERROR][SSL] [tSSLSocketAPI]["
                                           "RegisterCertificateToUse] Null parameter.\n"});
    }
    // A map without a key installs the certificate alone.
    EXPECT_TRUE(socket.RegisterCertificateToUse(&source, &clientOnly));
    EXPECT_EQ(testsupport::CommonNameOf(SSL_CTX_get0_certificate(socket.Context())),
              "nexal-client");
    // With a key that does not match: false, although the certificate went in.
    const CertificateParameters mismatch{{"cert.filename", pki.serverCert},
                                         {"key.filename", pki.clientKey}};
    // The certificate is installed before the key is checked, so the context now holds the server
    // certificate even though the call returns false.
    EXPECT_FALSE(socket.RegisterCertificateToUse(&source, &mismatch));
    EXPECT_EQ(testsupport::CommonNameOf(SSL_CTX_get0_certificate(socket.Context())), "localhost");
}

TEST_F(TlsServerSide, SetCertificateFiles) {
    struct Case {
        const char* what;
        std::string cert, key;
        const char* passPhrase;
        bool result;
        const char* line;
    };
    // A key that does not belong to the certificate, or an encrypted key without its pass phrase,
    // both fail at the private-key step. A missing certificate file fails earlier, at the
    // certificate step.
    const Case cases[] = {
        {"certificate only", pki.serverCert, "", "", true, nullptr},
        {"certificate and key", pki.serverCert, pki.serverKey, "", true, nullptr},
        {"encrypted key", pki.clientCert, pki.encryptedClientKey, "secret-pw", true, nullptr},
        {"encrypted key, no pass phrase", pki.clientCert, pki.encryptedClientKey, "", false,
         "Unable to get private key from '"},
        {"other key", pki.serverCert, pki.clientKey, "", false, "Unable to get private key from '"},
        {"no certificate", dir.File("absent.pem"), "", "", false,
         "Unable to get certificate from '"},
    };
    for (const Case& c : cases) {
        tSSLSocketAPI socket;
        // The case's pass phrase reaches the socket through SetOption before Initialize. The two
        // encrypted-key cases differ only in it.
        socket.SetOption(12, c.passPhrase);
        ASSERT_TRUE(socket.Initialize(true));
        LogCapture log;
        // An empty key path, as in the first case, loads the certificate alone and still returns
        // true.
        EXPECT_EQ(socket.SetCertificateFiles(c.cert.c_str(), c.key.c_str()), c.result) << c.what;
        // Only failing cases log a line, and they must also leave the socket's error code at
        // 0xFFFFFFFF.
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Has(c.line)) << c.what;
            EXPECT_EQ(socket.GetLastErrorCode(), 0xFFFFFFFFu) << c.what;
        }
    }
}

TEST_F(TlsServerSide, AcceptFailures) {
    auto listening = Listen();
    const std::uint16_t port = listening->GetPort();
    // A client that speaks no TLS.
    std::thread plain([port] {
        // A raw socket that sends HTTP text, so the server's TLS handshake fails on bytes that are
        // not a ClientHello.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char junk[] = "GET / HTTP/1.0\r\n\r\n";
            ::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
            char sink[64];
            ::recv(fd, sink, sizeof sink, 0);
        }
        ::close(fd);
    });
    LogCapture log;
    // The failed handshake makes AcceptWT return null and log the line checked below.
    EXPECT_EQ(listening->AcceptWT(0), nullptr);
    plain.join();
    EXPECT_TRUE(log.Has("\n[ERROR][SSL] Error on Accept method '1'\n"));

    // A set-up that cannot be made: its code is the listener's.
    GetSSLConfiguration()->SetCertificates(nullptr);
    // The probe only has to connect; its result is ignored.
    std::thread client([port] { testsupport::ProbeTls(port, TlsProbeOptions{}); });
    EXPECT_EQ(listening->AcceptWT(0), nullptr);
    client.join();
    // The set-up failure code, 0xFFFFFFFF, ends up on the listener rather than on a returned
    // socket.
    EXPECT_EQ(listening->GetLastErrorCode(), 0xFFFFFFFFu);

    // Nobody comes within the wait.
    listening->SetSecure(true);
    // With no client connecting, the wait expires and null is returned.
    EXPECT_EQ(listening->AcceptSslWT(1), nullptr);
}

TEST_F(TlsServerSide, AcceptWithoutTlsLeavesAWaitingListenerNonBlocking) {
    auto listening = Listen();
    // An earlier error is planted so that the 0 read below proves the accept cleared it.
    listening->SetLastError(10061, "earlier");
    const std::uint16_t port = listening->GetPort();
    std::thread client([port] {
        // The client connects without TLS and sends nothing.
        tSocket plain("127.0.0.1", port, SOCK_STREAM);
        plain.Connect();
    });
    // The listener is not secure, so AcceptSslWT returns a plain socket with no context.
    std::unique_ptr<tSocket> accepted(listening->AcceptSslWT(5));
    client.join();
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(listening->GetLastErrorCode(), 0u);
    EXPECT_EQ(dynamic_cast<tSSLSocketAPI&>(*accepted).Context(), nullptr);
    // The wait leaves O_NONBLOCK set on the listener's descriptor after the accept returns.
    EXPECT_NE(::fcntl(listening->GetHandle(), F_GETFL) & O_NONBLOCK, 0);
}

// An accepted socket of a secure listener has the listener's settings, but the Debug switch and
// the certificate record of the process-wide settings.
TEST_F(TlsServerSide, SecureListenerHandsOnItsSettings) {
    auto listening = Listen();
    listening->SetSecure(true);
    // The listener's own options are set here; the expectations below show that the cipher list
    // and the state option reach the accepted socket.
    listening->SetOption(20, "HIGH:!aNULL");
    listening->SetOption(11, 1);
    CertificateAccessConfiguration other;
    other.server = {{"cert.filename", "listener-only.pem"}};
    // A record that only the listener sees. The accepted socket must not get it.
    listening->SetOption(22, &other);
    // Debug is turned on only in the process-wide settings, after the listener's options were set,
    // and still shows up on the accepted socket.
    GetSSLConfiguration()->options |= SSL_OPTION_DEBUG;
    std::thread client(
        [port = listening->GetPort()] { testsupport::ProbeTls(port, TlsProbeOptions{}); });
    std::unique_ptr<tSocket> accepted(listening->AcceptSslWT(5));
    client.join();
    ASSERT_NE(accepted, nullptr);
    auto& tls = dynamic_cast<tSSLSocketAPI&>(*accepted);
    EXPECT_TRUE(tls.Secure());
    EXPECT_EQ(tls.Configuration().cipherList, "HIGH:!aNULL");
    EXPECT_TRUE(tls.Configuration().Option(SSL_OPTION_STATE));
    EXPECT_TRUE(tls.Configuration().Option(SSL_OPTION_DEBUG));
    ASSERT_NE(tls.Configuration().certificates, nullptr);
    // The accepted socket's record is the process-wide one from SetUp, not the listener-only one.
    EXPECT_EQ(tls.Configuration().certificates->server.at("cert.filename"), pki.serverCert);
}

} // namespace
