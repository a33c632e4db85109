// The HTTPS client against the scripted server under OpenSSL: requests over TLS with the
// server's certificate checked, protocol bounds, a client certificate and the retries.
#include "lib_ssl/certificate_access_default.h"
#include "lib_ssl/ssl_client.h"
#include "support/tcp_peer.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/tls_server.h"
#include "web/http_peer.h"
#include "web/http_test_util.h"
#include "web/httpsclient.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace webtest;
using After = Step::After;

// Declared before the peer in every test here, a Context is destroyed after that peer, so the
// HttpPeer never holds a freed SSL_CTX; SSL_CTX_free runs only when the unique_ptr goes out of
// scope.
struct ContextFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Context = std::unique_ptr<SSL_CTX, ContextFree>;

// Every test runs between two CleanupSSL calls, so global SSL settings a test changes, such as the
// try-protocols option bit, are not left for the next test.
class HttpsClient : public ::testing::Test {
protected:
    // The CA file names the test PKI's CA and verifyPeer stays true, so a server succeeds only
    // with a certificate from that CA, as AServerTheTrustStoreDoesNotKnowIsRefused shows.
    void SetUp() override {
        CleanupSSL();
        // The test's CA stands in for the system's trust store; the check stays on.
        GetSSLConfiguration()->caFile = pki.caCert;
        GetSSLConfiguration()->verifyPeer = true;
    }
    void TearDown() override { CleanupSSL(); }

    // With the defaults the server speaks TLS 1.0 to 1.2; a non-empty clientCa is given only where
    // the server must ask for a client certificate signed by that CA.
    Context Server(int minVersion = TLS1_VERSION, int maxVersion = TLS1_2_VERSION,
                   const std::string& clientCa = "") {
        return Context(
            MakeServerContext(pki.serverCert, pki.serverKey, clientCa, minVersion, maxVersion));
    }
    static tString At(const HttpPeer& peer, const char* path) {
        return Url("https", "localhost", peer.Port(), path);
    }

    // dir must stay declared before pki, because pki is built from dir.Path() and members are
    // constructed in declaration order.
    testsupport::TempDir dir;
    testsupport::TestPki pki{dir.Path()};
};

// Two scripted answers are served on one kept-alive TLS connection; Connections() equal to 1
// proves that the second Get reused the first session and did not reconnect.
TEST_F(HttpsClient, GetsOverOneKeptTlsConnection) {
    Context context = Server();
    HttpPeer peer(context.get());
    peer.Serve({Answer(Response("200 OK", {}, "first")), Answer(Response("200 OK", {}, "second"))});
    {
        OnPort<tHttpsClient> client(5, peer.Port());
        tString body;
        ASSERT_TRUE(client.Get(At(peer, "/a"), "", body));
        EXPECT_STREQ(body.c_str(), "first");
        EXPECT_TRUE(client.IsConnected());
        // This URL has no port, yet it still reaches the peer through the OnPort client, and the
        // Host lines below carry no port either.
        ASSERT_TRUE(client.Get("https://localhost/b", "", body));
        EXPECT_STREQ(body.c_str(), "second");
        tString url;
        // GetRequestUrl gives back the URL exactly as it was passed to the last Get.
        client.GetRequestUrl(url);
        EXPECT_STREQ(url.c_str(), "https://localhost/b");
    }
    // Join runs after the client's scope has closed, so the connection is shut down before the
    // peer's requests are read.
    peer.Join();
    EXPECT_EQ(peer.Connections(), 1);
    ASSERT_EQ(peer.Requests().size(), 2u);
    // The default port is not named on the Host line (PostsOverTls shows another port).
    EXPECT_EQ(peer.Requests()[0],
              "GET /a HTTP/1.1\r\nHost: localhost\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(peer.Requests()[1],
              "GET /b HTTP/1.1\r\nHost: localhost\r\nConnection: Keep-Alive\r\n\r\n");
}

// The self-signed certificate does not chain to the configured CA, so verification fails during
// the handshake and the credentials set below are never sent: the peer records no request.
TEST_F(HttpsClient, AServerTheTrustStoreDoesNotKnowIsRefused) {
    Context context(MakeServerContext(pki.selfSignedCert, pki.selfSignedKey));
    HttpPeer peer(context.get());
    peer.Serve({Answer(Response("200 OK", {}, "secret"))});
    {
        tHttpsClient client(5);
        client.SetCredentials("user", "pass");
        tString body;
        EXPECT_FALSE(client.Get(At(peer, "/"), "", body));
        EXPECT_FALSE(client.IsConnected());
    }
    // Stop is used instead of Join because the scripted answer is never asked for.
    peer.Stop();
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(HttpsClient, PostsOverTls) {
    Context context = Server();
    HttpPeer peer(context.get());
    peer.Serve({Answer(Response("200 OK", {}, "stored"))});
    {
        tHttpsClient client(5);
        tString response;
        ASSERT_TRUE(client.Post(At(peer, "/save"), "", "payload", response));
        EXPECT_STREQ(response.c_str(), "stored");
    }
    peer.Join();
    ASSERT_EQ(peer.Requests().size(), 1u);
    // The port appears on the Host line here because it is not the default one; Content-Length 7
    // is the length of "payload".
    EXPECT_EQ(peer.Requests()[0],
              "POST /save HTTP/1.1\r\nHost: localhost:" + std::to_string(peer.Port()) +
                  "\r\nContent-Length: 7\r\n\r\npayload");
}

TEST_F(HttpsClient, PostsAFileOverTls) {
    // The length of 10 is given explicitly, and the Content-Length: 10 below counts only these
    // file bytes, not the trailing blank line.
    const std::string bytes("ten bytes\n", 10);
    testsupport::WriteFile(dir.File("f.xml"), bytes);
    Context context = Server();
    HttpPeer peer(context.get());
    peer.Serve({Answer(Response("200 OK", {}, "filed"))});
    {
        tHttpsClient client(5);
        tString response;
        ASSERT_TRUE(client.PostXmlFile(At(peer, "/in"), "", dir.File("f.xml").c_str(), response));
        EXPECT_STREQ(response.c_str(), "filed");
    }
    peer.Join();
    // Streams holds the raw bytes received, which include the \r\n\r\n sent after the file body.
    ASSERT_EQ(peer.Streams().size(), 1u);
    EXPECT_EQ(peer.Streams()[0],
              "POST /in HTTP/1.1\r\nHost: localhost:" + std::to_string(peer.Port()) +
                  "\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n" + bytes + "\r\n\r\n");
}

// Version n maps to bit n-1, so 3..5 sets bits 2-4 (0x1C) and 1..5 sets 0x1F. An inverted range, a
// lowest below 1 or a highest above 5 leaves the default 0x1E unchanged and prints the error text,
// yet the call still returns true while unconnected.
TEST_F(HttpsClient, SetProtocolSetsTheVersionBitsOrReportsWrongBounds) {
    const std::string wrong = "[tHttpsClient] => [SetProtocol] Wrong Minor and Major SSL/TLS "
                              "configuration";
    const struct {
        int lowest, highest;
        unsigned char bits; // bits 0-4 after the call, from the default 0x1E
        bool reported;
    } cases[] = {
        {3, 5, 0x1C, false}, {1, 5, 0x1F, false}, {2, 2, 0x02, false}, {5, 5, 0x10, false},
        {5, 3, 0x1E, true},  {0, 5, 0x1E, true},  {3, 6, 0x1E, true},  {-1, 2, 0x1E, true},
    };
    for (const auto& c : cases) {
        tHttpsClient client(1);
        ASSERT_EQ(client.Settings().protocols & 0x1F, 0x1E) << "SSL 3.0 to TLS 1.2 by default";
        bool result = false;
        // ConsoleText captures whatever the call prints, so the bad-bounds message can be compared
        // exactly.
        const std::string printed =
            ConsoleText([&] { result = client.SetProtocol(c.lowest, c.highest); });
        EXPECT_TRUE(result);
        EXPECT_EQ(client.Settings().protocols & 0x1F, c.bits) << c.lowest << "," << c.highest;
        EXPECT_EQ(printed, c.reported ? wrong : "") << c.lowest << "," << c.highest;
    }
}

TEST_F(HttpsClient, TheVersionBoundsReachTheConnection) {
    Context context = Server(TLS1_VERSION, TLS1_2_VERSION);
    HttpPeer peer(context.get());
    peer.Serve({Answer(Response("200 OK", {}, "old"))});
    {
        tHttpsClient client(5);
        // 3..3 sets only bit 2 (0x04), which the peer reports below as TLSv1.
        ASSERT_TRUE(client.SetProtocol(3, 3));
        tString body;
        ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
        EXPECT_STREQ(body.c_str(), "old");
        // Connected, the bounds and the try-protocols option stay as they are.
        EXPECT_FALSE(client.SetProtocol(5, 5));
        EXPECT_EQ(client.Settings().protocols & 0x1F, 0x04);
        client.SetTryProtocols(true);
        EXPECT_FALSE(client.GetTryProtocols());
    }
    peer.Join();
    EXPECT_EQ(peer.TlsVersion(), "TLSv1");

    // A server of TLS 1.2 alone and a client of TLS 1.0 and 1.1 find no version.
    Context modern = Server(TLS1_2_VERSION, TLS1_2_VERSION);
    HttpPeer strict(modern.get());
    strict.Serve({Answer(Response("200 OK", {}, "new"))});
    {
        tHttpsClient client(5);
        // 3..4 sets bits 2-3 (TLS 1.0 and 1.1), which has no overlap with the server's TLS 1.2
        // alone; the result of this call is not checked.
        client.SetProtocol(3, 4);
        tString body;
        EXPECT_FALSE(client.Get(At(strict, "/"), "", body));
    }
    strict.Stop();
    EXPECT_TRUE(strict.Requests().empty());
}

// With the option off a failed handshake is tried once and AttemptsLeft stays 3. With it on the
// client connects three times and ends with 0 attempts left, so three is the total number of
// tries.
TEST_F(HttpsClient, AFailedHandshakeIsTriedThreeTimesWithTryProtocols) {
    const struct {
        bool tryProtocols;
        int connections;
    } cases[] = {{false, 1}, {true, 3}};
    for (const auto& c : cases) {
        testsupport::TlsServer::Options options;
        options.certFile = pki.serverCert;
        options.keyFile = pki.serverKey;
        options.dropFirst = 100; // every connection is closed before its handshake
        testsupport::TlsServer server(options);
        // The handler is empty because no connection gets past its handshake.
        server.Serve([](testsupport::TlsServer::Connection&) {}, 100);
        tHttpsClient client(5);
        client.SetTryProtocols(c.tryProtocols);
        tString body;
        EXPECT_FALSE(client.Get(Url("https", "localhost", server.Port(), "/"), "", body));
        EXPECT_EQ(server.Accepted(), c.connections) << "try protocols " << c.tryProtocols;
        EXPECT_EQ(client.AttemptsLeft(), c.tryProtocols ? 0 : 3);
    }

    // Without a TCP connection there is nothing to try again.
    tHttpsClient client(2);
    client.SetTryProtocols(true);
    tString body;
    EXPECT_FALSE(
        client.Get(Url("https", "127.0.0.1", testsupport::ClosedLoopbackPort(), "/"), "", body));
    EXPECT_EQ(client.GetStatus(), 10061);
    EXPECT_EQ(client.AttemptsLeft(), 3);
}

// The option bit is read from the global configuration by each client it constructs: "on" is built
// while the bit is set and "off" after it has been cleared, and CanRetry follows the bit.
TEST_F(HttpsClient, TheTryProtocolsOptionComesFromTheSettings) {
    GetSSLConfiguration()->options |= SSL_OPTION_TRY_PROTOCOLS;
    tHttpsClient on(1);
    EXPECT_TRUE(on.GetTryProtocols());
    EXPECT_TRUE(on.CanRetry());
    // ~ yields an int, so the cast narrows the mask to unsigned char before the &=.
    GetSSLConfiguration()->options &= static_cast<unsigned char>(~SSL_OPTION_TRY_PROTOCOLS);
    tHttpsClient off(1);
    EXPECT_FALSE(off.GetTryProtocols());
    EXPECT_FALSE(off.CanRetry());
}

// The server demands a client certificate from the test CA. A role naming the cert and key files
// opens it, while an empty parameter set or a null source is refused with one printed line each,
// so no certificate is sent and the Get fails.
TEST_F(HttpsClient, AClientCertificateOpensAServerThatDemandsOne) {
    Context context = Server(TLS1_VERSION, TLS1_2_VERSION, pki.caCert);
    CertificateAccessDefault source;
    const CertificateParameters role{{"cert.filename", pki.clientCert},
                                     {"key.filename", pki.clientKey}};
    {
        HttpPeer peer(context.get());
        peer.Serve({Answer(Response("200 OK", {}, "known"))});
        tHttpsClient client(5);
        client.SetCertificateSSL(&source, &role);
        tString body;
        ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
        EXPECT_STREQ(body.c_str(), "known");
    }
    {
        HttpPeer peer(context.get());
        peer.Serve({Answer(Response("200 OK", {}, "known"))});
        tHttpsClient client(5);
        const CertificateParameters empty;
        const std::string printed = ConsoleText([&] {
            client.SetCertificateSSL(&source, &empty);
            client.SetCertificateSSL(nullptr, &role);
        });
        EXPECT_EQ(printed, "[tHttpsClient] =>[SetCertificateSSL] => Irregular access "
                           "configuration attempt.\n"
                           "[tHttpsClient] =>[SetCertificateSSL] => Irregular access "
                           "configuration attempt.\n");
        tString body;
        EXPECT_FALSE(client.Get(At(peer, "/"), "", body));
    }
}

// The 401 with WWW-Authenticate: NTLM moves the NTLM state to 1 before the 200 answer arrives;
// Disconnect resets that state to 0 and closes the connection, so a later request starts the
// exchange from the beginning.
TEST_F(HttpsClient, DisconnectStartsTheNtlmExchangeAgain) {
    Context context = Server();
    HttpPeer peer(context.get());
    peer.Serve({Answer(Response("401 Unauthorized", {"WWW-Authenticate: NTLM"}, "")),
                Answer(Response("200 OK", {}, "half way"))});
    tHttpsClient client(5);
    client.SetCredentials("alice", "pw");
    tString body;
    ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
    ASSERT_EQ(client.NtlmState(), 1);
    client.Disconnect();
    EXPECT_EQ(client.NtlmState(), 0);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.AttemptsLeft(), 2);
}

} // namespace
