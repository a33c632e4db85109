// The request senders: code, channel and wait of every one, the argument order of the odd ones,
// and the round trip of the ones the controller uses.
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "session_fixture.h"
#include "support/recording_thread.h"

namespace sessiontest {
namespace {

using testsupport::RecordingThread;

// Builds a tStringList from the literals, in the given order.
tStringList List(std::initializer_list<const char*> texts) {
    tStringList list;
    for (const char* t : texts)
        list.Add(t);
    return list;
}

TEST(DbgSendTest, EverySenderHasItsCodeChannelAndWait) {
    // Requests marked session in the table go out on this channel, set on the thread, and all
    // others go out on channel 1.
    constexpr uint16_t kSession = 7;
    tBinaryData bytes;
    bytes.Resize(3);
    tVariantList values;
    // session says the request travels on the session channel, and wait says the send waits for an
    // answer.
    struct Case {
        const char* name;
        std::function<TMessage*(TDebuggerThread*)> send;
        uint16_t code;
        bool session;
        bool wait;
    };
    // Six debugger requests use the session channel, and only DbgStarted and DbgStopServer are
    // sent without waiting. Lambdas that pass bytes or values capture them by reference, and the
    // others capture nothing.
    const Case cases[] = {
        {"DbgStarted", [](auto t) { return SendDbgStarted(t, true, false); }, 0x027C, false, false},
        {"DbgSetBreak", [](auto t) { return SendDbgSetBreak(t, true, "s", 1, ""); }, 0x8150, true,
         true},
        {"DbgStack", [](auto t) { return SendDbgStack(t); }, 0x8152, true, true},
        {"DbgGetEnv", [](auto t) { return SendDbgGetEnv(t, 'L', 0, tStringList()); }, 0x814E, true,
         true},
        {"DbgGetEnv4GL", [](auto t) { return SendDbgGetEnv4GL(t, 'L', 0, tStringList()); }, 0x847C,
         true, true},
        {"DbgEval", [](auto t) { return SendDbgEval(t, "x"); }, 0x8149, true, true},
        {"DbgEval4GL", [](auto t) { return SendDbgEval4GL(t, "x"); }, 0xA1EB, true, true},
        {"PulseServer", [](auto t) { return SendPulseServer(t); }, 0x01DC, false, true},
        {"DbgGetServerType", [](auto t) { return SendDbgGetServerType(t); }, 0xA1C4, false, true},
        {"DbgGetBuild", [](auto t) { return SendDbgGetBuild(t); }, 0x8451, false, true},
        {"GetServerVersion", [](auto t) { return SendGetServerVersion(t); }, 0xA22B, false, true},
        {"ExchangeCryptoKeys", [&](auto t) { return SendExchangeCryptoKeys(t, "k", bytes); },
         0x222A, false, true},
        {"DbgPswAdm", [](auto t) { return SendDbgPswAdm(t, "a", "b", "c"); }, 0x0051, false, true},
        {"DbgPswAdmSec", [&](auto t) { return SendDbgPswAdmSec(t, bytes); }, 0x2224, false, true},
        {"DbgStartBuild", [](auto t) { return SendDbgStartBuild(t, "a", 1.5, 1, 2); }, 0x8153,
         false, true},
        {"DbgEndBuild", [](auto t) { return SendDbgEndBuild(t, true); }, 0x8148, false, true},
        {"DbgIsCompiled", [](auto t) { return SendDbgIsCompiled(t, "a", 9); }, 0x8452, false, true},
        {"DbgGetCompPars", [](auto t) { return SendDbgGetCompPars(t); }, 0x814D, false, true},
        {"DbgCompile", [&](auto t) { return SendDbgCompile(t, "a", 1.0, 1, bytes); }, 0x8143, false,
         true},
        {"DbgCompileSec", [&](auto t) { return SendDbgCompileSec(t, bytes); }, 0x222C, false, true},
        {"DbgCompile4GL", [&](auto t) { return SendDbgCompile4GL(t, "a", 1.0, 1, bytes); }, 0x8277,
         false, true},
        {"DbgSaveRes", [&](auto t) { return SendDbgSaveRes(t, "a", 1.0, 1, bytes); }, 0x020E, false,
         true},
        {"DbgTmpDir", [](auto t) { return SendDbgTmpDir(t, "a"); }, 0x8446, false, true},
        {"DbgMap", [](auto t) { return SendDbgMap(t, "a"); }, 0x814F, false, true},
        {"DbgGetWsdl", [](auto t) { return SendDbgGetWsdl(t, "a", "b"); }, 0x8218, false, true},
        {"DbgSndPatchClient", [](auto t) { return SendDbgSndPatchClient(t, "a", "b", "c", 1); },
         0x8444, false, true},
        {"DbgGenPatch", [](auto t) { return SendDbgGenPatch(t, "a", "b", "c", 5, tStringList()); },
         0x814B, false, true},
        {"DbgValidPatch", [](auto t) { return SendDbgValidPatch(t, "a", "b"); }, 0x0227, false,
         true},
        {"DbgApplyPatch", [](auto t) { return SendDbgApplyPatch(t, "a", "b", true); }, 0x8140,
         false, true},
        {"DbgGetPatchInfo", [](auto t) { return SendDbgGetPatchInfo(t, "a", "b"); }, 0x847B, false,
         true},
        {"DbgGetPatchDir", [](auto t) { return SendDbgGetPatchDir(t, "a", "b", true); }, 0x81BF,
         false, true},
        {"DbgCleanup", [](auto t) { return SendDbgCleanup(t, 1, "h"); }, 0x8445, false, true},
        {"DbgCpyFile", [](auto t) { return SendDbgCpyFile(t, "a", "b", true); }, 0x8447, false,
         true},
        {"DbgDelPrg", [](auto t) { return SendDbgDelPrg(t, List({"a"})); }, 0x8145, false, true},
        {"DbgDefragRpo", [](auto t) { return SendDbgDefragRpo(t, true); }, 0x8214, false, true},
        {"DbgStopServer", [](auto t) { return SendDbgStopServer(t); }, 0x844B, false, false},
        {"DbgStopServerSec", [](auto t) { return SendDbgStopServerSec(t); }, 0x2238, false, true},
        {"DbgGetUsers", [](auto t) { return SendDbgGetUsers(t); }, 0x842E, false, true},
        {"DbgKillUser", [](auto t) { return SendDbgKillUser(t, "a", "b", 3, "c"); }, 0x8448, false,
         true},
        {"DbgAppKillUser", [](auto t) { return SendDbgAppKillUser(t, "a", "b", 3, "c"); }, 0x8449,
         false, true},
        {"DbgMessage", [](auto t) { return SendDbgMessage(t, "a", "b", 3, "c", "d"); }, 0x844A,
         false, true},
        {"DbgSetStatus", [](auto t) { return SendDbgSetStatus(t, true); }, 0x844C, false, true},
        {"DbgGetStatus", [](auto t) { return SendDbgGetStatus(t); }, 0x844D, false, true},
        {"DbgIniRead", [](auto t) { return SendDbgIniRead(t); }, 0x8430, false, true},
        {"MntSetStatus", [](auto t) { return SendMntSetStatus(t, true); }, 0x0008, false, true},
        {"MntGetStatus", [](auto t) { return SendMntGetStatus(t); }, 0x0004, false, true},
        {"MntCallProcEx", [&](auto t) { return SendMntCallProcEx(t, "a", "b", values); }, 0x000F,
         false, true},
    };
    // The count keeps the table in step with the senders, so adding or removing one means changing
    // this number.
    EXPECT_EQ(std::size(cases), 47u) << "every sender but the disconnect, tested below";
    testsupport::QtApp();
    RecordingThread thread;
    thread.SetSessionChannel(kSession);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no thread a sender must return null. The recorder is cleared right after, so this
        // call cannot affect the count below.
        EXPECT_EQ(c.send(nullptr), nullptr);
        thread.sent.clear();
        // result is what the recording thread reports for a send: 0 lets it succeed, and -1 below
        // makes it fail.
        thread.result = 0;
        TMessage* m = c.send(&thread);
        ASSERT_EQ(thread.sent.size(), 1u);
        // The sender returns the very message it handed to the thread, and the caller owns it,
        // hence the delete.
        EXPECT_EQ(m, thread.sent[0].message);
        EXPECT_EQ(thread.sent[0].code, c.code);
        EXPECT_EQ(thread.sent[0].channel, c.session ? kSession : 1);
        EXPECT_EQ(thread.sent[0].wait, c.wait);
        delete m;
        // A failed send gives null and leaves nothing behind.
        thread.result = -1;
        EXPECT_EQ(c.send(&thread), nullptr);
    }
}

// SendDbgGenPatch stores its fourth argument in arg4 and its fifth in arg3. SendDbgApplyPatch
// appends "|FORCEDT" to arg2 when its flag is false and leaves arg2 bare when it is true, while
// arg3 carries the flag as given.
TEST(DbgSendTest, TheOddArgumentOrders) {
    testsupport::QtApp();
    RecordingThread thread;
    std::unique_ptr<MESSAGE_YB_DBGGENPATCH> gen(
        SendDbgGenPatch(&thread, "a", "b", "c", 5, List({"x", "y"})));
    ASSERT_NE(gen, nullptr);
    EXPECT_STREQ(gen->arg1.c_str(), "a");
    EXPECT_STREQ(gen->arg2.c_str(), "b");
    EXPECT_EQ(gen->arg3, 5);
    EXPECT_STREQ(gen->arg4.c_str(), "c");
    EXPECT_EQ(gen->arg5.Count(), 2);

    std::unique_ptr<MESSAGE_YB_DBGAPPLYPATCH> unforced(SendDbgApplyPatch(&thread, "p", "q", false));
    EXPECT_STREQ(unforced->arg2.c_str(), "q|FORCEDT");
    EXPECT_FALSE(unforced->arg3);
    std::unique_ptr<MESSAGE_YB_DBGAPPLYPATCH> forced(SendDbgApplyPatch(&thread, "p", "q", true));
    EXPECT_STREQ(forced->arg2.c_str(), "q");
}

TEST(DbgSendTest, TheDisconnectNeedsAConnectedConnection) {
    testsupport::QtApp();
    RecordingThread thread;
    // Unlike the other senders, the disconnect also returns null for a thread that was never
    // connected, and it sends nothing.
    EXPECT_EQ(SendDbgDisconnect(nullptr), nullptr);
    EXPECT_EQ(SendDbgDisconnect(&thread), nullptr);
    EXPECT_TRUE(thread.sent.empty());
}

// The requests of a debug session against the test server, encoded by the server's own writer.
TEST(DbgSendTest, TheSessionRequestsRoundTrip) {
    TestServer server;
    // The script lists the requests in the order the test sends them. Each has its code, channel 9
    // and the exact body that BodyWriter builds in the order of the sender's arguments, so a
    // swapped field or a wrong request order breaks the match.
    server.Add(
        ConnectionScript()
            .ExpectBody(code::DbgSetBreak, 9,
                        BodyWriter().Bool(true).Str("src.nx").I32(12).Str("x>1").Bytes())
            .Send(testserver::Answer(9))
            .ExpectBody(code::DbgGetEnv, 9,
                        BodyWriter().Char('L').I32(2).StrList({"a", "b"}).Bytes())
            .Send(testserver::Answer(9, "env"))
            .ExpectBody(code::DbgGetEnv4GL, 9, BodyWriter().Char('G').I32(0).StrList({}).Bytes())
            .Send(testserver::Answer(9, "env4gl"))
            .ExpectBody(code::DbgEval4GL, 9, BodyWriter().Str("1+1").Bytes())
            .Send(testserver::Answer(9, BodyWriter().Str("N").Str("2").Bytes()))
            .ExpectBody(code::DbgDisconnect, 9, "")
            .ExpectClosed());
    // Session connects the thread to the scripted server. The session channel is set only after
    // Start, and it matches the 9 the script expects on every request.
    Session s(server);
    ASSERT_TRUE(s.Start());
    s.thread.SetSessionChannel(9);

    std::unique_ptr<MESSAGE_YB_DBGSETBREAK> brk(
        SendDbgSetBreak(&s.thread, true, "src.nx", 12, "x>1"));
    EXPECT_NE(brk, nullptr);
    std::unique_ptr<MESSAGE_YB_DBGGETENV> env(SendDbgGetEnv(&s.thread, 'L', 2, List({"a", "b"})));
    ASSERT_NE(env, nullptr);
    // The answer body comes back in the message's result stream, read here as text.
    EXPECT_EQ(StreamText(env->result), "env");
    std::unique_ptr<MESSAGE_YB_DBGGETENV4GL> env4(
        SendDbgGetEnv4GL(&s.thread, 'G', 0, tStringList()));
    ASSERT_NE(env4, nullptr);
    EXPECT_EQ(StreamText(env4->result), "env4gl");
    // The answer to DbgEval4GL is two strings, read into type and value in that order.
    std::unique_ptr<MESSAGE_YB_DBGEVAL4GL> eval(SendDbgEval4GL(&s.thread, "1+1"));
    ASSERT_NE(eval, nullptr);
    EXPECT_STREQ(eval->type.c_str(), "N");
    EXPECT_STREQ(eval->value.c_str(), "2");
    // The disconnect carries BIT_END: it goes out without waiting for anything.
    std::unique_ptr<MESSAGE_YB_DBGDISCONNECT> bye(SendDbgDisconnect(&s.thread));
    EXPECT_NE(bye, nullptr);
    // After the disconnect the thread must stop, and the server's verdict is expected to be "",
    // with the script run through to its closing step.
    EXPECT_TRUE(s.thread.Stop(5000));
    EXPECT_EQ(server.Verdict(), "");
}

} // namespace
} // namespace sessiontest
