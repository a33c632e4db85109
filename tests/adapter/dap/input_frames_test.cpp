// What waits for the main thread is bounded in bytes, and nothing past the bound is dropped in
// silence: it is answered at once, in words, except an ending request, which still waits (within
// its own room) so that it reaches the main thread.
#include "adapter/dap/channel.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/input_frames.h"
#include "adapter/dap/input_observer.h"
#include "adapter/dap/owed_answers.h"
#include "adapter/dap/received.h"
#include "dap_test_util.h"
#include "platform/log.h"
#include "qt_print.h"
#include "support/log_file.h"
#include "support/qt_app.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using testsupport::Frame;
using testsupport::RequestJson;

// The one message written for each piece answered at once, as JSON.
class InputFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::QtApp();
        nexlog::StderrOff();
        msg.SetSink([this](const QByteArray& message) {
            written.push_back(
                QJsonDocument::fromJson(message.mid(message.indexOf("\r\n\r\n") + 4)).object());
        });
        input.SetObserver(&counts);
        DAP::WireInput(&input, &msg);
        QObject::connect(&msg, &tDAPMsg::RequestReceived, [this](DAP::Request* r) {
            taken << QString::number(r->seq) + " " + r->command;
        });
    }

    // Requests until the bound is reached, none taken; their count.
    int FillToTheBound() {
        int n = 0;
        const QByteArray pad(4000, 'p');
        while (input.HeldBytes() < DAP::InputFrames::kHeldBytes) {
            ++n;
            input.Feed(Frame(RequestJson(n, "evaluate", R"({"expression":")" + pad + "\"}")));
        }
        return n;
    }

    testsupport::HeardInput counts;
    tDAPMsg msg;
    DAP::InputFrames input;
    std::vector<QJsonObject> written;
    QStringList taken;
};

TEST_F(InputFramesTest, PastTheBoundEachMessageIsAnsweredAtOnceInWords) {
    const int filled = FillToTheBound();
    ASSERT_TRUE(written.empty()) << "nothing is answered within the bound";
    const qint64 held = input.HeldBytes();
    EXPECT_LT(held, DAP::InputFrames::kHeldBytes + 4200);
    const struct {
        const char* name;
        QByteArray bytes;
        // An error response to this command and request_seq, or an important output (command
        // null); with a text its message holds.
        const char* command;
        qint64 requestSeq;
        const char* text;
    } cases[] = {
        {"a request", Frame(RequestJson(900001, "stackTrace", R"({"threadId":1})")), "stackTrace",
         900001, "The request \"stackTrace\" was not taken: the adapter is busy, with "},
        {"an event", Frame(R"({"seq":900002,"type":"event","event":"stopped"})"), nullptr, 0,
         "A message from the client was dropped: the adapter is busy, with "},
        {"a header that is no length", "Content-Length: not-a-length\r\n", nullptr, 0,
         "its header part is not DAP (the Content-Length (12 bytes, not shown), which is not a "
         "length"},
        // Read from the header behind the bad one; no seq is read from text that is not JSON.
        {"a frame that is not JSON", Frame(R"({"seq":900003,"type":"request","command":"next",})"),
         nullptr, 0,
         "is not valid JSON (object is missing after a comma at offset 49); it seems to be the "
         "request \"next\", whose seq could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        written.clear();
        input.Feed(c.bytes);
        ASSERT_EQ(written.size(), 1u);
        const QJsonObject& m = written[0];
        if (c.command != nullptr) {
            EXPECT_EQ(m["type"], "response");
            EXPECT_EQ(m["success"], false);
            EXPECT_EQ(m["command"], c.command);
            EXPECT_EQ(m["request_seq"].toDouble(), double(c.requestSeq));
            EXPECT_TRUE(m["message"].toString().contains(c.text)) << m["message"].toString().toStdString();
        } else {
            EXPECT_EQ(m["event"], "output");
            EXPECT_EQ(m["body"]["category"], "important");
            EXPECT_TRUE(m["body"]["output"].toString().contains(c.text))
                << m["body"]["output"].toString().toStdString();
        }
    }
    EXPECT_EQ(input.HeldBytes(), held);

    // Ending requests still wait past the bound, within their room; past it they are answered too.
    written.clear();
    int endings = 0;
    while (written.empty()) {
        ++endings;
        input.Feed(Frame(RequestJson(1000000 + endings, endings % 2 ? "disconnect" : "terminate")));
    }
    EXPECT_EQ(counts.endings.load(), endings - 1);
    EXPECT_GE(counts.endings.load(), DAP::InputFrames::kEndingRoom / 128);
    EXPECT_LE(input.HeldBytes() - held, DAP::InputFrames::kEndingRoom);
    EXPECT_TRUE(written[0]["message"].toString().contains("the adapter is busy"));
    EXPECT_EQ(counts.taken.load(), 0);

    // The main thread takes everything held, in order; then what comes is held again.
    QCoreApplication::processEvents();
    EXPECT_EQ(counts.taken.load(), counts.frames.load());
    ASSERT_EQ(taken.size(), filled + endings - 1);
    EXPECT_EQ(taken.first(), "1 evaluate");
    EXPECT_EQ(taken[filled - 1], QString::number(filled) + " evaluate");
    EXPECT_EQ(taken[filled], "1000001 disconnect");
    EXPECT_EQ(input.HeldBytes(), 0);
    written.clear();
    input.Feed(Frame(RequestJson(7, "threads")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(taken.last(), "7 threads");
}

// One large request held just below the bound takes what is held past the bound and the ending
// room together: a disconnect behind it is held all the same, and the end watch hears of it.
TEST_F(InputFramesTest, AnEndingRequestHasItsRoomWhateverALargeRequestTookPastTheBound) {
    const QByteArray pad(4000, 'p');
    int n = 0;
    while (input.HeldBytes() < DAP::InputFrames::kHeldBytes - 8192)
        input.Feed(Frame(RequestJson(++n, "evaluate", R"({"expression":")" + pad + "\"}")));
    const QByteArray large(80000, 'x');
    input.Feed(Frame(RequestJson(++n, "evaluate", R"({"expression":")" + large + "\"}")));
    ASSERT_GT(input.HeldBytes(), DAP::InputFrames::kHeldBytes + DAP::InputFrames::kEndingRoom);
    input.Feed(Frame(RequestJson(1000001, "disconnect")));
    EXPECT_TRUE(written.empty()) << "answered as busy";
    EXPECT_EQ(counts.endings.load(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(taken.last(), "1000001 disconnect");
}

// A main thread that keeps taking, however much slower than the reader, is waited for at the
// bound: a burst far past it is all taken, in order, and nothing is answered as busy; also when
// one read holds more than the bound, so that the main thread must be asked to take while the
// read is still being framed.
TEST_F(InputFramesTest, AtTheBoundTheReaderWaitsForAMainThreadThatTakes) {
    QByteArray burst;
    int count = 0;
    while (burst.size() < 4 * DAP::InputFrames::kHeldBytes)
        burst += Frame(RequestJson(++count, "evaluate", R"({"expression":"aItens[1]"})"));
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [](DAP::Request* r) {
        if (r->seq % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread reader([&] {
        input.Feed(burst.left(65536));
        input.Feed(burst.mid(65536));
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return taken.size() == count; }, 30000))
        << taken.size() << " of " << count;
    reader.join();
    EXPECT_TRUE(written.empty()) << "answered as busy: " << written.size();
    EXPECT_EQ(taken.last(), QString::number(count) + " evaluate");
    EXPECT_EQ(counts.frames.load(), count);
    EXPECT_EQ(counts.taken.load(), count);
}

// A receiver that processes events (a handler waiting on the server) gets the pieces read
// meanwhile inside its own handling, in order, each once.
TEST_F(InputFramesTest, APieceTakenWhileAReceiverIsStillHandlingOne) {
    QStringList order;
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [&](DAP::Request* r) {
        order << "begin " + r->command;
        if (r->seq == 1) {
            // The reader reads on while this handler waits, and the wait runs events.
            input.Feed(Frame(RequestJson(2, "stackTrace")) + Frame(RequestJson(3, "scopes")));
            QCoreApplication::processEvents();
        }
        order << "end " + r->command;
    });
    input.Feed(Frame(RequestJson(1, "threads")));
    QCoreApplication::processEvents();
    EXPECT_EQ(order, QStringList({"begin threads", "begin stackTrace", "end stackTrace",
                                  "begin scopes", "end scopes", "end threads"}));
    EXPECT_EQ(counts.taken.load(), 3);
    EXPECT_EQ(input.HeldBytes(), 0);
}

// A client that writes as fast as the main thread takes its requests cannot keep the main thread
// from its other events (a server's message, the end watch's quit): each turn hands on what was
// held when it began, no more.
TEST_F(InputFramesTest, AWriterThatNeverStopsLeavesTheMainThreadItsOtherEvents) {
    constexpr int kFlood = 2000;
    bool otherRan = false;
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [&](DAP::Request* r) {
        // The reader has read the next one meanwhile.
        if (r->seq < kFlood && !otherRan) input.Feed(Frame(RequestJson(int(r->seq) + 1, "threads")));
    });
    input.Feed(Frame(RequestJson(1, "threads")));
    QObject other;
    QMetaObject::invokeMethod(&other, [&] { otherRan = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(otherRan);
    EXPECT_LT(taken.size(), kFlood);
    EXPECT_EQ(taken.first(), "1 threads");
}

// The responses among the frames written, by the seq of their requests.
std::map<qint64, QJsonObject> Responses(const std::string& written) {
    std::map<qint64, QJsonObject> responses;
    for (std::size_t at = 0; at < written.size();) {
        const std::size_t blank = written.find("\r\n\r\n", at);
        if (blank == std::string::npos) break;
        const std::size_t length = std::stoul(written.substr(at + 16, blank - at - 16));
        const QJsonObject message =
            QJsonDocument::fromJson(QByteArray::fromStdString(written.substr(blank + 4, length)))
                .object();
        if (message.value("type").toString() == "response") {
            const auto seq = qint64(message.value("request_seq").toDouble());
            EXPECT_EQ(responses.count(seq), 0u) << "answered twice: " << seq;
            responses[seq] = message;
        }
        at = blank + 4 + length;
    }
    return responses;
}

// A pipe that nobody reads, with more than the bound of the pause waiting to go into it.
struct StuckOutput {
    StuckOutput() {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        msg = std::make_unique<tDAPMsg>(nullptr, fds[1]);
        // The session's own output, more than the bound: nobody takes it.
        const QString text(64 * 1024, QLatin1Char('o'));
        for (int i = 0; i < 80; ++i)
            msg->SendOutput(QStringLiteral("console"), text);
    }
    // The editor reads everything, from now on.
    void Read() {
        reader = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                written.append(buffer, std::size_t(n));
        });
    }
    // What the editor read once the adapter's side has gone.
    std::string Close() {
        msg.reset();
        ::close(fds[1]);
        if (reader.joinable()) reader.join();
        ::close(fds[0]);
        return written;
    }

    int fds[2] = {-1, -1};
    std::unique_ptr<tDAPMsg> msg;
    std::thread reader;
    std::string written;
};

// An editor that reads nothing of what is written to it (its pipe full): nothing that reads its
// input waits on it. Past 4 MiB waiting to go out, the main thread takes no requests, but an
// ending request, with what came before it, is taken all the same; the reader reads on, and what
// it answers at once past its bound is owed, not written. Once the editor reads, the answers owed
// go out, and the rest is taken: every request is taken or answered, once.
TEST(InputPauseTest, AnEditorThatDoesNotReadNeverHoldsTheReaderAndCannotKeepTheSessionFromItsEnd) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    testsupport::HeardInput counts;
    QStringList taken;
    StuckOutput out;
    {
        tDAPMsg& msg = *out.msg;
        DAP::InputFrames input;
        input.SetObserver(&counts);
        DAP::WireInput(&input, &msg);
        QObject::connect(&msg, &tDAPMsg::RequestReceived,
                         [&](DAP::Request* r) { taken << QString::number(r->seq) + " " + r->command; });
        input.Feed(Frame(RequestJson(1, "threads")));
        QCoreApplication::processEvents();
        EXPECT_TRUE(taken.isEmpty()) << "taken while 5 MiB wait to go out";

        // The reader reads on: past its bound, what it answers at once is owed, and no read
        // waits for the editor.
        const qint64 seqBefore = msg.LastSeq();
        const auto began = std::chrono::steady_clock::now();
        std::thread reader([&] {
            for (int seq = 2; seq < 4000; ++seq)
                input.Feed(Frame(RequestJson(seq, "evaluate", R"({"expression":"aItens[1]"})")));
            input.Feed(Frame(RequestJson(4000, "disconnect")));
        });
        reader.join();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(msg.LastSeq(), seqBefore) << "an answer was written past the bound";
        EXPECT_NE(log.Text().find("The client has not taken "), std::string::npos) << log.Text();
        EXPECT_EQ(counts.endings.load(), 1);

        // The disconnect is taken, with everything held before it.
        ASSERT_TRUE(testsupport::WaitFor([&] { return taken.contains("4000 disconnect"); }));
        EXPECT_EQ(taken.first(), "1 threads");
        const int held = int(taken.size());
        input.Feed(Frame(RequestJson(4001, "threads")));
        QCoreApplication::processEvents();
        EXPECT_EQ(taken.size(), held) << "taken after the ending request while nothing was read";

        // The editor reads: the pause ends, the answers owed go out, and the rest is taken.
        out.Read();
        EXPECT_TRUE(testsupport::WaitFor([&] { return taken.contains("4001 threads"); }, 10000));
        EXPECT_TRUE(msg.Flush());
    }
    const std::map<qint64, QJsonObject> answered = Responses(out.Close());
    std::set<qint64> took;
    for (const QString& request : taken)
        took.insert(request.section(QLatin1Char(' '), 0, 0).toLongLong());
    for (int seq = 1; seq <= 4001; ++seq) {
        ASSERT_NE(took.count(seq), answered.count(seq)) << "request " << seq
                                                        << " taken and answered, or neither";
        if (took.count(seq) == 0) {
            const QString message = answered.at(seq).value("message").toString();
            EXPECT_TRUE(message.contains("is busy")) << message.toStdString();
        }
    }
    EXPECT_NE(log.Text().find("answers that the input's reader owed it were written; 0 were "
                              "dropped past their bound"),
              std::string::npos)
        << log.Text();
    // The reader's own count says what became of them: none was dropped.
    EXPECT_NE(log.Text().find(" and 0 were dropped with their answers"), std::string::npos)
        << log.Text();
}

// What the reader owes a client that takes nothing is bounded: past OwedAnswers::kBytes an
// answer is dropped, counted and said in the log; those kept go out, in order, once it reads.
TEST(InputPauseTest, TheAnswersOwedToAClientThatTakesNothingAreBounded) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    StuckOutput out;
    const auto refused = [](int seq) {
        DAP::Received piece;
        piece.answer = true;
        piece.seq = seq;
        piece.command = QStringLiteral("evaluate");
        piece.problem = QStringLiteral("it is not valid JSON");
        return piece;
    };
    int kept = 0;
    while (kept < 1000000 && out.msg->TurnAway(refused(kept + 1), 0))
        ++kept;
    const qint64 each = DAP::OwedAnswers::kAnswerCost + 2 * (8 + 20);
    EXPECT_EQ(kept, DAP::OwedAnswers::kBytes / each);
    for (int more = 2; more <= 5; ++more)
        EXPECT_FALSE(out.msg->TurnAway(refused(kept + more), 0));
    EXPECT_NE(log.Text().find("have reached their bound"), std::string::npos) << log.Text();
    out.Read();
    EXPECT_TRUE(out.msg->Flush());
    const std::map<qint64, QJsonObject> answered = Responses(out.Close());
    ASSERT_EQ(int(answered.size()), kept);
    EXPECT_EQ(answered.begin()->first, 1);
    EXPECT_EQ(answered.rbegin()->first, kept);
    EXPECT_EQ(answered.at(kept).value("message").toString().toStdString(),
              "The request \"evaluate\" was not taken: it is not valid JSON.");
    EXPECT_NE(log.Text().find(QStringLiteral("the %1 answers that the input's reader owed it "
                                             "were written; 5 were dropped past their bound")
                                  .arg(kept)
                                  .toStdString()),
              std::string::npos)
        << log.Text();
}

// The input's end hands on what waited for more of it (a body cut short in its seq, whose rest
// never came) before the end watch hears of the end, which may end the adapter at once.
TEST(InputEndTest, WhatWaitedForMoreIsHandedOnBeforeTheEndIsHeard) {
    testsupport::QtApp();
    nexlog::StderrOff();
    struct Order : DAP::InputObserver {
        QStringList heard;
        void FrameRead(bool) override { heard << "read"; }
        void FrameTaken() override {}
        void InputEnded() override { heard << "ended"; }
    } order;
    DAP::InputFrames input;
    input.SetObserver(&order);
    QStringList handed;
    QObject::connect(&input, &DAP::InputFrames::received,
                     [&](const DAP::Received& piece) { handed << piece.problem; });
    const QByteArray cut = R"({"command":"next","type":"request","seq":7)";
    input.Feed(Frame(RequestJson(1, "threads")) + "Content-Length: " +
               QByteArray::number(cut.size()) + "\r\n\r\n" + cut);
    EXPECT_EQ(order.heard, QStringList{"read"});
    input.Ended();
    EXPECT_EQ(order.heard, (QStringList{"read", "read", "ended"}));
    input.Deliver();
    ASSERT_EQ(handed.size(), 2);
    EXPECT_TRUE(handed[1].endsWith("it seems to be the request \"next\", whose seq could not be "
                                   "read: the message it begins does not end before the input's "
                                   "end"))
        << handed[1].toStdString();
}

} // namespace
