/*
 * Checks the text form of test-server scripts in three ways: each malformed line is refused with
 * an error that names its line; a parsed script, added to a TestServer, plays against a
 * hand-driven RawClient exactly as its statements read; and the standalone program runs a script
 * file and reports the outcome through its exit status. RunProgram starts that program with popen,
 * takes the port from the first line it prints, plays one client connection and returns the exit
 * code.
 */
#include "support/raw_client.h"
#include "support/temp_dir.h"
#include "support/test_server_script.h"
#include "support/wire_body.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testserver {
namespace {

TEST(TestServerScriptTest, FaultsNameTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"expect DBGSTACK\nbogus", "line 2: unknown statement \"bogus\""},
        {"send NOSUCH", "line 1: unknown code \"NOSUCH\""},
        {"send DBGSTACK i:x", "line 1: bad field \"i:x\""},
        {"send DBGSTACK b:256", "line 1: bad field \"b:256\""},
        {"send DBGSTACK s:\"open", "line 1: unterminated quote"},
        {"expect DBGSTACK ch", "line 1: ch needs a channel number"},
        {"connection\nexpect DBGSTACK\nhello accept", "line 3: hello must come before"},
        {"hello tls", "line 1: bad hello statement"},
        {"connection\ntls", "line 2: tls must come before the first connection"},
        {"sleep", "line 1: sleep needs one number"},
        {"send DBGSTACK ...", "line 1: \"...\" belongs to expect"},
    };
    // Each text holds one fault, so the parse stops there and the message must name that fault's
    // line.
    for (const auto& [text, error] : cases) {
        Script s;
        std::string got;
        EXPECT_FALSE(ParseScript(text, &s, &got)) << text;
        // rfind(error, 0) is 0 only when the message starts with the expected text, so a message
        // may add detail after it.
        EXPECT_EQ(got.rfind(error, 0), 0u) << text << " gave " << got;
    }
}

TEST(TestServerScriptTest, ScriptsPlayAsWritten) {
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(R"(# two connections
tls
hello refuse 7          # the first is refused
connection
expect DBGSTARTED ch 1 b:1 ...
expect 0x8150 ch 9 b:1 s:"a \"b\"\x41" i:-3 s:x l:5 h:2 d:1.5 bin:00ff x:ab c:Q
send zlib DBGSETINFO i:7 ; DBGIDLE ch 2
send RETURN ch 3 i:2 s:p s:q
expect RETURN c:4
closed
)",
                            &script, &error))
        << error;
    EXPECT_TRUE(script.tls);
    ASSERT_EQ(script.connections.size(), 2u);
    // The hello line comes before any connection statement, so it belongs to the first connection;
    // the explicit connection statement starts the second.
    EXPECT_EQ(script.connections[0].Answer().kind, HelloAnswer::Kind::Refuse);
    EXPECT_EQ(script.connections[0].Answer().refusal, 7);

    TestServer server;
    for (auto& c : script.connections)
        server.Add(std::move(c));
    {
        RawClient refused(server.Port());
        refused.Send(MakeHello("u", "m", "b", 1));
        // Byte 17 of the answer carries the refusal code given by "hello refuse 7".
        EXPECT_EQ(refused.Read(kAnswerSize)[17], 7);
    }
    RawClient client(server.Port());
    client.Send(MakeHello("u", "m", "b", 1));
    client.Read(kAnswerSize);
    // Built field by field to equal the second expect line: the quoted text decodes to a "b"A,
    // bin:00ff becomes a 32-bit length and the bytes 0 and 0xff, x:ab one raw byte.
    const std::string setBreak = BodyWriter()
                                     .U8(1)
                                     .Str("a \"b\"A")
                                     .I32(-3)
                                     .Str("x")
                                     .I64(5)
                                     .U16(2)
                                     .F64(1.5)
                                     .Bin(std::string("\0\xff", 2))
                                     .Raw("\xab")
                                     .Char('Q')
                                     .Bytes();
    // Both records in one packet. The first body, 1 then 0, only has to start with b:1 because its
    // expect line ends in "...".
    client.Send(EncodePacket(
        {{1, code::DbgStarted, std::string("\1\0", 2)}, {9, code::DbgSetBreak, setBreak}}));
    Packet p;
    ASSERT_TRUE(client.ReadPacket(&p));
    // "send zlib" gives one compressed packet whose records keep the written order.
    EXPECT_TRUE(p.compressed);
    EXPECT_EQ(p.records, (std::vector<Record>{DbgSetInfo(1, 7), DbgIdle(2)}));
    ASSERT_TRUE(client.ReadPacket(&p));
    // A send without plain or zlib is framed by size, so the packet is not compressed.
    EXPECT_FALSE(p.compressed);
    EXPECT_EQ(p.records, std::vector<Record>{Answer(3, BodyWriter().StrList({"p", "q"}).Bytes())});
    // Channel 5 still meets "expect RETURN c:4": an expect without ch takes any channel, and the
    // body "4" is the character.
    client.Send(EncodePacket({Answer(5, "4")}));
    client.Close();
    // An empty verdict means every step of both connections passed.
    EXPECT_EQ(server.Verdict(), "");
}

// Runs the program on a script; its exit status, after a client played the part given.
int RunProgram(const std::string& script, const std::string& clientSends) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("s.txt"), script);
    const std::string command =
        std::string(NEXAL_TEST_SERVER_PROGRAM) + " --timeout 10000 " + dir.File("s.txt");
    FILE* out = ::popen(command.c_str(), "r");
    char line[64] = {};
    unsigned port = 0;
    // The program prints "port N" on standard output before it accepts, so this read also waits
    // until it listens.
    EXPECT_TRUE(std::fgets(line, sizeof line, out) && std::sscanf(line, "port %u", &port) == 1);
    {
        RawClient client(static_cast<uint16_t>(port));
        client.Send(MakeHello("u", "m", "b", 1));
        client.Read(kAnswerSize);
        client.Send(clientSends);
        // The script ends in "close", so the server hangs up once the expect has been met or has
        // failed.
        client.WaitClosed();
    }
    const int status = ::pclose(out);
    // A program killed by a signal gives -1, which neither expectation below accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TestServerScriptTest, TheProgramPlaysAScriptFileAndReportsByItsStatus) {
    const std::string script = "expect DBGSTACK ch 2\nsend RETURN ch 2 s:ok\nclose\n";
    EXPECT_EQ(RunProgram(script, EncodePacket({{2, code::DbgStack, ""}})), 0);
    // A DBGEVAL record fails "expect DBGSTACK", and the program reports that with status 1.
    EXPECT_EQ(RunProgram(script, EncodePacket({{2, code::DbgEval, ""}})), 1);
}

} // namespace
} // namespace testserver
