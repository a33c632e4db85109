// Exact bytes of every message the debugger exchanges with the server, written out by hand.
#include "messages/catalogue.h"
#include "messages/factories.h"
#include "wire.h"

#include <gtest/gtest.h>

namespace {

// Reads a received command's body through the receive factory, as the connection does.
template <class T>
std::unique_ptr<TReceiveMessage> Receive(Wire& w, uint16_t channel, const Bytes& body) {
    // Feeds the body under the class's code and builds the object through the receive factory,
    // which reads from the shared reader.
    w.Feed(body, channel, T::CODE);
    auto m = ReadReceiveMessage(channel, T::CODE, &w.reader);
    EXPECT_NE(nullptr, As<T>(m.get()));
    // Adding 4 to both sides leaves the test unchanged: the reader's position must equal the
    // body's length.
    EXPECT_EQ(4 + body.size(), 4 + w.InputPosition()) << "the whole body is read";
    return m;
}

} // namespace

// The two booleans go out as one byte each, in member order.
TEST(DebuggerBodies, DbgStarted) {
    Wire w;
    MESSAGE_YB_DBGSTARTED m(1);
    EXPECT_EQ(0x027C, m.GetCode());
    EXPECT_TRUE(m.IsWaitReply());
    m.enableProfile = true;
    m.enableMultiThread = false;
    EXPECT_EQ((Bytes{0x01, 0x00}), w.Write(m));

    // The answer stream is a copy of the record, positioned at the body.
    w.Feed(Bytes{0x05, 0x00, 0x00, 0x00}, 1, 0xC16E);
    // The result is read from its own stream while the reader's input stays at 0.
    m.ReadBody(&w.reader);
    EXPECT_EQ(0u, w.InputPosition());
    EXPECT_EQ(5, m.result.ReadYBInt(-1, true));
}

TEST(DebuggerBodies, DbgSetBreak) {
    Wire w;
    MESSAGE_YB_DBGSETBREAK m(3);
    EXPECT_EQ(0x8150, m.GetCode());
    EXPECT_TRUE(m.IsWaitReply());
    m.set = true;
    m.source = "ABCDEFGHIJ";
    m.line = 12;
    const Bytes expected =
        Bytes{0x01} + Chars("ABCDEFGHIJ") + Bytes{0x00, 0x0C, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(17u, expected.size());
    EXPECT_EQ(expected, w.Write(m));

    m.set = false;
    m.source = "";
    m.line = -1;
    m.extraText = "x";
    // line = -1 is written as four 0xFF bytes.
    EXPECT_EQ((Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 'x', 0x00}), w.Write(m));

    // No answer fields: nothing is read even when bytes are there.
    w.Feed(Bytes{0x01, 0x02});
    m.ReadBody(&w.reader);
    EXPECT_EQ(0u, w.InputPosition());
}

TEST(DebuggerBodies, DbgStack) {
    Wire w;
    MESSAGE_YB_DBGSTACK m(2);
    EXPECT_EQ(0x8152, m.GetCode());
    EXPECT_EQ(Bytes{}, w.Write(m));

    // One frame: line 7, function, source, and a text that is not examined.
    const Bytes answer = Bytes{0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00} + Chars("MAIN") +
                         Bytes{0x00} + Chars("A.PRW") + Bytes{0x00, 0x00};
    w.Feed(answer, 2, 0xC16E);
    m.ReadBody(&w.reader);
    EXPECT_EQ(0u, w.InputPosition()) << "the reader's input does not move";
    // Refeeding the reader does not change what m.stack yields, so the stack holds the answer's
    // bytes by itself.
    w.Feed(Bytes{0xEE, 0xEE, 0xEE, 0xEE}); // the record is reused for the next message
    EXPECT_EQ(1, m.stack.ReadYBInt(-1, true));
    EXPECT_EQ(7, m.stack.ReadYBInt(-1, true));
    EXPECT_STREQ("MAIN", m.stack.ReadYBString(-1, true).c_str());
    EXPECT_STREQ("A.PRW", m.stack.ReadYBString(-1, true).c_str());
}

// Both classes lay out scope (one char), level (four bytes), then the names list as a count
// followed by NUL-terminated texts.
TEST(DebuggerBodies, DbgGetEnvBothForms) {
    Wire w;
    MESSAGE_YB_DBGGETENV env(5);
    MESSAGE_YB_DBGGETENV4GL env4gl(5);
    EXPECT_EQ(0x814E, env.GetCode());
    EXPECT_EQ(0x847C, env4gl.GetCode());
    const Bytes expected = Bytes{'O', 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00} +
                           Chars("aVar") + Bytes{0x00} + Chars("x") + Bytes{0x00};
    env.scope = env4gl.scope = 'O';
    env.level = env4gl.level = 2;
    env.names.Add("aVar");
    env.names.Add("x");
    env4gl.names.Add("aVar");
    env4gl.names.Add("x");
    EXPECT_EQ(expected, w.Write(env));
    EXPECT_EQ(expected, w.Write(env4gl));

    // A whole scope: no names, the list's count alone.
    MESSAGE_YB_DBGGETENV scope(5);
    scope.scope = '3';
    EXPECT_EQ((Bytes{'3', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), w.Write(scope));

    w.Feed(Bytes{0x00, 0x00, 0x00, 0x00});
    env.ReadBody(&w.reader);
    EXPECT_EQ(0, env.result.ReadYBInt(-1, true));
}

// The plain form reads its type as a single char, the 4GL form as a NUL-terminated text; so 'L'
// takes one byte, while "N" takes two.
TEST(DebuggerBodies, DbgEvalBothForms) {
    Wire w;
    MESSAGE_YB_DBGEVAL eval(4);
    EXPECT_EQ(0x8149, eval.GetCode());
    eval.expression = "a+1";
    EXPECT_EQ((Bytes{'a', '+', '1', 0x00}), w.Write(eval));
    w.Feed(Bytes{'L', '.', 'F', '.', 0x00});
    eval.ReadBody(&w.reader);
    EXPECT_EQ('L', eval.type);
    EXPECT_STREQ(".F.", eval.value.c_str());

    MESSAGE_YB_DBGEVAL4GL eval4gl(4);
    EXPECT_EQ(0xA1EB, eval4gl.GetCode());
    eval4gl.expression = "n";
    EXPECT_EQ((Bytes{'n', 0x00}), w.Write(eval4gl));
    w.Feed(Bytes{'N', 0x00, '4', '2', 0x00});
    eval4gl.ReadBody(&w.reader);
    EXPECT_STREQ("N", eval4gl.type.c_str());
    EXPECT_STREQ("42", eval4gl.value.c_str());
}

// Cleanup writes number, then text, and does not wait. Disconnect waits but has no fields, so its
// ReadBody leaves the fed byte unread.
TEST(DebuggerBodies, DbgCleanupAndDisconnect) {
    Wire w;
    MESSAGE_YB_DBGCLEANUP cleanup(1);
    EXPECT_EQ(0x8445, cleanup.GetCode());
    EXPECT_FALSE(cleanup.IsWaitReply());
    cleanup.number = 10;
    cleanup.handleText = "4294967295";
    EXPECT_EQ(Bytes({0x0A, 0x00, 0x00, 0x00}) + Chars("4294967295") + Bytes{0x00},
              w.Write(cleanup));

    MESSAGE_YB_DBGDISCONNECT disconnect(1);
    EXPECT_EQ(0xC146, disconnect.GetCode());
    EXPECT_TRUE(disconnect.IsWaitReply());
    EXPECT_EQ(Bytes{}, w.Write(disconnect));
    w.Feed(Bytes{0x01});
    disconnect.ReadBody(&w.reader);
    EXPECT_EQ(0u, w.InputPosition());
}

TEST(DebuggerBodies, PulseServer) {
    Wire w;
    MESSAGE_YB_PULSESERVER m(1);
    EXPECT_EQ(0x01DC, m.GetCode());
    EXPECT_EQ(Bytes{}, w.Write(m));
    w.Feed(Bytes{'O', 'K', 0x00});
    m.ReadBody(&w.reader);
    EXPECT_STREQ("OK", m.reply.c_str());
}

// The four bytes read little-endian as 0x12345678. The answer is the single accepted byte.
TEST(DebuggerBodies, DbgSetInfo) {
    Wire w;
    auto m = Receive<MESSAGE_YB_DBGSETINFO>(w, 9, Bytes{0x78, 0x56, 0x34, 0x12});
    auto* info = As<MESSAGE_YB_DBGSETINFO>(m.get());
    EXPECT_EQ(9, info->GetChannel());
    EXPECT_TRUE(info->HasAnswer());
    EXPECT_EQ(0x12345678u, info->handle);
    info->accepted = true;
    EXPECT_EQ(Bytes{0x01}, w.Write(*info));
}

TEST(DebuggerBodies, DbgGetAction) {
    Wire w;
    const Bytes body = Bytes{'f', 0x00} + Chars("SRC.PRW") + Bytes{0x00, 0x0C, 0x00, 0x00, 0x00} +
                       Chars("last") + Bytes{0x00};
    auto m = Receive<MESSAGE_YB_DBGGETACTION>(w, 2, body);
    auto* action = As<MESSAGE_YB_DBGGETACTION>(m.get());
    EXPECT_TRUE(action->HasAnswer());
    EXPECT_STREQ("f", action->firstText.c_str());
    EXPECT_STREQ("SRC.PRW", action->source.c_str());
    EXPECT_EQ(12, action->line);
    EXPECT_STREQ("last", action->lastText.c_str());

    // The answer: the command re-coded, with its one action letter.
    action->action = '3';
    // Re-coding keeps channel 2, and the answer body is only the action letter.
    action->SetCode(0xC16E);
    EXPECT_EQ(Bytes{'3'}, w.Write(*action));
    EXPECT_EQ(2, action->GetChannel());
}

// An empty body reads without failing, and the unset answer writes one zero byte.
TEST(DebuggerBodies, DbgIdleAnswersAZeroWhenLeftUnset) {
    Wire w;
    auto m = Receive<MESSAGE_YB_DBGIDLE>(w, 2, Bytes{});
    EXPECT_EQ(0x8050, m->GetCode());
    EXPECT_TRUE(m->HasAnswer());
    EXPECT_EQ(Bytes{0x00}, w.Write(*m));
}

// The Stream member holds the body while the reader stays at 0, and the answer carries no fields.
TEST(DebuggerBodies, DbgException) {
    Wire w;
    const Bytes body = Bytes{0x01, 0x00, 0x00, 0x00} + Chars("boom") + Bytes{0x00};
    w.Feed(body, 2, 0x814A);
    auto e = ReadReceiveMessage(2, 0x814A, &w.reader);
    auto* exception = As<MESSAGE_YB_DBGEXCEPTION>(e.get());
    EXPECT_TRUE(exception->HasAnswer());
    EXPECT_EQ(0u, w.InputPosition());
    EXPECT_EQ(1, exception->details.ReadYBInt(-1, true));
    EXPECT_STREQ("boom", exception->details.ReadYBString(-1, true).c_str());
    EXPECT_EQ(Bytes{}, w.Write(*exception)) << "answered with a bare record";
}

TEST(DebuggerBodies, QuitAndFlushMessages) {
    Wire w;
    // Both classes skip the fed bytes and write nothing. Only 0x0485 answers.
    for (uint16_t code : {0x816D, 0x0485}) {
        w.Feed(Bytes{0x01, 0x02, 0x03}, 1, code);
        auto m = ReadReceiveMessage(1, code, &w.reader);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(0u, w.InputPosition()) << "reads nothing";
        EXPECT_EQ(Bytes{}, w.Write(*m));
        EXPECT_EQ(code == 0x0485, m->HasAnswer());
    }
    // With an empty input, the factory still yields the right class for each code.
    w.Feed(Bytes{});
    EXPECT_NE(nullptr, As<MESSAGE_YB_QUIT>(ReadReceiveMessage(1, 0x816D, &w.reader).get()));
    EXPECT_NE(nullptr,
              As<MESSAGE_YB_FLUSHMESSAGES>(ReadReceiveMessage(1, 0x0485, &w.reader).get()));
}

// After arg5's 0x01 comes a single 0x00 for the unset arg6. arg8 is written as a count of 1 and
// then "w".
TEST(SessionBodies, ClientStartRequests) {
    Wire w;
    MESSAGE_YB_APPSTARTED started(1);
    EXPECT_EQ(0x000B, started.GetCode());
    started.arg1 = 1;
    started.arg2 = -2;
    started.arg3 = "u";
    started.arg4 = 0xA0B0C0D0;
    started.arg5 = true;
    started.arg7 = "v";
    started.arg8.Add("w");
    EXPECT_EQ((Bytes{0x01, 0,    0,    0,    0xFE, 0xFF, 0xFF, 0xFF, 'u', 0x00, 0xD0, 0xC0,
                     0xB0, 0xA0, 0x01, 0x00, 'v',  0x00, 0x01, 0,    0,   0,    'w',  0x00}),
              w.Write(started));

    MESSAGE_YB_SENDPINGINFO ping(1);
    ping.arg1 = "p";
    EXPECT_EQ((Bytes{'p', 0x00}), w.Write(ping));
    w.Feed(Bytes{'q', 0x00});
    ping.ReadBody(&w.reader);
    EXPECT_STREQ("q", ping.answer1.c_str());

    // Has no body and does not wait for a reply.
    MESSAGE_YB_FORMCLOSED closed(1);
    EXPECT_EQ(0xC166, closed.GetCode());
    EXPECT_FALSE(closed.IsWaitReply());
    EXPECT_EQ(Bytes{}, w.Write(closed));
}
