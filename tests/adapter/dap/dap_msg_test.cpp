#include "adapter/dap/dap_msg.h"
#include "adapter/dap/events.h"
#include "adapter/dap/framer.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"
#include "dap_test_util.h"
#include "platform/log.h"
#include "qt_print.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include <QJsonDocument>
#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::Frame;
using testsupport::RequestJson;

struct Delivery {
    QString kind; // "request" or "event"
    qint64 seq;
    QString command;
    int byte; // how many bytes had been fed when it was emitted
};

class DapMsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        nexlog::Reset();
        ASSERT_TRUE(nexlog::AddFile(logPath.c_str(), true, nexlog::Verbosity_9));
        nexlog::StderrOff();
        QObject::connect(&msg, &tDAPMsg::RequestReceived, [this](DAP::Request* r) {
            delivered.push_back({"request", r->seq, r->command, fed});
        });
        QObject::connect(&msg, &tDAPMsg::EventReceived, [this](DAP::Event* e) {
            delivered.push_back({"event", e->seq, e->event, fed});
        });
    }
    void TearDown() override { nexlog::Reset(); }

    void Feed(const QByteArray& bytes) {
        for (const char byte : bytes) {
            ++fed;
            msg.ReceiveChar(static_cast<signed char>(byte));
        }
    }
    std::string Log() const { return testsupport::ReadFile(logPath); }

    testsupport::TempDir dir;
    std::string logPath = dir.File("dap.log");
    tDAPMsg msg;
    int fed = 0;
    std::vector<Delivery> delivered;
};

// Each case feeds its bytes one at a time and lists the requests that must come out, with the
// byte count at which each must be emitted (-1: at the last byte of the input).
struct FramingCase {
    const char* name;
    QByteArray input;
    std::vector<std::pair<int, int>> expected; // (seq, byte count)
};

const QByteArray kOne = Frame(RequestJson(1, "threads"));
const QByteArray kTwo = Frame(RequestJson(2, "configurationDone"));

std::vector<FramingCase> FramingCases() {
    const int one = kOne.size();
    QByteArray big = RequestJson(3, "evaluate", R"({"expression":")");
    big += QByteArray(12345 - big.size() - 3, 'x') + "\"}}";
    const QByteArray badJson = Frame(R"({"type":"request","seq":9,})");
    const QByteArray cutShort = "Content-Length: 20\r\n\r\n" + RequestJson(9, "next");
    const QByteArray notAnObject = Frame(R"(["type","request","seq",9,"command","next"])");
    const QByteArray json = RequestJson(4, "threads");
    const QByteArray length = QByteArray::number(json.size());
    const auto variant = [](const QByteArray& header, const QByteArray& body) {
        return header + "\r\n\r\n" + body;
    };
    return {
        {"one frame", kOne, {{1, one}}},
        {"two frames in a row", kOne + kTwo, {{1, one}, {2, one + int(kTwo.size())}}},
        {"a five-digit length", Frame(big), {{3, int(Frame(big).size())}}},
        // The header part as the base protocol has it.
        {"Content-Type after Content-Length",
         variant("Content-Length: " + length + "\r\nContent-Type: application/json", json),
         {{4, -1}}},
        {"Content-Type before it",
         variant("Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: " +
                     length,
                 json),
         {{4, -1}}},
        {"names in lower case", variant("content-length: " + length, json), {{4, -1}}},
        {"names in upper case, no blank after the colon, blanks after the number",
         variant("CONTENT-LENGTH:" + length + " \t", json), {{4, -1}}},
        {"a body that begins with a blank", Frame(" " + json), {{4, -1}}},
        // A header part that cannot be taken: reading resumes at the next line that begins with
        // Content-Length, which a frame behind it does.
        {"bytes before a header are dropped", "garbage\r\n" + kOne, {{1, 9 + one}}},
        {"a length of 0, then a frame", "Content-Length: 0\r\n\r\n" + kOne, {{1, 21 + one}}},
        {"a bad header line, then a frame", "Content-Length: 0\r\n" + kOne, {{1, 19 + one}}},
        {"letters for the length", "Content-Length: ab\r\n\r\n" + kOne, {{1, 22 + one}}},
        {"an empty length", "Content-Length: \r\n\r\n" + kOne, {{1, 20 + one}}},
        {"another header", "Host: x\r\nContent-Type: a\r\n\r\n" + kOne, {{1, 28 + one}}},
        {"a header line ended by a line feed alone", "Content-Length: 52\n\n" + kOne,
         {{1, 20 + one}}},
        // A body is whatever its length says: the JSON reader judges it, and the next frame is
        // read right after it.
        {"a short bad body, then a frame", "Content-Length: 2\r\n\r\n{L" + kOne, {{1, 23 + one}}},
        {"a body that is not an object", notAnObject + kOne, {{1, int(notAnObject.size()) + one}}},
        {"a malformed JSON frame, then a good one", badJson + kOne,
         {{1, int(badJson.size()) + one}}},
        // A body counted short leaves its rest in front of the next header, on one line with it:
        // the body is no JSON, the next header is found behind it, and that frame is taken.
        {"a body counted short", cutShort + kOne + "\r\n" + kTwo,
         {{1, int(cutShort.size()) + one}, {2, -1}}},
        {"a response is not emitted",
         Frame(R"({"type":"response","seq":5,"request_seq":1,"success":true})") + kOne,
         {{1, -1}}},
        {"an undecodable object is not emitted", Frame(R"({"type":"request","seq":5})") + kOne,
         {{1, -1}}},
    };
}

TEST_F(DapMsgTest, FramingTable) {
    for (const FramingCase& c : FramingCases()) {
        SCOPED_TRACE(c.name);
        tDAPMsg fresh;
        std::vector<std::pair<int, int>> got;
        int count = 0;
        QObject::connect(&fresh, &tDAPMsg::RequestReceived,
                         [&](DAP::Request* r) { got.emplace_back(r->seq, count); });
        for (const char byte : c.input) {
            ++count;
            fresh.ReceiveChar(static_cast<signed char>(byte));
        }
        std::vector<std::pair<int, int>> expected = c.expected;
        for (auto& [seq, at] : expected) {
            if (at < 0) at = c.input.size();
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(DapMsgTest, FramingDiagnostics) {
    Feed(Frame(R"({"type":"request","seq":9,})"));
    Feed("Content-Length: 20\r\n\r\n" + RequestJson(9, "next") + "\r\n");
    const std::string log = Log();
    EXPECT_NE(log.find("Error parsing JSon ("), std::string::npos) << log;
    // Only the length of the frame and why, never its bytes.
    EXPECT_NE(log.find("DAP Rcv < - [a frame of 27 bytes, not shown: "), std::string::npos) << log;
    EXPECT_NE(log.find("DAP Rcv < - [a frame of 20 bytes, not shown: "), std::string::npos) << log;
    EXPECT_EQ(log.find(R"("seq":9,})"), std::string::npos) << log;
    // The rest of the body counted short is searched for the next header, as the body is: it is
    // not a header part of its own, and costs nothing more than the frame's refusal.
    EXPECT_EQ(log.find("Header part dropped"), std::string::npos) << log;
    EXPECT_TRUE(delivered.empty());
}

// The smallest frame is taken at its last byte.
TEST_F(DapMsgTest, TheSmallestFrameIsTakenAtItsLastByte) {
    const QByteArray smallest = "Content-Length: 2\r\n\r\n{}";
    Feed(smallest.left(smallest.size() - 1));
    EXPECT_EQ(Log().find("DAP Rcv < - {}"), std::string::npos);
    Feed("}");
    EXPECT_NE(Log().find("DAP Rcv < - {}"), std::string::npos);
    Feed(kOne);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].seq, 1);
}

TEST_F(DapMsgTest, NonAsciiTextArrivesIntact) {
    Feed(Frame(RequestJson(1, "launch", R"({"program":"JOSÉ ÇÃO ß","token":"t"})")));
    Feed(Frame(RequestJson(2, "evaluate", R"({"expression":"é € 日本 — \u00c9"})")));
    Feed(Frame(R"({"type":"event","seq":3,"event":"stopped"})"));
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].command, "launch");
    EXPECT_EQ(delivered[1].command, "evaluate");
    EXPECT_EQ(delivered[2].kind, "event");
    EXPECT_EQ(delivered[2].command, "stopped");

    QString program, expression;
    tDAPMsg again;
    QObject::connect(&again, &tDAPMsg::RequestReceived, [&](DAP::Request* r) {
        if (auto* launch = dynamic_cast<DAP::Requests::LaunchRequest*>(r))
            program = launch->arguments.program;
        if (auto* evaluate = dynamic_cast<DAP::Requests::EvaluateRequest*>(r))
            expression = evaluate->arguments.expression;
    });
    testsupport::Feed(again, Frame(RequestJson(1, "launch", R"({"program":"JOSÉ ÇÃO ß"})")));
    testsupport::Feed(again, Frame(RequestJson(2, "evaluate", R"({"expression":"é € 日本"})")));
    EXPECT_EQ(program, QString::fromUtf8("JOSÉ ÇÃO ß"));
    EXPECT_EQ(expression, QString::fromUtf8("é € 日本"));
}

// A receiver that processes events gets further frames delivered inside its own handling: each
// byte is appended once, the inner request comes out first and whole, and the outer request
// stays alive until its own emit returns.
TEST_F(DapMsgTest, AFrameDeliveredWhileAReceiverIsStillHandlingOne) {
    const QByteArray second = Frame(RequestJson(2, "stackTrace", R"({"threadId":1})"));
    std::vector<QString> order;
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [&](DAP::Request* r) {
        order.push_back("begin " + r->command);
        if (r->seq == 1) {
            Feed(second);
            // Still ours to read: deleted only after this slot returns.
            order.push_back("still " + r->command);
        }
        order.push_back("end " + r->command);
    });
    Feed(kOne);
    Feed(kTwo);
    EXPECT_EQ(order, (std::vector<QString>{"begin threads", "begin stackTrace", "end stackTrace",
                                           "still threads", "end threads",
                                           "begin configurationDone", "end configurationDone"}));
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[1].seq, 2);
    EXPECT_EQ(delivered[1].byte, kOne.size() + second.size());
}

TEST_F(DapMsgTest, WritesUtf8FramesCountingBytes) {
    testsupport::StdoutCapture out;
    QJsonObject object;
    object["text"] = QString::fromUtf8("JOSÉ € 日本");
    msg.SendMessage(object);
    // The writer's number: the first message it writes.
    const QByteArray json = R"({"seq":1,"text":"JOSÉ € 日本"})";
    EXPECT_EQ(json.size(), 35); // 28 characters
    ASSERT_TRUE(msg.Flush());
    EXPECT_EQ(QByteArray::fromStdString(out.Text()), "Content-Length: 35\r\n\r\n" + json);
    EXPECT_NE(Log().find("DAP Snd - > (35) " + json.toStdString()), std::string::npos);
}

// The one message a writer of its own sends for `send`.
QByteArray Sent(const std::function<void(tDAPMsg&)>& send) {
    tDAPMsg msg;
    QByteArray written;
    msg.SetSink([&written](const QByteArray& m) { written = m; });
    send(msg);
    return written;
}

// A message's object form, as the writer took it before bodies were written straight.
template <typename Message>
QJsonObject ObjectFormOf(Message& message) {
    QJsonObject json;
    message.toJson(json);
    return json;
}

// A response whose body is written straight goes on the wire exactly as its object form would:
// the header's members, the omissions, a failure's message and a request_seq no double holds. The
// log shows the frame as it went.
TEST_F(DapMsgTest, ABodyWrittenStraightGoesOutAsItsObjectWould) {
    DAP::Variable plain;
    plain.name = "nTotal";
    plain.value = "15";
    plain.type = "N";
    DAP::Variable full;
    full.name = "aItens";
    full.evaluateName = "aItens";
    full.value = QString::fromUtf8("\"José\" \\ \n€ 😀");
    full.type = "A";
    full.variablesReference = 61;
    full.namedVariables = 3;
    full.indexedVariables = 2;
    full.presentationHint.kind = "data";
    full.presentationHint.attributes = QStringList{"readOnly", "rawString"};
    full.presentationHint.visibility = "private";
    DAP::Variable tokenLike = plain;
    tokenLike.name = "token";
    tokenLike.value = R"("token":"s3cr3t")";
    struct Case {
        const char* name;
        DAP::VariableList variables;
        bool success;
        QString message;
        qint64 requestSeq;
    };
    const Case cases[] = {
        {"an empty list", {}, true, {}, 4},
        {"optional members left out and set", {plain, full, DAP::Variable()}, true, {}, 7},
        {"a failure with what the answer held", {plain}, false, "Not all listed.", -3},
        {"a request_seq beyond a double", {plain}, true, {}, std::numeric_limits<qint64>::max()},
        {"texts that read like a token", {tokenLike}, true, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAP::Responses::VariablesResponse response;
        response.body.variables = c.variables;
        response.success = c.success;
        response.message = c.message;
        response.request_seq = c.requestSeq;
        const QByteArray written =
            Sent([&](tDAPMsg& m) { m.SendResponseOf(response, c.requestSeq); });
        EXPECT_EQ(written,
                  Sent([&](tDAPMsg& m) { m.SendResponse(ObjectFormOf(response), c.requestSeq); }));
        const std::string body = written.mid(written.indexOf("\r\n\r\n") + 4).toStdString();
        const std::string line = "DAP Snd - > (" + std::to_string(body.size()) + ") " + body + "\n";
        EXPECT_NE(Log().find(line), std::string::npos) << Log();
    }

    // The same for breakpoints: every optional member left out and set, a source with all it
    // can carry, and a failure that still lists them.
    DAP::Breakpoint verified;
    verified.verified = true;
    verified.line = 12;
    verified.source.name = "Main.nxs";
    verified.source.path = "/ws/Main.nxs";
    DAP::Breakpoint refused;
    refused.id = 4;
    refused.message = QString::fromUtf8("Não aceito: \"x\"");
    refused.line = 3;
    refused.column = 2;
    refused.endLine = 3;
    refused.endColumn = 9;
    refused.source = verified.source;
    refused.source.origin = "server";
    refused.source.adapterData = "d";
    refused.source.sources.append(DAP::Source{});
    refused.source.checksums.append(DAP::Checksum{2, "ab"});
    refused.source.checksums.append(DAP::Checksum{-1, "left out"});
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success);
        DAP::Responses::setBreakpointsResponse response;
        response.body.breakpoints = {verified, refused, DAP::Breakpoint()};
        response.success = success;
        response.message = success ? QString() : QStringLiteral("The server refused them.");
        const QByteArray written = Sent([&](tDAPMsg& m) { m.SendResponseOf(response, 9); });
        EXPECT_EQ(written, Sent([&](tDAPMsg& m) { m.SendResponse(ObjectFormOf(response), 9); }));
        EXPECT_TRUE(written.contains(R"("checksums":[{"algorithm":"SHA256","checksum":"ab"}])"))
            << written.constData();
    }

    // And for the events of a text for the user: its ZEK/log event and its output event, with
    // and without the source of a log point.
    DAP::Events::LogCustomEvent log;
    log.level = 'W';
    log.notify = true;
    log.message = QString::fromUtf8("Atenção \"x\"\n");
    DAP::Events::OutputEvent located;
    located.body.category = "console";
    located.body.output = "x = 1\n";
    located.body.source = verified.source;
    located.body.line = 12;
    DAP::Events::OutputEvent plainOutput;
    plainOutput.body.category = "important";
    plainOutput.body.output = located.body.output;
    plainOutput.body.line = 12; // no source: no line either
    const auto sameBytes = [](auto& event) {
        const QByteArray written = Sent([&](tDAPMsg& m) {
            m.SendEvent(event, [&event](DAP::JsonOut& out) { event.writeBody(out); });
        });
        EXPECT_EQ(written, Sent([&](tDAPMsg& m) { m.SendMessage(ObjectFormOf(event)); }));
        return written;
    };
    EXPECT_TRUE(sameBytes(log).contains(R"("notify":true)"));
    EXPECT_TRUE(sameBytes(located).contains(R"("line":12,"output")"));
    EXPECT_FALSE(sameBytes(plainOutput).contains(R"("line")"));

    // The progress of a long piece of work: what each kind carries, the rest left out.
    using Progress = DAP::Events::ProgressEvent;
    const struct {
        Progress::Kind kind;
        const char* message;
        int percentage;
        const char* body;
    } progress[] = {
        {Progress::Kind::Start, "", 0,
         R"({"body":{"percentage":0,"progressId":"p1","title":"Replay"},"event":"progressStart")"},
        {Progress::Kind::Update, "a\"b", 40,
         R"("body":{"message":"a\"b","percentage":40,"progressId":"p1"})"},
        {Progress::Kind::Update, "", -1, R"("body":{"progressId":"p1"})"},
        {Progress::Kind::End, "done", 100,
         R"({"body":{"message":"done","progressId":"p1"},"event":"progressEnd")"},
    };
    for (const auto& p : progress) {
        Progress event(p.kind);
        event.body.progressId = "p1";
        event.body.title = "Replay";
        event.body.message = QString::fromUtf8(p.message);
        event.body.percentage = p.percentage;
        const QByteArray written = sameBytes(event);
        EXPECT_TRUE(written.contains(p.body)) << written.constData();
    }
}

std::vector<QJsonObject> Messages(const std::string& text) {
    std::vector<QJsonObject> messages;
    const QByteArray all = QByteArray::fromStdString(text);
    for (int at = 0; at < all.size();) {
        const int blank = all.indexOf("\r\n\r\n", at);
        EXPECT_GT(blank, at);
        if (blank <= at) break;
        const int length = all.mid(at + 16, blank - at - 16).toInt();
        messages.push_back(QJsonDocument::fromJson(all.mid(blank + 4, length)).object());
        at = blank + 4 + length;
    }
    return messages;
}

// Every text for the user goes out twice: as the ZEK/log event, and as an output event that
// any client shows, in the category its level asks for. All numbered in turn from 1.
TEST_F(DapMsgTest, LogTextsGoOutAsZekLogAndAsOutputEvents) {
    testsupport::StdoutCapture out;
    msg.SendLog('W', QString::fromUtf8("Atenção"));
    msg.SendNotify('X', "done");
    msg.SendLog('I', "info\n");
    msg.SendNotify('E', "falhou");
    DAP::Source source;
    source.name = "Vendas.nxs";
    source.path = "/ws/Vendas.nxs";
    msg.SendLogPoint("VENDAS.NXS(30) total={15}", source, 30);
    msg.SendCustomEvent("status", "");
    msg.SendCustomEvent("status", "ready");

    ASSERT_TRUE(msg.Flush());
    const std::vector<QJsonObject> messages = Messages(out.Text());
    ASSERT_EQ(messages.size(), 12u);
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i]["seq"].toInt(), int(i) + 1);
    struct Expected {
        QString level;
        bool notify;
        QString category;
        QString output;
    };
    const Expected expected[] = {
        {"WARN", false, "important", QString::fromUtf8("Atenção\n")},
        {"CONSOLE", true, "console", "done\n"},
        {"INFO", false, "console", "info\n"},
        {"ERROR", true, "important", "falhou\n"},
        {"WARN", false, "console", "VENDAS.NXS(30) total={15}\n"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject log = messages[2 * i];
        const QJsonObject output = messages[2 * i + 1];
        EXPECT_EQ(log["event"].toString(), "ZEK/log");
        EXPECT_EQ(log["body"]["level"].toString(), expected[i].level);
        EXPECT_EQ(log["body"]["notify"].toBool(), expected[i].notify);
        EXPECT_EQ(log["body"]["message"].toString() + (i == 2 ? "" : "\n"), expected[i].output);
        EXPECT_EQ(output["event"].toString(), "output");
        EXPECT_EQ(output["body"]["category"].toString(), expected[i].category);
        EXPECT_EQ(output["body"]["output"].toString(), expected[i].output);
    }
    // Only the log point's text says where it comes from.
    EXPECT_FALSE(messages[1]["body"].toObject().contains("source"));
    EXPECT_EQ(messages[9]["body"]["source"].toObject(),
              QJsonObject({{"name", "Vendas.nxs"}, {"path", "/ws/Vendas.nxs"}}));
    EXPECT_EQ(messages[9]["body"]["line"].toInt(), 30);
    EXPECT_EQ(messages[10], QJsonObject({{"seq", 11}, {"type", "event"}, {"event", "ZEK/status"}}));
    EXPECT_EQ(messages[11]["body"].toString(), "ready");
}

// One writer numbers everything, whichever thread sends: on the wire the numbers rise by one
// from 1, and a response echoes its request's number whole.
TEST_F(DapMsgTest, MessagesFromTwoThreadsAreNumberedInTheOrderTheyAreWritten) {
    constexpr int kEach = 2000;
    std::string text;
    {
        testsupport::StdoutCapture out;
        const auto send = [this](bool responses) {
            for (int i = 0; i < kEach; ++i) {
                if (responses) {
                    msg.SendResponse(QJsonObject{{"type", "response"}, {"command", "threads"}},
                                     std::numeric_limits<qint64>::max() - i);
                } else {
                    msg.SendLog('I', QStringLiteral("line %1").arg(i));
                }
            }
        };
        std::thread other(send, true);
        send(false);
        other.join();
        ASSERT_TRUE(msg.Flush());
        text = out.Text();
    }
    // Read as text: a JSON double cannot hold the 64-bit numbers.
    const std::vector<QJsonObject> messages = Messages(text);
    ASSERT_EQ(messages.size(), size_t(3 * kEach));
    for (size_t i = 0; i < messages.size(); ++i)
        ASSERT_EQ(messages[i]["seq"].toInt(), int(i) + 1) << i;
    EXPECT_NE(text.find(R"("request_seq":9223372036854775807,)"), std::string::npos);
    EXPECT_NE(text.find(R"("request_seq":9223372036854773808,)"), std::string::npos);
    EXPECT_EQ(msg.LastSeq(), 3 * kEach);
}

// No frame is passed over in silence: what names a request is answered with an error response
// that says what is wrong (request_seq 0 when the seq of a message that parses is no whole
// number), anything else dropped is said in an important output event. Nothing of these reaches
// the controller.
TEST_F(DapMsgTest, FramesThatCannotBeTakenAreAnsweredOrReported) {
    struct Case {
        const char* name;
        QByteArray input;
        // An error response: its request_seq and command, and a text its message holds; or, with
        // command null, an output event holding the text.
        qint64 requestSeq;
        QString command;
        QString text;
    };
    // A name that a terminal would obey, and far too long to quote whole: the words show it
    // plain and cut, while the response's command member stays what the client sent.
    const QByteArray hostile = R"(ev\u001b[2J\ral\u0085ate)" + QByteArray(2000, 'x');
    const QString hostileName = QStringLiteral("ev\x1b[2J\ral\u0085ate") + QString(2000, 'x');
    const Case cases[] = {
        // No answer can name a request whose seq is read from anything but its whole message:
        // text that is not JSON is said, with the request it seems to be.
        {"not JSON, request readable", Frame(R"({"type":"request","seq":12,"command":"next",})"), 0,
         QString(),
         "it is not valid JSON (object is missing after a comma at offset 45); it seems to be "
         "the request \"next\", whose seq could not be read."},
        {"not JSON, nothing readable", Frame(R"({"type":"request","seq":12,})"), 0, QString(),
         "is not valid JSON"},
        {"seq not a number", Frame(R"({"type":"request","seq":"12","command":"threads"})"), 0,
         "threads", "seq must be a whole number"},
        {"seq a fraction", Frame(R"({"type":"request","seq":1.5,"command":"threads"})"), 0,
         "threads", "seq must be a whole number"},
        {"arguments of the wrong type",
         Frame(RequestJson(7, "stackTrace", R"({"threadId":1,"startFrame":"0"})")), 7, "stackTrace",
         "startFrame must be a whole number"},
        {"arguments not an object", Frame(RequestJson(8, "scopes", "[1]")), 8, "scopes",
         "arguments must be an object"},
        {"no command", Frame(R"({"type":"request","seq":9})"), 9, "", "command must be a string"},
        {"no type", Frame(R"({"seq":10,"command":"threads"})"), 10, "threads",
         R"(type must be "request")"},
        {"an unknown kind of message", Frame(R"({"type":"notice","seq":3})"), 0, QString(),
         R"(type must be "request")"},
        {"a body that runs on", "Content-Length: 46\r\n\r\n" + RequestJson(11, "next") + "xy", 11,
         "next",
         "is not valid JSON (garbage at the end of the document at offset 44); its "
         "Content-Length (46) runs 2 bytes past the message."},
        {"a body that is no object", "Content-Length: 5\r\n\r\n[1,2]", 0, QString(),
         "it is not a JSON object"},
        // A header part that cannot be taken, reported with what was wrong in it (none of its
        // bytes once a header has been taken: framer_test.cpp).
        {"a bad length", "Content-Length: x1\r\n\r\n", 0, QString(),
         "its header part is not DAP (the Content-Length (2 bytes, not shown), which is not a "
         "length from 1 to 16777216)"},
        // Dropped at its first byte, fed here one at a time: that byte is all it counts.
        {"another header", "Content-Length: 2\r\nHost: x\r\n\r\n", 0, QString(),
         "its header part is not DAP (the header line (1 byte, not shown), which is not a DAP "
         "header (DAP allows Content-Length and Content-Type))"},
        {"no length", "Content-Type: text/plain\r\n\r\n", 0, QString(),
         "its header part is not DAP (a header without Content-Length)"},
        {"a command name with control characters, 2,000 letters long",
         Frame(R"({"type":"request","seq":"5","command":")" + hostile + R"("})"), 0, hostileName,
         QStringLiteral("The request \"ev\\x1b[2J\\ral\\u0085ate") + QString(51, 'x') +
             QStringLiteral("\"... was not taken: seq must be a whole number.")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        delivered.clear();
        std::string text;
        {
            testsupport::StdoutCapture out;
            Feed(k.input);
            ASSERT_TRUE(msg.Flush());
            text = out.Text();
        }
        EXPECT_TRUE(delivered.empty());
        const std::vector<QJsonObject> messages = Messages(text);
        ASSERT_EQ(messages.size(), 1u) << text;
        const QJsonObject& m = messages[0];
        // Whatever the client sent, the words are one plain line.
        const QString words = k.command.isNull() ? m["body"]["output"].toString().chopped(1)
                                                 : m["message"].toString();
        for (const QChar c : words)
            EXPECT_FALSE(c.category() == QChar::Other_Control) << text;
        if (!k.command.isNull()) {
            EXPECT_EQ(m["type"], "response");
            EXPECT_EQ(m["success"], false);
            EXPECT_EQ(m["request_seq"].toDouble(), double(k.requestSeq));
            EXPECT_EQ(m["command"], k.command);
            EXPECT_TRUE(m["message"].toString().contains(k.text)) << text;
            EXPECT_EQ(m["body"].toObject(), QJsonObject());
        } else {
            EXPECT_EQ(m["event"], "output");
            EXPECT_EQ(m["body"]["category"], "important");
            EXPECT_TRUE(m["body"]["output"].toString().contains(k.text)) << text;
        }
        // A good frame behind is still taken.
        Feed(kOne);
        EXPECT_EQ(delivered.size(), 1u);
    }
}

// The token, however its key is spelled and wherever it sits, in frames that parse and in
// frames that do not, never reaches the log; the wire is unchanged.
TEST_F(DapMsgTest, TheConnectionTokenNeverReachesTheLog) {
    const QByteArray frames[] = {
        R"({"token":"s3cr3t"})",
        R"({"t\oken":"s3cr3t"})",
        R"({"to\ken":"s3cr3t"})",
        R"({"tok\en":"s3cr3t"})",
        R"({"\t\o\k\e\n":"x","tok\e\n":"y","\u0074oken":"s3cr3t"})",
        R"({"t\u006f\u006B\u0065\u006e":"s3cr3t"})",
        R"({"\/token":"not it","token" : "s3cr3t\u0022\\"})",
        R"({"a":{"b":[{"token":"s3cr3t"}]}})",
        R"({"token":{"value":"s3cr3t"}})",
        R"({"token":["s3cr3t"]})",
        R"({"token":"s3cr3t","token":"again"})",
        R"({"token":"again","token":"s3cr3t"})",
        // Frames that do not parse: only their lengths reach the log.
        R"({"token":"s3cr3t",})",
        R"({"token":"s3cr3t" "x"})",
        R"({"token":s3cr3t})",
        R"({"t\oken":"s3cr3t"}})",
    };
    {
        // From the first answer on: the writer writes what standard output was when it began.
        testsupport::StdoutCapture out;
        for (const QByteArray& body : frames)
            Feed(Frame(RequestJson(1, "launch", body)));
        // Counted short: the bytes its length says, which do not parse.
        Feed("Content-Length: 26\r\n\r\n" + QByteArray(R"({"token":"s3cr3t","type":"request"})"));
        msg.SendMessage(QJsonObject{{"body", QJsonObject{{"token", "s3cr3t"}}}});
        ASSERT_TRUE(msg.Flush());
        // The wire is unchanged.
        EXPECT_NE(out.Text().find(R"({"body":{"token":"s3cr3t"})"), std::string::npos);
    }
    // A token that is not a text makes its launch a wrong request, answered, not delivered.
    EXPECT_EQ(delivered.size(), 10u);
    const std::string log = Log();
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(log.find("\\u0073"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("arguments":{"token":"********"})"), std::string::npos) << log;
    EXPECT_NE(log.find(R"({"a":{"b":[{"token":"********"}]}})"), std::string::npos) << log;
    // The one writer numbers what it sends, whatever number the caller gave.
    EXPECT_NE(log.find(R"({"body":{"token":"********"},"seq":)"), std::string::npos) << log;
}

// Copying, masking and formatting a frame for the log is done only when a sink will take the
// line: with standard error off and no file at INFO, no frame is masked either way; a file at
// INFO receives both directions masked.
TEST_F(DapMsgTest, FramesAreMaskedForTheLogOnlyWhenASinkTakesThem) {
    struct Case {
        const char* sinks;
        int fileVerbosity; // below FATAL: no file
        long masked;
    };
    const Case cases[] = {
        {"none", nexlog::Verbosity_FATAL - 1, 0},
        {"a file at WARNING", nexlog::Verbosity_WARNING, 0},
        {"a file at INFO", nexlog::Verbosity_INFO, 2},
        {"a file at 9", nexlog::Verbosity_9, 2},
    };
    int seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinks);
        nexlog::Reset();
        const std::string path = dir.File(std::to_string(seq) + ".log");
        if (c.fileVerbosity >= nexlog::Verbosity_FATAL) {
            ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, c.fileVerbosity));
        }
        nexlog::StderrOff();
        const long before = DAP::LoggedFrameCount();
        Feed(Frame(RequestJson(++seq, "launch", R"({"token":"s3cr3t"})")));
        {
            testsupport::StdoutCapture out;
            msg.SendMessage(QJsonObject{{"body", QJsonObject{{"token", "s3cr3t"}}}});
            ASSERT_TRUE(msg.Flush());
            EXPECT_NE(out.Text().find("s3cr3t"), std::string::npos); // the wire is unchanged
        }
        EXPECT_EQ(DAP::LoggedFrameCount() - before, c.masked);
        ASSERT_EQ(delivered.size(), static_cast<std::size_t>(seq));
        if (c.masked == 0) continue;
        const std::string log = testsupport::ReadFile(path);
        EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
        EXPECT_NE(log.find(R"(DAP Rcv < - {"arguments":{"token":"********"})"), std::string::npos)
            << log;
        EXPECT_NE(log.find(R"(DAP Snd - > ()"), std::string::npos) << log;
        EXPECT_NE(log.find(R"({"body":{"token":"********"},"seq":)"), std::string::npos) << log;
    }
}

TEST(DapLogMaskTest, FramesAreLoggedAsParsedWithEveryTokenMasked) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {R"({"token":"abc"})", R"({"token":"********"})"},
        {R"({ "x" : 1, "token" : "a\"b\\" })", R"({"token":"********","x":1})"},
        {R"({"a":{"token":"1"},"b":[{"token":"2"},[{"token":3}]]})",
         R"({"a":{"token":"********"},"b":[{"token":"********"},[{"token":"********"}]]})"},
        {R"({"token":12,"tokens":"x","Token":"y"})",
         R"({"Token":"y","token":"********","tokens":"x"})"},
        {R"({"program":"token"})", R"({"program":"token"})"},
        {R"({"t\oken":"abc","\u0074okens":"d"})", R"({"token":"********","tokens":"d"})"},
        {R"({"s":"\u00e9\n"})", "{\"s\":\"\xc3\xa9\\n\"}"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DAP::LoggedFrame(QJsonDocument::fromJson(in).object()), out) << in.toStdString();
    EXPECT_EQ(DAP::UnparsedFrame(12, "garbage"), "a frame of 12 bytes, not shown: garbage");
}

} // namespace
