// The test server checked with a bare client that speaks the protocol by hand.
#include "support/raw_client.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_server.h"
#include "support/wire_body.h"

#include <atomic>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace testserver {
namespace {

// Shared by every test; AnswersTheHelloAsScripted reads the user, machine and build back from the
// server's log.
const std::string kHello = MakeHello("alice", "desk-7", "20170117104539", 1);

// Connects and exchanges the handshake; the answer's bytes, as many as came.
std::string Handshake(RawClient& c) {
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(c.Send(kHello));
    // Read returns fewer than kAnswerSize bytes when the server closes early, which the partial
    // and silent cases count on.
    return c.Read(kAnswerSize);
}

TEST(TestServerTest, AnswersTheHelloAsScripted) {
    struct Case {
        const char* name;
        HelloAnswer answer;
        size_t bytes; // of the answer before the close
        int refusal;
        std::string name18;
        std::string port273;
        int tls;
    };
    // refusal and tls are -1 where no full answer arrives, so they are never compared; name18 and
    // port273 are the zero-terminated texts at those offsets of the answer.
    const Case cases[] = {
        {"accept", HelloAnswer::Accept(9), kAnswerSize, 0, "", "", 0},
        {"refuse", HelloAnswer::Refuse(7), kAnswerSize, 7, "", "", 0},
        {"redirect", HelloAnswer::Redirect("far.example", 6000), kAnswerSize, 0, "far.example",
         "6000", 0},
        {"tls", HelloAnswer::SwitchTls(443), kAnswerSize, 0, "", "443", 1},
        {"partial", HelloAnswer::Partial(100), 100, -1, "", "", -1},
        {"silent", HelloAnswer::Silent(), 0, -1, "", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Add(ConnectionScript(c.answer).ExpectClosed());
        RawClient client(server.Port());
        const std::string a = Handshake(client);
        ASSERT_EQ(a.size(), c.bytes);
        if (c.bytes == kAnswerSize) {
            // Byte 16 holds the answer's attribute, 9 for Accept(9) and the default for the
            // others.
            EXPECT_EQ(a[16], c.answer.attribute);
            EXPECT_EQ(a[17], c.refusal);
            // c_str() + 18 stops at the first zero byte, so only the text of the field is
            // compared.
            EXPECT_EQ(std::string(a.c_str() + 18), c.name18);
            EXPECT_EQ(std::string(a.c_str() + 273), c.port273);
            EXPECT_EQ(a[538], c.tls);
        }
        const bool moves = c.answer.kind == HelloAnswer::Kind::Redirect ||
                           c.answer.kind == HelloAnswer::Kind::SwitchTls;
        // After a redirect or a TLS switch the server waits for the single byte 1 before hanging
        // up; AMovedClientMustSendTheByteOne shows what another byte gives.
        if (moves) client.Send(std::string(1, '\1'));
        if (c.answer.kind != HelloAnswer::Kind::Accept) {
            // Each script here ends in ExpectClosed; only the accepted client has to close it
            // itself, the others are closed by the server.
            EXPECT_TRUE(client.WaitClosed()) << "the server hangs up after this answer";
        } else {
            client.Close();
        }
        EXPECT_EQ(server.Verdict(), "");
        const auto logs = server.Connections();
        ASSERT_EQ(logs.size(), 1u);
        const Hello h = ParseHello(logs[0].hello);
        EXPECT_EQ(h.user, "alice");
        EXPECT_EQ(h.machine, "desk-7");
        EXPECT_EQ(h.build, "20170117104539");
        // afterAnswer keeps the bytes the client sent after the answer, here only the confirming
        // byte of a moved client.
        EXPECT_EQ(logs[0].afterAnswer, moves ? "\1" : "");
    }
}

TEST(TestServerTest, AMovedClientMustSendTheByteOne) {
    TestServer server;
    server.Add(ConnectionScript(HelloAnswer::Redirect("x", 1)));
    RawClient client(server.Port());
    Handshake(client);
    client.Send(std::string(1, '\2'));
    EXPECT_NE(server.Verdict().find("one byte 1"), std::string::npos);
}

TEST(TestServerTest, PlaysRecordsBothWaysAndKeepsThePackets) {
    TestServer server;
    std::atomic<bool> reached{false};
    // Steps run in order: DbgStarted on channel 1, an exactly empty DbgStack body on channel 3,
    // then Do, which runs before the Send so reached is set before the client can read the packet;
    // the Return check reads the body's first value as a bool, "true" naming it in the verdict.
    server.Add(
        ConnectionScript()
            .Expect(code::DbgStarted, 1)
            .ExpectBody(code::DbgStack, 3, "")
            .Do([&] { reached = true; })
            .Send({DbgSetInfo(1, 77), DbgIdle(1)}, Framing::Compressed)
            .Expect(
                code::Return, 1, [](const Record& r) { return BodyReader(r.body).Bool(); }, "true")
            .Send(Quit(1))
            .ExpectClosed());
    RawClient client(server.Port());
    Handshake(client);
    // Two packets in one write: the server must split them by their length words, and the
    // acknowledgement on channel 2 passes because step 2 expects DbgStack.
    client.Send(EncodePacket({{1, code::DbgStarted, "\1\0"}}, Framing::Plain) +
                EncodePacket({{2, code::Ack, ""}, {3, code::DbgStack, ""}}, Framing::Compressed));
    Packet p;
    ASSERT_TRUE(client.ReadPacket(&p));
    EXPECT_TRUE(reached);
    EXPECT_TRUE(p.compressed);
    ASSERT_EQ(p.records.size(), 2u);
    EXPECT_EQ(p.records[0], DbgSetInfo(1, 77));
    EXPECT_EQ(p.records[1].code, code::DbgIdle);
    client.Send(EncodePacket({Answer(1, "\1")}));
    ASSERT_TRUE(client.ReadPacket(&p));
    EXPECT_EQ(p.records, std::vector<Record>{Quit(1)});
    client.Close();
    EXPECT_EQ(server.Verdict(), "");

    const auto logs = server.Connections();
    // Three packets: the plain DbgStarted, the compressed pair with the acknowledgement, and the
    // Return answer.
    ASSERT_EQ(logs[0].packets.size(), 3u);
    EXPECT_FALSE(logs[0].packets[0].compressed);
    EXPECT_TRUE(logs[0].packets[1].compressed);
    EXPECT_EQ(logs[0].packets[1].records.size(), 2u) << "the acknowledgement is kept in the log";
    EXPECT_TRUE(logs[0].clientClosed);
}

// Each script fails on what the client does; the verdict names the step and what came.
TEST(TestServerTest, ReportsWhatDidNotGoAsScripted) {
    struct Case {
        const char* name;
        ConnectionScript script;
        std::string clientSends;
        bool clientCloses;
        const char* verdictHas;
    };
    const std::string stack = EncodePacket({{1, code::DbgStack, ""}});
    // The name, the client's bytes, whether it then closes, and a piece of text the verdict must
    // contain.
    Case cases[] = {
        {"wrong code", ConnectionScript().Expect(code::DbgEval), stack, false,
         "got DBGSTACK 0x8152"},
        {"wrong channel", ConnectionScript().Expect(code::DbgStack, 2), stack, false,
         "on channel 1"},
        {"wrong body", ConnectionScript().ExpectBody(code::DbgStack, 1, "x"), stack, false,
         "step 1 (expect DBGSTACK 0x8152 on channel 1, a body of exactly"},
        {"client closed", ConnectionScript().Expect(code::DbgStack), "", true, "the client closed"},
        {"ack when quiet", ConnectionScript().ExpectQuiet(2000), EncodePacket({{1, code::Ack, ""}}),
         false, "got ACKL"},
        {"record before close", ConnectionScript().ExpectClosed(), stack, true, "got DBGSTACK"},
        {"huge length word", ConnectionScript().Expect(code::DbgStack),
         BodyWriter().U32(0x7FFFFFFF).Bytes(), false, "beyond any real packet"},
        {"record past its pack", ConnectionScript().Expect(code::DbgStack),
         BodyWriter().U32(14).U16(0xAB21).U32(14).U32(50).U32(0).Bytes(), false,
         "does not fit the pack"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Add(std::move(c.script));
        RawClient client(server.Port());
        Handshake(client);
        if (!c.clientSends.empty()) client.Send(c.clientSends);
        if (c.clientCloses) client.Close();
        const std::string verdict = server.Verdict();
        EXPECT_NE(verdict.find(c.verdictHas), std::string::npos) << verdict;
    }
}

TEST(TestServerTest, AcknowledgementsPassUnlessExpected) {
    TestServer server;
    // The first acknowledgement passes while step 1 waits for DbgStack; the one on channel 4 meets
    // step 2.
    server.Add(ConnectionScript().Expect(code::DbgStack).Expect(code::Ack, 4));
    RawClient client(server.Port());
    Handshake(client);
    client.Send(EncodePacket({{1, code::Ack, ""}, {1, code::DbgStack, ""}, {4, code::Ack, ""}}));
    EXPECT_EQ(server.Verdict(), "");
}

TEST(TestServerTest, VerdictNamesAConnectionThatNeverCameAndAStuckStep) {
    TestServer::Options o;
    // The step timeout is far longer than the 300 given to Verdict, so the verdict is taken while
    // the first connection is still stuck at its step.
    o.stepTimeoutMs = 60000;
    TestServer server(o);
    server.Add(ConnectionScript().Expect(code::DbgStack));
    server.Add(ConnectionScript());
    RawClient client(server.Port());
    Handshake(client);
    const std::string verdict = server.Verdict(300);
    // Neither connection finished: the first waits for DbgStack, the second never connected.
    EXPECT_NE(verdict.find("timed out with 0 of 2"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("connection 1 at step 1 (expect DBGSTACK"), std::string::npos);
    EXPECT_NE(verdict.find("1 never got a connection"), std::string::npos);
}

TEST(TestServerTest, ServesTlsWithACertificateMadeForTheTest) {
    testsupport::TempDir dir;
    const testsupport::TestPki pki(dir.Path());
    TestServer::Options o;
    o.certFile = pki.serverCert;
    o.keyFile = pki.serverKey;
    TestServer server(o);
    // The certificate and key in the options make the server also listen for TLS.
    ASSERT_NE(server.TlsPort(), 0);
    // The first connection, plain, is sent to the TLS port; the second arrives there.
    server.Add(ConnectionScript(HelloAnswer::SwitchTls()));
    server.Add(ConnectionScript().Expect(code::DbgStack).Send(Answer(1, "ok")));

    RawClient plain(server.Port());
    const std::string a = Handshake(plain);
    ASSERT_EQ(a.size(), kAnswerSize);
    // Byte 538 set to 1 asks for the switch, and the port field carries the TLS port because
    // SwitchTls() was given none.
    EXPECT_EQ(a[538], 1);
    EXPECT_EQ(std::string(a.c_str() + 273), std::to_string(server.TlsPort()));
    // The confirming byte 1 lets the first script end.
    plain.Send(std::string(1, '\1'));

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // With SSL_VERIFY_PEER the handshake fails unless the server's certificate chains to the CA
    // loaded below.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, pki.caCert.c_str(), nullptr), 1);
    {
        // Scoped so the TLS client is destroyed before its context is freed.
        RawClient secure(server.TlsPort(), ctx);
        ASSERT_TRUE(secure.Connected()) << "the certificate verifies against the test's CA";
        EXPECT_EQ(Handshake(secure).size(), kAnswerSize);
        secure.Send(EncodePacket({{1, code::DbgStack, ""}}));
        Packet p;
        ASSERT_TRUE(secure.ReadPacket(&p));
        EXPECT_EQ(p.records, std::vector<Record>{Answer(1, "ok")});
        // The second script has no ExpectClosed, so it is over once its Send is done, while this
        // client is still open.
        EXPECT_EQ(server.Verdict(), "");
    }
    SSL_CTX_free(ctx);
    const auto logs = server.Connections();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_FALSE(logs[0].tls);
    EXPECT_TRUE(logs[1].tls);
}

TEST(TestServerTest, StopEndsConnectionsThatWaitForTheClient) {
    TestServer::Options o;
    o.stepTimeoutMs = 60000;
    TestServer server(o);
    server.Add(ConnectionScript().Expect(code::DbgStack));
    RawClient client(server.Port());
    Handshake(client);
    server.Stop(); // returns only once the connection's thread has ended
    EXPECT_TRUE(client.WaitClosed());
    // Stop ends the step that waited for DbgStack, and the verdict records it as the client
    // closing; 0 is given to Verdict because the thread has already ended.
    EXPECT_NE(server.Verdict(0).find("the client closed"), std::string::npos);
}

} // namespace
} // namespace testserver
