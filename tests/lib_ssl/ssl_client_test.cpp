// The TLS client socket against an OpenSSL server thread on 127.0.0.1, with certificates made by
// the test: handshake, transfers, failures, verification of the server and client certificates.
#include "lib_ssl/certificate_access_default.h"
#include "lib_ssl/certificate_failure.h"
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/ssl_client.h"
#include "platform/log.h"
#include "support/log_capture.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/tls_server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::TlsServer;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a wall-clock adjustment during a test cannot shorten or stretch the
// measured wait.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds user and system CPU time of the calling thread only (RUSAGE_THREAD), so the server thread's
// work is not counted. For example, 1 s 200000 µs of user time plus 0 s 300000 µs of system time
// gives 1.5.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// F_GETFD only reads the descriptor flags, so it tells whether the number is open without changing
// it. It returns -1 when no open descriptor has that number.
bool FdOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Matches a substring anywhere in any captured line. It returns false for an empty vector.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Each test starts from CleanupSSL, so global settings changed by an earlier test do not carry
// over. These include verifyPeer, modules, options and the certificate record.
class TlsClient : public ::testing::Test {
protected:
    void SetUp() override {
        CleanupSSL();
        // The test CA stands in for the system's trust store.
        GetSSLConfiguration()->caFile = pki.caCert;
    }
    // Cleans up again so this test's changes to the global configuration do not reach the next
    // test.
    void TearDown() override { CleanupSSL(); }

    // Sets only the certificate and key files. Tests that require a client certificate set
    // clientCaFile on the returned options afterwards.
    TlsServer::Options ServerOptions(const std::string& cert, const std::string& key) {
        TlsServer::Options options;
        options.certFile = cert;
        options.keyFile = key;
        return options;
    }
    TlsServer::Options GoodServer() { return ServerOptions(pki.serverCert, pki.serverKey); }

    testsupport::TempDir dir;
    testsupport::TestPki pki{dir.Path()};
};

TEST_F(TlsClient, HandshakeWithServerNameThenSendAndReceive) {
    TlsServer server(GoodServer());
    std::string got;
    // The server reads exactly the five bytes sent. Its final Read(1) keeps the connection open
    // until the client sends one more byte, so the client's Receive is not cut short by a close.
    server.Serve([&got](TlsServer::Connection& c) {
        got = c.Read(5);
        c.Write("world");
        c.Read(1); // until the client goes
    });
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    ASSERT_TRUE(client.Connect()) << client.GetLastErrorCode();
    EXPECT_FALSE(client.HasFailed());
    EXPECT_TRUE(client.IsTcpConnected());
    EXPECT_EQ(SSL_version(client.Connection()), TLS1_2_VERSION);
    // The option word of the default switches, and OpenSSL holds it.
    EXPECT_EQ(client.OptionWord(), static_cast<std::uint64_t>(SSL_OP_NO_SSLv2 | SSL_OP_NO_TICKET));
    // Masking with the option word checks that each of its bits is set in the context. The context
    // may hold other bits besides these.
    EXPECT_EQ(SSL_CTX_get_options(client.Context()) & client.OptionWord(), client.OptionWord());

    EXPECT_EQ(client.Send("hello", 5, 0), 5);
    char buffer[16] = {};
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, 0, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    unsigned count, largest;
    std::uint64_t bytes;
    // The counters are read before the extra one-byte Send further down, so one call of 5 bytes
    // gives count 1 and bytes 5.
    client.GetSendCounters(count, bytes, largest);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, 5u);
    client.GetReceiveCounters(count, bytes, largest);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, 5u);
    // This byte ends the server's Read(1), which lets Join return.
    client.Send("x", 1, 0);
    server.Join();
    EXPECT_EQ(got, "hello");
    // The host name given to the constructor is sent as the server name.
    EXPECT_EQ(server.ServerName(), "localhost");
}

TEST_F(TlsClient, DottedAddressIsTheServerNameAndIsChecked) {
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection&) {});
    tSSLSocketClientAPI client("127.0.0.1", server.Port(), 1);
    ASSERT_TRUE(client.Connect());
    server.Join();
    // The host string is sent as the server name even when it is an IP literal.
    EXPECT_EQ(server.ServerName(), "127.0.0.1");
}

TEST_F(TlsClient, ReceiveTimesOutAndReturnsWhatOpenSslHolds) {
    TlsServer server(GoodServer());
    std::atomic<bool> release{false};
    server.Serve([&release](TlsServer::Connection& c) {
        c.Write("abcdef");
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    ASSERT_TRUE(client.Connect());
    char buffer[8] = {};
    // The six bytes arrive in one record. Asking for 3 returns "abc", and OpenSSL keeps "def"
    // buffered.
    EXPECT_EQ(client.Receive(buffer, 3, 0, 2), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // The rest came in the same record: no wait, although the socket has nothing to read.
    EXPECT_FALSE(client.WaitForReceive(0, 0));
    auto start = Clock::now();
    // The buffer has room for 8 bytes but only the 3 buffered bytes remain. They are returned
    // without waiting on the socket, well under the 2 s timeout.
    EXPECT_EQ(client.Receive(buffer, 8, 0, 2), 3);
    EXPECT_EQ(std::string(buffer, 3), "def");
    EXPECT_LT(SecondsSince(start), 0.5);

    start = Clock::now();
    // Nothing is buffered and the server is silent, so Receive waits out its 1 s timeout and
    // returns 0. The 0.9 bound allows for timer granularity. A timeout is not recorded as a
    // failure.
    EXPECT_EQ(client.Receive(buffer, 8, 0, 1), 0);
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_FALSE(client.HasFailed());
    // Lets the server handler return. Without it, the server thread would keep looping after the
    // test ends.
    release = true;
}

TEST_F(TlsClient, ClosingAlertEndsReceiveAtOnce) {
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection& c) { c.CloseNotify(); });
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    ASSERT_TRUE(client.Connect());
    char buffer[8];
    const auto start = Clock::now();
    // A close_notify ends Receive with 0 long before the 5 s timeout, and the socket is then
    // marked as failed.
    EXPECT_EQ(client.Receive(buffer, 8, 0, 5), 0);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_TRUE(client.HasFailed());
}

TEST_F(TlsClient, DroppedConnectionWaitsOutTheTimeWithoutSpinning) {
    // Switches on verbose SSL output. The retry message counted at the end of the test is read
    // from the captured log.
    GetSSLConfiguration()->modules |= SSL_MODULE_VERBOSE;
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection& c) { c.Drop(false); });
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    ASSERT_TRUE(client.Connect());
    server.Join();
    testsupport::LogCapture log;
    char buffer[8];
    const double cpuBefore = ThreadCpuSeconds();
    const auto start = Clock::now();
    // On a connection the server has dropped, Receive with a 2 s timeout returns 0 only after
    // roughly that time, between 1.9 and 3.0 seconds.
    EXPECT_EQ(client.Receive(buffer, 8, 0, 2), 0);
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 1.9);
    EXPECT_LT(elapsed, 3.0);
    // Reading again and again for two seconds would burn about that much processor time.
    EXPECT_LT(ThreadCpuSeconds() - cpuBefore, 0.5);
    // Exactly one retry message shows the client logs the retry once and then waits. It does not
    // log once per read attempt.
    int retries = 0;
    for (const std::string& line : log.Texts())
        retries +=
            line.find("Error Descarted.. Trying Again.. Starting Timeout...") != std::string::npos;
    EXPECT_EQ(retries, 1);
}

// The wait for a dropped connection is for the peer's sake: a connection cut from this side (a
// session ending while its thread waits for an answer) ends the receive at once.
TEST_F(TlsClient, InterruptEndsAWaitingReceiveAtOnce) {
    TlsServer server(GoodServer());
    std::atomic<bool> release{false};
    server.Serve([&](TlsServer::Connection&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    ASSERT_TRUE(client.Connect());
    // The receiver thread sets this flag just before calling Receive. The main thread waits for it
    // and then 100 ms more, so Interrupt is likely to arrive while Receive is blocked.
    std::atomic<bool> receiving{false};
    int received = -1;
    double elapsed = 0;
    std::thread receiver([&] {
        char buffer[8];
        receiving = true;
        const auto start = Clock::now();
        // The 60 s timeout makes the later bound of under 30 s show that the interrupt ended the
        // wait, not the timeout.
        received = client.Receive(buffer, 8, 0, 60);
        elapsed = SecondsSince(start);
    });
    while (!receiving)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Interrupt();
    receiver.join();
    // Released only after the receiver has finished, so the server's handler outlives the whole
    // receive.
    release = true;
    EXPECT_EQ(received, 0);
    EXPECT_LT(elapsed, 30.0);
    EXPECT_TRUE(client.Interrupted());
}

// OpenSSL tells the kind of a failure from the thread's error queue: an entry some earlier,
// unrelated call left there must not turn a broken connection into a protocol error.
TEST_F(TlsClient, SendFailureIsClassifiedWhateverTheQueueHeld) {
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection& c) { c.Drop(true); });
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    ASSERT_TRUE(client.Connect());
    server.Join();
    // Gives the peer's close time to arrive before the client starts sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testsupport::LogCapture log;
    const std::string block(4096, 'x');
    int result = 1;
    // Before each Send, an unrelated SSL error is pushed onto this thread's error queue. Early
    // sends of 4096 bytes may still succeed into the socket buffer, so the loop stops at the first
    // result of zero or less, or after 20 sends.
    for (int i = 0; i < 20 && result > 0; ++i) {
        ERR_put_error(ERR_LIB_SSL, 0, SSL_R_BAD_LENGTH, __FILE__, __LINE__);
        result = client.Send(block.data(), static_cast<int>(block.size()), 0);
    }
    EXPECT_LE(result, 0);
    EXPECT_TRUE(client.HasFailed());
    EXPECT_TRUE(Contains(log.Texts(), "\n[ERROR][SSL] Unable to send data. Error syscall."));
    // The stale queue entry must not turn the send failure into an SSL protocol error.
    EXPECT_FALSE(Contains(log.Texts(), "Error ssl."));
}

TEST_F(TlsClient, PlainServerFailsTheHandshake) {
    TlsServer::Options plain;
    plain.plain = true;
    TlsServer server(plain);
    // The second argument matches the three connections counted by Accepted() at the end of the
    // test.
    server.Serve([](TlsServer::Connection&) {}, 3);
    testsupport::LogCapture log;
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(client.HasFailed());
    EXPECT_TRUE(Contains(log.Texts(), "\n[ERROR][SSL] Failed Handshake SSL version: "));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Without the SSL 2.0 option the client makes one attempt, so only one connection has been
    // accepted.
    EXPECT_EQ(server.Accepted(), 1);

    // With SSL 2.0 allowed there is one more attempt without it, on a fresh connection.
    tSSLSocketClientAPI retrying("localhost", server.Port(), 1);
    // Turns on SSL 2.0. The failed handshake then makes one more attempt without it, which
    // accounts for connections two and three.
    retrying.SetOption(0, 1);
    EXPECT_FALSE(retrying.Connect());
    server.Join();
    EXPECT_EQ(server.Accepted(), 3);
    // After the retry also fails, SSL 2.0 stays off in this socket's configuration. In the success
    // case of the next test it is switched back on.
    EXPECT_FALSE(retrying.Configuration().Has(SSL_PROTOCOL_SSL2));
}

TEST_F(TlsClient, SecondAttemptSucceedsAndSwitchesSsl2BackOn) {
    TlsServer::Options options = GoodServer();
    // The server drops the first connection, so the first handshake fails and the retry without
    // SSL 2.0 succeeds on the second connection.
    options.dropFirst = 1;
    TlsServer server(options);
    server.Serve([](TlsServer::Connection&) {}, 2);
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    client.SetOption(0, 1);
    testsupport::LogCapture log;
    EXPECT_TRUE(client.Connect());
    EXPECT_FALSE(client.HasFailed());
    // After a successful retry, SSL 2.0 is back in the configuration. Both the "Treating" and
    // "Recovering" messages are logged.
    EXPECT_TRUE(client.Configuration().Has(SSL_PROTOCOL_SSL2));
    EXPECT_TRUE(Contains(log.Texts(), "Treating SSL2..."));
    EXPECT_TRUE(Contains(log.Texts(), "Recovering SSL2..."));
    server.Join();
    EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(TlsClient, RefusedTcpConnection) {
    // Nothing listens on loopback port 1, so the TCP connect is refused before any TLS work.
    tSSLSocketClientAPI client("127.0.0.1", 1, 1);
    testsupport::LogCapture log;
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.GetLastErrorCode(), 10061u);
    EXPECT_FALSE(client.IsTcpConnected());
    EXPECT_TRUE(Contains(log.Texts(), "\n[ERROR][SSL] Failed to connect socket SSL.\n"));
}

// Each refusal names OpenSSL's verification result in the log and keeps it for the launch's
// failure text.
TEST_F(TlsClient, ServerCertificateIsVerified) {
    struct Case {
        const char* what;
        std::string cert, key, caFile, host;
        bool verify;
        bool connects;
        std::string reason; // OpenSSL's verification result, when it refuses
    };
    // "system store" leaves caFile empty, so the test CA is not trusted. "self-signed, check off"
    // turns verification off. "other name" serves the client certificate to a client connecting to
    // localhost.
    const Case cases[] = {
        {"trusted CA", pki.serverCert, pki.serverKey, pki.caCert, "localhost", true, true, ""},
        {"unknown CA", pki.serverCert, pki.serverKey, pki.otherCaCert, "localhost", true, false,
         "unable to get local issuer certificate (20)"},
        {"system store", pki.serverCert, pki.serverKey, "", "localhost", true, false,
         "unable to get local issuer certificate (20)"},
        {"self-signed", pki.selfSignedCert, pki.selfSignedKey, pki.caCert, "localhost", true, false,
         "self-signed certificate (18)"},
        {"self-signed, check off", pki.selfSignedCert, pki.selfSignedKey, "", "localhost", false,
         true, ""},
        {"expired", pki.expiredServerCert, pki.serverKey, pki.caCert, "localhost", true, false,
         "certificate has expired (10)"},
        {"other name", pki.clientCert, pki.clientKey, pki.caCert, "localhost", true, false,
         "hostname mismatch (62)"},
        {"self-signed as CA file", pki.selfSignedCert, pki.selfSignedKey, pki.selfSignedCert,
         "127.0.0.1", true, true, ""},
    };
    for (const Case& c : cases) {
        // Changes the global configuration for each case. Clearing the kept failure first stops an
        // earlier case's reason from showing up in this case's check.
        GetSSLConfiguration()->caFile = c.caFile;
        GetSSLConfiguration()->verifyPeer = c.verify;
        ClearCertificateFailure();
        testsupport::LogCapture log;
        TlsServer server(ServerOptions(c.cert, c.key));
        server.Serve([](TlsServer::Connection&) {});
        tSSLSocketClientAPI client(c.host.c_str(), server.Port(), 1);
        EXPECT_EQ(client.Connect(), c.connects) << c.what;
        server.Join();
        EXPECT_EQ(server.HandshakeOk(), c.connects) << c.what;
        EXPECT_EQ(LastCertificateFailure(), c.reason) << c.what;
        // The refusal message is expected in the log only when the case names a reason.
        EXPECT_EQ(Contains(log.Texts(), "The server's certificate was refused: " + c.reason),
                  !c.reason.empty())
            << c.what;
    }
}

TEST_F(TlsClient, MissingCaFileFailsTheSetUp) {
    // A CA file that does not exist makes context set-up fail before any handshake. The error code
    // is then all ones.
    GetSSLConfiguration()->caFile = dir.File("absent.pem");
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection&) {});
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    testsupport::LogCapture log;
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.GetLastErrorCode(), 0xFFFFFFFFu);
    EXPECT_TRUE(Contains(log.Texts(), "Failed to initialize Context SSL."));
}

TEST_F(TlsClient, ClientCertificateFromTheFileSource) {
    TlsServer::Options options = GoodServer();
    options.clientCaFile = pki.caCert;
    TlsServer server(options);
    // Serves two connections: the authenticated one and the anonymous one at the end of the test.
    server.Serve([](TlsServer::Connection& c) { c.Write("ok"); }, 2);

    CertificateAccessDefault source;
    const CertificateParameters role{{"cert.filename", pki.clientCert},
                                     {"key.filename", pki.clientKey}};
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    // The role map names the client certificate and key files, using the keys that the file source
    // reads.
    client.SetCertificateAccess(&source, &role);
    ASSERT_TRUE(client.Connect());
    char buffer[4];
    EXPECT_EQ(client.Receive(buffer, 4, 0, 5), 2);
    // Waits until the server has accepted the connection, then 50 ms more, so the client subject
    // has been recorded before it is read.
    while (server.Accepted() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.ClientSubject(), "nexal-client");

    // Without one the server refuses the handshake.
    tSSLSocketClientAPI anonymous("localhost", server.Port(), 1);
    EXPECT_FALSE(anonymous.Connect());
    server.Join();
    EXPECT_FALSE(server.HandshakeOk());
}

TEST_F(TlsClient, ClientCertificateFromTheSettingsRecord) {
    TlsServer::Options options = GoodServer();
    options.clientCaFile = pki.caCert;
    TlsServer server(options);
    server.Serve([](TlsServer::Connection&) {});
    CertificateAccessConfiguration record;
    record.accessType = "DEFAULT";
    record.parameters = {{"type", "DEFAULT"}};
    record.client = {{"cert.filename", pki.clientCert}, {"key.filename", pki.clientKey}};
    // The client is constructed after the record is set, so it picks up the record's client role
    // map.
    GetSSLConfiguration()->SetCertificates(&record);
    tSSLSocketClientAPI client("localhost", server.Port(), 1);
    ASSERT_TRUE(client.Connect());
    server.Join();
    EXPECT_EQ(server.ClientSubject(), "nexal-client");

    // A record whose source cannot be made fails the set-up before any context exists.
    record.parameters = {{"type", "XYZ"}};
    GetSSLConfiguration()->SetCertificates(&record);
    TlsServer second(GoodServer());
    second.Serve([](TlsServer::Connection&) {});
    tSSLSocketClientAPI failing("localhost", second.Port(), 1);
    EXPECT_FALSE(failing.Connect());
    EXPECT_EQ(failing.Context(), nullptr);
    tString text;
    EXPECT_EQ(failing.GetLastError(text), 0xFFFFFFFFu);
    EXPECT_STREQ(text.c_str(), "UNKNOW ERROR (WIN)");
}

// The handle under a TLS connection is closed once: a number the kernel has handed out again
// belongs to someone else.
TEST_F(TlsClient, HandleIsClosedExactlyOnce) {
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection& c) { c.Read(1); });
    // Allocated on the heap so the test controls when the destructor runs, after the handle number
    // has been reused.
    auto* client = new tSSLSocketClientAPI("localhost", server.Port(), 1);
    ASSERT_TRUE(client->Connect());
    const int handle = client->GetHandle();
    // The packet layer's way out: shut down, close, and later delete.
    client->ShutDown(1);
    // Calls the base tSocket::Close directly, bypassing any override in the TLS class.
    EXPECT_TRUE(client->tSocket::Close());
    EXPECT_FALSE(FdOpen(handle));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(pair[0], handle); // the kernel reuses the lowest free number
    // Nothing may reach the number's new owner, neither data nor a close.
    EXPECT_LT(client->Send("late", 4, 0), 0);
    delete client;
    // Deleting the client must not close pair[0], which now has the old handle's number.
    EXPECT_TRUE(FdOpen(pair[0]));
    char probe;
    EXPECT_EQ(::recv(pair[1], &probe, 1, MSG_DONTWAIT), -1);
    ::close(pair[0]);
    ::close(pair[1]);
    server.Join();

    // Deleting a connected socket closes its handle, once.
    TlsServer second(GoodServer());
    second.Serve([](TlsServer::Connection& c) { c.Read(1); });
    client = new tSSLSocketClientAPI("localhost", second.Port(), 1);
    ASSERT_TRUE(client->Connect());
    const int other = client->GetHandle();
    delete client;
    // Here no earlier close happened, so the destructor is what closes the handle.
    EXPECT_FALSE(FdOpen(other));
    second.Join();
}

TEST_F(TlsClient, ConnectWithProxyTakesTheHandleOver) {
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection& c) { c.Write("via"); });
    tSocket plain("127.0.0.1", server.Port(), 1);
    ASSERT_TRUE(plain.Connect());
    const SOCKET handle = plain.GetHandle();
    tSSLSocketClientAPI client("localhost", 1, 1);
    ASSERT_TRUE(client.ConnectWithProxy(&plain));
    EXPECT_EQ(plain.GetHandle(), INVALID_SOCKET);
    EXPECT_EQ(client.GetHandle(), handle);
    EXPECT_STREQ(client.HostName().c_str(), "127.0.0.1");
    char buffer[4];
    EXPECT_EQ(client.Receive(buffer, 4, 0, 5), 3);
    server.Join();
}

TEST_F(TlsClient, RecordTraceGoesToTheLogNotStandardOutput) {
    // The debug option turns on the record trace. The log is reset to a single file sink at
    // verbosity 9 with stderr off, so standard output is expected to stay empty.
    GetSSLConfiguration()->options |= SSL_OPTION_DEBUG;
    nexlog::Reset();
    const std::string path = dir.File("trace.log");
    testsupport::StdoutCapture out;
    ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9));
    nexlog::StderrOff();
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection&) {});
    {
        tSSLSocketClientAPI client("localhost", server.Port(), 1);
        EXPECT_TRUE(client.Connect());
        server.Join();
    }
    // Read after the client's scope ends, so everything written during the connection and its
    // teardown is in the file.
    const std::string log = testsupport::ReadFile(path);
    // Reset before the assertions, so a failing expectation cannot leave the file sink active for
    // later tests.
    nexlog::Reset();
    EXPECT_EQ(out.Text(), "");
    EXPECT_NE(log.find(">>> TLS 1.2 Handshake [length "), std::string::npos) << log;
    EXPECT_NE(log.find(", ClientHello"), std::string::npos);
    EXPECT_NE(log.find("<<< TLS 1.2 Handshake [length "), std::string::npos);
}

} // namespace

namespace {

// OpenSSL's 0 from the handshake means it was shut down in an orderly way: no connection. Such a
// result is hard to provoke from a peer, so a socket reports it from its handshake step.
class ShutDownHandshake : public tSSLSocketClientAPI {
public:
    using tSSLSocketClientAPI::tSSLSocketClientAPI;
    // Connect calls this override in place of the real handshake, so it receives OpenSSL's
    // orderly-shutdown result of 0.
    int Handshake() override { return 0; }
};

TEST_F(TlsClient, HandshakeResultZeroIsAFailure) {
    TlsServer server(GoodServer());
    server.Serve([](TlsServer::Connection&) {});
    ShutDownHandshake client("localhost", server.Port(), 1);
    testsupport::LogCapture log;
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(client.HasFailed());
    EXPECT_TRUE(Contains(log.Texts(), "Failed Handshake SSL version"));
    client.Reopen(); // the server thread waits for a handshake: end its wait
    server.Join();
}

} // namespace
