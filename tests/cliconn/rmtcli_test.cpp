// The handshake and the connection manager against the test server.
#include "cliconn/rmtcli.h"
#include "lib_base/inifile.h"
#include "lib_base/sysinfo.h"
#include "platform/identity.h"
#include "support/conn_failure.h"
#include "support/long_wait_steps.h"
#include "support/scoped_env.h"
#include "support/tcp_peer.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_server.h"
#include "support/tls_trust.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testserver::ConnectionScript;
using testserver::HelloAnswer;
using testserver::TestServer;
namespace code = testserver::code;

// Passed as the last Connect argument in every attempt; TheHelloCarriesWhoAndWhere checks it
// arrives in the hello.
constexpr char kBuild[] = "20170117104539";

// id 0 means the connect failed. error starts at -99, which no case expects, so a Connect that
// never wrote it fails the checks.
struct Attempt {
    uint16_t id = 0;
    int8_t error = -99;
};

// Flags default to 3, the value the hello test reads back from the server's side.
Attempt Connect(tCliConnManager& m, uint16_t port, int flags = 3) {
    Attempt a;
    a.id = m.Connect(flags, "127.0.0.1", port, nullptr, &a.error, nullptr, nullptr, kBuild);
    return a;
}

// A redirect whose name is only spaces: HandshakeOutcomes shows it is treated as a plain accept,
// with the port unchanged.
HelloAnswer BlankRedirect() {
    HelloAnswer a = HelloAnswer::Accept();
    a.name = "   ";
    a.portText = "1";
    return a;
}

TEST(CliConnManagerTest, HandshakeOutcomes) {
    struct Case {
        const char* name;
        HelloAnswer answer;
        uint16_t id;
        int8_t error;
    };
    // A refusal code of 200 does not fit the signed 8-bit error, so it arrives as 200 - 256 = -56.
    // No answer gives 10 and a partial answer gives 17. On acceptance, the answer's attribute
    // (0x5A here) comes back from GetServerFlag.
    const Case cases[] = {
        {"accept", HelloAnswer::Accept(0x5A), 1, 0},
        {"refuse", HelloAnswer::Refuse(7), 0, 7},
        {"refuse with a high code", HelloAnswer::Refuse(200), 0, -56},
        {"no answer", HelloAnswer::Silent(), 0, 10},
        {"partial answer", HelloAnswer::Partial(100), 0, 17},
        {"blank redirect name", BlankRedirect(), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server and manager per case, so ids start again at 1 and no script carries over.
        TestServer server;
        server.Add(ConnectionScript(c.answer));
        // A server that hangs up on the hello is asked whether it speaks TLS: this one does not.
        if (c.answer.kind == HelloAnswer::Kind::Silent) server.Add(ConnectionScript(c.answer));
        tCliConnManager m;
        const Attempt a = Connect(m, server.Port());
        EXPECT_EQ(a.id, c.id);
        EXPECT_EQ(a.error, c.error);
        if (c.id != 0) {
            EXPECT_EQ(m.GetServerFlag(), c.answer.attribute);
            EXPECT_NE(m.FindClient(a.id), nullptr);
            EXPECT_EQ(m.GetPort(), server.Port()) << "a blank name is no redirect";
        }
        // An empty verdict means the server saw exactly what its scripts expected, and nothing
        // more.
        EXPECT_EQ(server.Verdict(), "");
    }
}

// The finish step's clean-up connection: a server that hangs up on its hello is not asked
// whether it speaks TLS, a second connection and a handshake that only word a failure nobody
// reads (they held a disconnect during a launch past its two seconds on a busy machine).
TEST(CliConnManagerTest, WithoutTheProbeAHungUpHelloCostsOneConnection) {
    // Only one script is added: a second connection would find no script and show up in the
    // verdict.
    TestServer server;
    server.Add(ConnectionScript(HelloAnswer::Silent()));
    tCliConnManager m;
    WaitBounds bounds;
    bounds.probeTls = false;
    m.SetBounds(bounds);
    const Attempt a = Connect(m, server.Port());
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(a.error, 10);
    EXPECT_EQ(server.Verdict(), "") << "a second connection came";
    EXPECT_EQ(server.Connections().size(), 1u);
}

TEST(CliConnManagerTest, TheHelloCarriesWhoAndWhere) {
    TestServer server;
    server.Add(ConnectionScript());
    tCliConnManager m;
    ASSERT_EQ(Connect(m, server.Port()).id, 1);
    EXPECT_EQ(server.Verdict(), "");
    const std::string hello = server.Connections()[0].hello;
    // The hello is 134 bytes: the 15-byte magic with its terminator, then the flags, the user and
    // machine names cut to 32 characters, the build, two zero bytes at 130 and 131, the OS version
    // at 132, and the first-attempt mark.
    ASSERT_EQ(hello.size(), 134u);
    const testserver::Hello h = testserver::ParseHello(hello);
    EXPECT_EQ(hello.substr(0, 15), std::string("--MERIDOSTIX--\0", 15));
    EXPECT_EQ(h.flags, 3);
    EXPECT_EQ(h.user, platform::LoginUserName().substr(0, 32));
    EXPECT_EQ(h.machine, platform::MachineName().substr(0, 32));
    EXPECT_EQ(h.build, kBuild);
    EXPECT_EQ(hello[130], 0);
    EXPECT_EQ(hello[131], 0);
    EXPECT_EQ(static_cast<uint8_t>(hello[132]), GetOSVersion());
    EXPECT_EQ(h.first, 1);
}

TEST(CliConnManagerTest, ARedirectIsFollowedAndMarkedInTheNextHello) {
    TestServer target;
    target.Add(ConnectionScript());
    TestServer first;
    // The spaces around the redirect name are trimmed: GetServerName reports the bare address
    // afterwards.
    first.Add(ConnectionScript(HelloAnswer::Redirect(" 127.0.0.1 ", target.Port())));
    tCliConnManager m;
    const Attempt a = Connect(m, first.Port());
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(first.Verdict(), "");
    EXPECT_EQ(target.Verdict(), "");
    EXPECT_STREQ(m.GetServerName().c_str(), "127.0.0.1");
    EXPECT_EQ(m.GetPort(), target.Port());
    // After following a redirect, the client sends the one byte 1 on the old connection. The hello
    // to the new server then carries first = 0.
    EXPECT_EQ(first.Connections()[0].afterAnswer, "\1");
    EXPECT_EQ(testserver::ParseHello(target.Connections()[0].hello).first, 0);
}

TEST(CliConnManagerTest, AServerThatKeepsRedirectingFailsWithCode10) {
    TestServer server;
    // MAX_MOVES + 1 scripts, each sending the client back to this same server, so the last answer
    // exceeds the limit and ends the connect with error 10.
    for (int i = 0; i <= tCliConnManager::MAX_MOVES; ++i) {
        server.Add(ConnectionScript(HelloAnswer::Redirect("127.0.0.1", server.Port())));
    }
    tCliConnManager m;
    const Attempt a = Connect(m, server.Port());
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(a.error, 10);
    // Every redirect but the last was followed; the last answer is not acknowledged.
    const std::string verdict = server.Verdict(5000);
    EXPECT_EQ(server.Connections().size(), size_t(tCliConnManager::MAX_MOVES) + 1);
    EXPECT_NE(verdict.find("connection 9, handshake: the client did not send the one byte 1"),
              std::string::npos)
        << verdict;
}

// A test server that also listens with TLS, its certificate signed by the test's own CA.
class TlsServer {
public:
    // Members are built in declaration order: dir_, then pki_ with its files in dir_'s path, then
    // server_ from pki_'s certificate and key. Reordering the fields would hand the server files
    // that do not exist yet.
    TlsServer() : pki_(dir_.Path()), server_(Options(pki_)) {}
    TestServer& Server() { return server_; }
    const testsupport::TestPki& Pki() const { return pki_; }

private:
    static TestServer::Options Options(const testsupport::TestPki& pki) {
        TestServer::Options o;
        o.certFile = pki.serverCert;
        o.keyFile = pki.serverKey;
        return o;
    }
    testsupport::TempDir dir_;
    testsupport::TestPki pki_;
    TestServer server_;
};

TEST(CliConnManagerTest, TlsFromTheStartOrOnTheServersWord) {
    TlsServer tls;
    TestServer& server = tls.Server();
    // Trusts the CA that signed the test server's certificate, so the TLS handshake can verify it.
    testsupport::TlsTrust trust(tls.Pki().caCert);
    tCliConnManager m;

    server.Add(ConnectionScript().Expect(code::DbgEval).Send(testserver::Answer(1, "tls")));
    // TLS from the start, on the TLS port. The Send returns 3 for the answered DbgEval, the same
    // as a plain send does in SendWaitsForTheAnswerAndFailsAfterDisconnect.
    Attempt a = Connect(m, server.TlsPort(), 3 | tCliConnManager::TLS_FLAG);
    ASSERT_EQ(a.id, 1);
    EXPECT_EQ(m.Send(a.id, 1, code::DbgEval, nullptr, 0, false), 3);
    EXPECT_TRUE(m.Disconnect(a.id));

    // Switched: the name beside the switch is not used, only the port; the hello over TLS still
    // counts as a first attempt.
    HelloAnswer to = HelloAnswer::SwitchTls();
    to.name = "elsewhere.invalid";
    server.Add(ConnectionScript(to));
    server.Add(ConnectionScript());
    // On the same manager the next id is 2. The plain connection is switched to the TLS port on
    // the original host, so logs[0] is the first part's TLS connection, logs[1] the switched plain
    // one with its acknowledging byte, and logs[2] the TLS hello.
    a = Connect(m, server.Port());
    EXPECT_EQ(a.id, 2);
    EXPECT_EQ(a.error, 0);
    EXPECT_STREQ(m.GetServerName().c_str(), "127.0.0.1");
    EXPECT_EQ(m.GetPort(), server.TlsPort());
    EXPECT_EQ(server.Verdict(), "");
    const auto logs = server.Connections();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_TRUE(logs[0].tls);
    EXPECT_FALSE(logs[1].tls);
    EXPECT_EQ(logs[1].afterAnswer, "\1");
    EXPECT_TRUE(logs[2].tls);
    EXPECT_EQ(testserver::ParseHello(logs[2].hello).first, 1);
}

TEST(CliConnManagerTest, AnUntrustedServerCertificateFailsTheConnect) {
    TlsServer tls;
    // Only the other CA is trusted, so the server's certificate fails verification; the connect
    // fails with no handshake code, and error stays 0.
    testsupport::TlsTrust trust(tls.Pki().otherCaCert);
    tls.Server().Add(ConnectionScript());
    tCliConnManager m;
    const Attempt a = Connect(m, tls.Server().TlsPort(), 3 | tCliConnManager::TLS_FLAG);
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(a.error, 0);
}

TEST(CliConnManagerTest, AClosedPortFailsWithoutACode) {
    uint16_t port = 0;
    {
        // The server is destroyed at the end of the block, leaving a port where nothing listens.
        TestServer gone;
        port = gone.Port();
    }
    tCliConnManager m;
    const Attempt a = Connect(m, port);
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(a.error, 0);
}

// --- waits with an end, and failures in words

using Clock = std::chrono::steady_clock;

// A peer that reads what comes and answers nothing, until the client goes.
void ReadUntilClosed(int fd) {
    // recv returns 0 when the client closes and a negative value on error; either ends the loop.
    char buffer[1024];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

struct Failed {
    Attempt attempt;
    std::string sentence;
    Clock::duration took;
};

// The bounds are set before the connect. took covers only the Connect call, and the sentence is
// read from LastFailure right after it.
Failed ConnectBounded(tCliConnManager& m, const char* host, uint16_t port, int flags,
                      WaitBounds bounds) {
    m.SetBounds(bounds);
    Failed f;
    const auto start = Clock::now();
    f.attempt.id =
        m.Connect(flags, host, port, nullptr, &f.attempt.error, nullptr, nullptr, kBuild);
    f.took = Clock::now() - start;
    f.sentence = m.LastFailure().sentence;
    return f;
}

std::string Where(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Each kind of peer a user meets by mistake fails the connect within its bound, saying what the
// peer did; an answer that shows another protocol ends the wait at once.
TEST(CliConnManagerTest, PeersThatAreNoValdaneServerFailInWordsWithinTheBound) {
    // English, so the refusal case's catalogue text is stable.
    testsupport::ScopedEnv language("LANGUAGE", std::string("en"));
    TlsServer tls;
    testsupport::TlsTrust trust(tls.Pki().caCert);
    TestServer refusing;
    const int tlsFlags = 3 | tCliConnManager::TLS_FLAG;
    struct Case {
        const char* name;
        std::function<uint16_t(testsupport::TcpPeer&)> peer; // the port to connect to
        const char* host;
        int flags;
        int8_t error;
        std::function<std::string(uint16_t)> sentence;
        std::chrono::milliseconds within;
    };
    // Both bounds are 1 s. A silent peer must wait out a bound, so it is allowed 3000 ms. A peer
    // whose answer shows another protocol, or an immediate refusal, must finish under 900 ms,
    // before any bound could run out. Errors follow HandshakeOutcomes: a silent hello gives 10 and
    // a foreign answer 17.
    const Case cases[] = {
        {"a listener that never answers", [](testsupport::TcpPeer& p) { return p.Port(); },
         "127.0.0.1", 3, 10,
         [](uint16_t port) {
             return Where(port) +
                    " accepted the connection but sent nothing in 1 s: is this a Valdane server?";
         },
         std::chrono::milliseconds(3000)},
        {"a web server that stays open",
         [](testsupport::TcpPeer& p) {
             p.Serve([](int fd) {
                 testsupport::TcpPeer::SendAll(fd, "HTTP/1.1 400 Bad Request\r\n");
                 ReadUntilClosed(fd);
             });
             return p.Port();
         },
         "127.0.0.1", 3, 17,
         [](uint16_t port) {
             return Where(port) + " answered with something that is not the Valdane protocol "
                                  "(it looks like HTTP)";
         },
         std::chrono::milliseconds(900)},
        {"a closed port", [](testsupport::TcpPeer&) { return testsupport::ClosedLoopbackPort(); },
         "127.0.0.1", 3, 0, [](uint16_t port) { return Where(port) + ": connection refused"; },
         std::chrono::milliseconds(900)},
        {"a host that cannot be resolved", [](testsupport::TcpPeer& p) { return p.Port(); },
         "nosuch.invalid", 3, 0,
         [](uint16_t port) {
             // Left open after "(" because the reason comes from the system's resolver; only the
             // prefix is compared.
             return "nosuch.invalid:" + std::to_string(port) + ": host not found (";
         },
         std::chrono::milliseconds(3000)},
        {"a TLS server for a plain token",
         [&](testsupport::TcpPeer&) {
             // The plain hello, closed without a word, then the TLS handshake that tells why.
             tls.Server().Add(ConnectionScript());
             // The hello on the TLS port is closed without a word, which leads to the second
             // script: the handshake that shows the server expects TLS.
             tls.Server().Add(ConnectionScript().ExpectClosed());
             return tls.Server().TlsPort();
         },
         "127.0.0.1", 3, 10,
         [](uint16_t port) {
             return Where(port) + ": the server expects TLS; the token says plain";
         },
         std::chrono::milliseconds(900)},
        {"a plain server for a TLS token",
         [](testsupport::TcpPeer& p) {
             p.Serve([](int fd) {
                 testsupport::TcpPeer::ReadExactly(fd, tCliConnManager::HELLO_SIZE);
                 // A full-size all-zero answer to a TLS token is the shown way the client learns
                 // that the server is plain.
                 testsupport::TcpPeer::SendAll(fd, std::string(tCliConnManager::ANSWER_SIZE, '\0'));
                 ReadUntilClosed(fd);
             });
             return p.Port();
         },
         "127.0.0.1", tlsFlags, 0,
         [](uint16_t port) {
             return Where(port) + ": the server expects a plain connection; the token says TLS";
         },
         std::chrono::milliseconds(900)},
        {"a TLS token for a listener that never answers",
         [](testsupport::TcpPeer& p) { return p.Port(); }, "127.0.0.1", tlsFlags, 0,
         [](uint16_t port) {
             return Where(port) +
                    " accepted the connection but sent nothing in 1 s: is this a Valdane server? "
                    "The token asks for TLS, and a plain server does not answer a TLS handshake: "
                    "if the server is plain, make the token without --tls.";
         },
         std::chrono::milliseconds(3000)},
        {"a server that refuses the debugger",
         [&](testsupport::TcpPeer&) {
             // refusing lives outside the loop, so its port stays valid while this case connects.
             refusing.Add(ConnectionScript(HelloAnswer::Refuse(7)));
             return refusing.Port();
         },
         "127.0.0.1", 3, 7,
         [](uint16_t port) {
             return Where(port) +
                    " refused the debugger: Communication error: Unsupported operating system";
         },
         std::chrono::milliseconds(900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for every case, even for cases that connect elsewhere and ignore it.
        testsupport::TcpPeer peer;
        const uint16_t port = c.peer(peer);
        tCliConnManager m;
        WaitBounds bounds;
        bounds.connectSeconds = 1;
        bounds.answerSeconds = 1;
        const Failed f = ConnectBounded(m, c.host, port, c.flags, bounds);
        EXPECT_EQ(f.attempt.id, 0);
        EXPECT_EQ(f.attempt.error, c.error);
        const std::string expected = c.sentence(port);
        // Compared as a prefix, so text after the expected sentence, such as the resolver's
        // reason, does not matter.
        EXPECT_EQ(f.sentence.substr(0, expected.size()), expected) << f.sentence;
        EXPECT_LT(f.took, c.within);
    }
}

// The one connection that a listener with a backlog of 0 lets in, so that the next one waits
// unanswered; its descriptor, or -1.
int FillBacklog(uint16_t port) {
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed and -1 is returned, which the caller's ASSERT catches.
    if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return filler;
    ::close(filler);
    return -1;
}

// A full backlog: the server's kernel takes no more connections, and the connect is not answered.
TEST(CliConnManagerTest, AConnectNobodyAnswersTimesOutAtTheBound) {
    // The argument is the backlog: 0 lets the filler in and leaves the client's connect
    // unanswered.
    testsupport::TcpPeer peer(0);
    const int filler = FillBacklog(peer.Port());
    ASSERT_GE(filler, 0);
    tCliConnManager m;
    WaitBounds bounds;
    bounds.connectSeconds = 1;
    const Failed f = ConnectBounded(m, "127.0.0.1", peer.Port(), 3, bounds);
    ::close(filler);
    EXPECT_EQ(f.attempt.id, 0);
    EXPECT_EQ(f.sentence, Where(peer.Port()) + ": connection timed out after 1 s");
    // At least 900 ms and under 3000 ms: the 1 s bound is neither cut short nor much overrun.
    EXPECT_GE(f.took, std::chrono::milliseconds(900));
    EXPECT_LT(f.took, std::chrono::milliseconds(3000));
}

// Shared between the test and SlowResolver. It is atomic because it is set by the test and read
// wherever the manager calls the resolver.
std::atomic<int> g_resolverMs{0};

// Ignores the name, sleeps for the set time, then always answers loopback with status 0.
int SlowResolver(const char*, in_addr* address) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_resolverMs.load()));
    address->s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}

TEST(CliConnManagerTest, ANameServerThatDoesNotAnswerIsGivenUpAtTheBound) {
    g_resolverMs = 3000;
    tCliConnManager m;
    m.SetResolver(SlowResolver);
    WaitBounds bounds;
    bounds.connectSeconds = 1;
    const Failed f = ConnectBounded(m, "slow.example", 4711, 3, bounds);
    EXPECT_EQ(f.attempt.id, 0);
    EXPECT_EQ(f.sentence, "slow.example:4711: host not found: the name's resolution took more "
                          "than 1 s");
    // The resolver sleeps 3000 ms, so finishing under 2500 ms shows the connect stops waiting at
    // its 1 s bound rather than when the resolver returns.
    EXPECT_LT(f.took, std::chrono::milliseconds(2500));
}

// Interrupt ends a connect at once in each of its waits, however long the bounds.
TEST(CliConnManagerTest, InterruptEndsEachWaitOfAConnectAtOnce) {
    TlsServer tls;
    testsupport::TlsTrust trust(tls.Pki().caCert);
    struct Case {
        const char* name;
        bool slowLookup;
        bool fullBacklog;
        int flags;
    };
    // Each case stops the connect in a different wait. The slow lookup uses a 5000 ms resolver,
    // the full backlog leaves the TCP connect unanswered, and the other two use a peer that never
    // serves, so the TLS handshake or the hello's answer waits.
    const Case cases[] = {
        {"the name's resolution", true, false, 3},
        {"the TCP connection", false, true, 3},
        {"the TLS handshake", false, false, 3 | tCliConnManager::TLS_FLAG},
        {"the answer to the hello", false, false, 3},
    };
    g_resolverMs = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TcpPeer peer(c.fullBacklog ? 0 : 8);
        const int filler = c.fullBacklog ? FillBacklog(peer.Port()) : -1;
        // The filler must exist exactly when the case needs a full backlog, or the case would test
        // a different wait.
        ASSERT_EQ(filler >= 0, c.fullBacklog);
        tCliConnManager m;
        if (c.slowLookup) m.SetResolver(SlowResolver);
        // The cutter holds m by reference, so it is joined before m goes out of scope.
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m.Interrupt();
        });
        WaitBounds bounds;
        bounds.connectSeconds = 30;
        bounds.answerSeconds = 30;
        const Failed f = ConnectBounded(m, c.slowLookup ? "slow.example" : "127.0.0.1", peer.Port(),
                                        c.flags, bounds);
        cutter.join();
        if (filler >= 0) ::close(filler);
        EXPECT_EQ(f.attempt.id, 0);
        EXPECT_NE(f.sentence.find("the connection was given up"), std::string::npos) << f.sentence;
        // The 30 s bounds make 1500 ms possible only if Interrupt, sent at 200 ms, ended the wait.
        EXPECT_LT(f.took, std::chrono::milliseconds(1500));
    }
}

TEST(CliConnManagerTest, AConnectionMadeLeavesNoFailure) {
    TestServer server;
    server.Add(ConnectionScript());
    tCliConnManager m;
    // A connect to a closed port first, so a failure sentence is present before the successful
    // connect.
    const Failed f = ConnectBounded(m, "127.0.0.1", testsupport::ClosedLoopbackPort(), 3, {});
    ASSERT_FALSE(f.sentence.empty());
    EXPECT_EQ(Connect(m, server.Port()).id, 1);
    // A connection that is made clears the previous failure.
    EXPECT_TRUE(m.LastFailure().Empty());
    EXPECT_EQ(server.Verdict(), "");
}

TEST(CliConnManagerTest, AnswerPortReadsASignedDecimalPrefix) {
    // Leading spaces and a sign are allowed, and digits are read up to the first other character.
    // The result is cut to 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. No digits gives 0.
    const std::pair<const char*, uint16_t> cases[] = {
        {"+8080x", 8080}, {"", 0}, {"  42", 42}, {"abc", 0}, {"70000", 4464}, {"-1", 65535},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(AnswerPort(text), port) << text;
}

TEST(CliConnManagerTest, NamesAreCutToTheSizeWithoutATerminator) {
    const std::string user = platform::LoginUserName();
    ASSERT_GE(user.size(), 2u);
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    int size = 2;
    GetLoginUserName(buffer, &size);
    // A size of 2 writes two characters and no terminator, so the third byte keeps its '#', and
    // size stays 2.
    EXPECT_EQ(std::string(buffer, 3), user.substr(0, 2) + "#");
    EXPECT_EQ(size, 2);

    std::memset(buffer, '#', sizeof buffer);
    size = 0;
    GetLoginUserName(buffer, &size);
    // A size of 0 writes nothing at all.
    EXPECT_EQ(buffer[0], '#');

    const std::string machine = platform::MachineName();
    char wide[300];
    std::memset(wide, '#', sizeof wide);
    size = 300;
    GetMachineName(wide, &size);
    EXPECT_EQ(std::string(wide), machine);
    // With room to spare, the name is terminated and every byte after it, up to the last, is zero.
    EXPECT_EQ(wide[299], 0) << "the rest is zero-padded";
}

TEST(CliConnManagerTest, SendWaitsForTheAnswerAndFailsAfterDisconnect) {
    TestServer server;
    server.Add(
        ConnectionScript().ExpectBody(code::DbgEval, 4, "x").Send(testserver::Answer(4, "ok!")));
    tCliConnManager m;
    const uint16_t id = Connect(m, server.Port()).id;
    ASSERT_EQ(id, 1);
    // CheckSocket gives 0 on a live connection and -1 once it is gone.
    EXPECT_EQ(m.CheckSocket(id), 0);
    EXPECT_EQ(m.Send(id, 4, code::DbgEval, "x", 1, false), 3);
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_TRUE(m.Disconnect(id));
    // A second Disconnect of the same id reports false.
    EXPECT_FALSE(m.Disconnect(id));
    EXPECT_EQ(m.Send(id, 4, code::DbgEval, "x", 1, false), -1);
    EXPECT_EQ(m.CheckSocket(id), -1);
}

TEST(CliConnManagerTest, TheDisconnectMessageDoesNotWaitForABusyLayer) {
    TestServer server;
    std::atomic<bool> release{false};
    // The script holds its answer to DbgStack until release is set, keeping the receiver thread
    // inside Send.
    server.Add(ConnectionScript()
                   .Expect(code::DbgStack)
                   .Do([&] {
                       while (!release)
                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   })
                   .Send(testserver::Answer(1)));
    tCliConnManager m;
    const uint16_t id = Connect(m, server.Port()).id;
    // The first status read probes the socket, which only the thread using it may do.
    ASSERT_EQ(m.FindClient(id)->GetStatus(), tMsgManager::STATUS_IDLE);
    std::thread receiver([&] { EXPECT_EQ(m.Send(id, 1, code::DbgStack, nullptr, 0, false), 0); });
    // Polls until the receiver is actually waiting, so the next send meets a busy layer.
    while (m.FindClient(id)->GetStatus() != tMsgManager::STATUS_RECEIVING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = std::chrono::steady_clock::now();
    // The 0xC146 send must fail with -1 within 100 ms instead of waiting for the receiver. Only
    // then is the server released, so the receiver's Send can return 0.
    EXPECT_EQ(m.Send(id, 1, 0xC146, nullptr, 0, false), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    release = true;
    receiver.join();
    EXPECT_EQ(server.Verdict(), "");
}

// A send that waits for another thread's receive goes on as soon as that receive ends (here
// failed: the server closed), however long its polling step.
TEST(CliConnManagerTest, ASendWaitingForABusyLayerGoesOnWhenTheLayerIsFree) {
    // Makes the send's polling step long, so finishing quickly shows the wait ends when the layer
    // frees, not on a poll.
    testsupport::LongWaitSteps longSteps;
    TestServer server;
    std::atomic<bool> close{false};
    server.Add(ConnectionScript()
                   .Expect(code::DbgStack)
                   .Do([&] {
                       while (!close)
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   })
                   .Close());
    tCliConnManager m;
    const uint16_t id = Connect(m, server.Port()).id;
    ASSERT_EQ(m.FindClient(id)->GetStatus(), tMsgManager::STATUS_IDLE);
    std::thread receiver([&] {
        // The closed connection raises a tConnnErrorException thrown by pointer, so the handler
        // must delete it.
        try {
            m.Send(id, 1, code::DbgStack, nullptr, 0, false);
            ADD_FAILURE() << "the closed connection raises";
        } catch (tConnnErrorException* e) {
            delete e;
        }
    });
    while (m.FindClient(id)->GetStatus() != tMsgManager::STATUS_RECEIVING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto second =
        std::async(std::launch::async, [&] { return m.Send(id, 4, code::DbgEval, "x", 1, false); });
    // Gives the second send time to start waiting on the busy layer before the server closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the send is waiting now
    close = true;
    EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The layer it waited for failed, so the waiting send fails too, with -1.
    EXPECT_EQ(second.get(), -1) << "the layer it waited for has failed";
    receiver.join();
    EXPECT_EQ(server.Verdict(), "");
}

TEST(CliConnManagerTest, ConnectFromIniTriesTheNumberedServersInTurn) {
    TestServer server;
    server.Add(ConnectionScript());
    uint16_t closed = 0;
    {
        TestServer gone;
        closed = gone.Port();
    }
    testsupport::TempDir dir;
    const std::string path = dir.File("servers.ini");
    // The unnumbered entry points to the closed port and the numbered one to the live server. A
    // result of 1 shows the closed port failed and the numbered server was tried next.
    testsupport::WriteFile(path, "[conn]\nserver=127.0.0.1\nport=" + std::to_string(closed) +
                                     "\nserver1=127.0.0.1\nport1=" + std::to_string(server.Port()) +
                                     "\n");
    tIniFile ini(path.c_str(), "conn");
    tCliConnManager m;
    int8_t error = -99;
    EXPECT_EQ(m.ConnectFromIni(3, &ini, nullptr, &error), 1);
    EXPECT_EQ(server.Verdict(), "");

    // A port without any server name, so no attempt is made and the live server sees no second
    // connection.
    testsupport::WriteFile(path, "[conn]\nport=" + std::to_string(server.Port()) + "\n");
    tIniFile empty(path.c_str(), "conn");
    EXPECT_EQ(m.ConnectFromIni(3, &empty, nullptr, &error), 0);
    EXPECT_EQ(server.Connections().size(), 1u) << "no attempt without a server name";
}

} // namespace
