// The ending requests seen on the reader's side: exactly the frames that the main thread takes as
// disconnect or terminate requests, however the bytes are cut into reads.
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/input_frames.h"
#include "adapter/dap/input_observer.h"
#include "adapter/dap/requests.h"
#include "dap_test_util.h"
#include "platform/log.h"
#include "qt_print.h"
#include "support/qt_app.h"

#include <QCoreApplication>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::Frame;
using testsupport::RequestJson;

// A stream of mixed frames, what the main thread must take of it (each request as "seq command")
// and how many of those are ending requests.
struct Mixed {
    QByteArray stream;
    QStringList taken;
    int endings = 0;
};

Mixed MixedStream() {
    const QByteArray disconnect = Frame(RequestJson(1, "disconnect"));
    const QByteArray pad10k(10000, 'y');
    Mixed m;
    const auto add = [&m](const QByteArray& bytes, const QString& taken = {}, bool ending = false) {
        m.stream += bytes;
        if (!taken.isEmpty()) m.taken << taken;
        if (ending) ++m.endings;
    };
    add("garbage\r\n" + disconnect, "1 disconnect", true);
    add(Frame(R"({"command":"terminate","seq":2,"type":"request"})"), "2 terminate", true);
    // Only a frame's own command counts.
    add(Frame(RequestJson(3, "evaluate", R"({"command":"disconnect","expression":"x"})")),
        "3 evaluate");
    add(Frame(RequestJson(4, "evaluate", R"({"expression":"\"command\":\"disconnect\""})")),
        "4 evaluate");
    add(Frame(R"({"seq":5,"type":"event","event":"stopped","command":"disconnect"})"));
    // A body that is no object is refused by the JSON reader; the frame behind it is taken.
    add("Content-Length: 5\r\n\r\n[1,2]");
    // The header part as the base protocol has it: names in any case, no blank after the
    // colon, a Content-Type.
    const QByteArray typed = RequestJson(6, "terminate");
    add("content-length:" + QByteArray::number(typed.size()) +
            "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" + typed,
        "6 terminate", true);
    // Lengths with leading zeros, and lengths of five digits.
    const QByteArray padded = RequestJson(7, "disconnect");
    add("Content-Length: 000" + QByteArray::number(padded.size()) + "\r\n\r\n" + padded,
        "7 disconnect", true);
    add(Frame(RequestJson(8, "evaluate", R"({"expression":")" + pad10k + R"("})")), "8 evaluate");
    add(Frame(RequestJson(9, "disconnect", R"({"restart":false,"x":")" + pad10k + R"("})")),
        "9 disconnect", true);
    // Frames that the JSON reader or the decoder refuses are no ending requests.
    add(Frame(R"({"seq":10,"type":"request","command":"disconnect","x":01})"));
    add(Frame("{\"seq\":11,\"type\":\"request\",\"command\":\"disconnect\",\"x\":\"\xff\xfe\"}"));
    add(Frame(R"({"seq":12,"type":"request","command":"disconnect","x":)" +
              QByteArray(2000, '[') + QByteArray(2000, ']') + "}"));
    add(Frame(R"({"seq":"13","type":"request","command":"terminate"})"));
    add(Frame(R"({"seq":14,"type":"request","command":"disconnect","command":"threads"})"),
        "14 threads");
    // A body that begins with a blank is JSON all the same.
    add(Frame(" " + RequestJson(15, "disconnect")), "15 disconnect", true);
    // A header line too long: dropped, with the disconnect behind it, up to the next line; and a
    // body that runs on past its object, refused by the JSON reader.
    const QByteArray body = RequestJson(16, "disconnect");
    add("Content-Length: " + QByteArray(300, ' ') + QByteArray::number(body.size()) +
        "\r\n\r\n" + body + "\r\n");
    add("Content-Length: " + QByteArray::number(body.size() + 2) + "\r\n\r\n" + body + " x");
    add(Frame(RequestJson(17, "threads")), "17 threads");
    add(Frame("{}"));
    // Lengths a client counted wrong cost their own frame alone: one counted in characters, one
    // whose body holds a zero byte (dropped as it arrives, so the body takes the next frame's
    // first byte), and a dropped header part whose body holds a header's text followed by an
    // object's beginning, which takes the disconnect's header into its body.
    const QByteArray nao = RequestJson(18, "evaluate", R"({"expression":"não"})");
    add("Content-Length: " + QByteArray::number(QString::fromUtf8(nao).size()) + "\r\n\r\n" + nao +
            Frame(RequestJson(19, "disconnect")),
        "19 disconnect", true);
    const QByteArray zero = RequestJson(20, "evaluate", QByteArray(R"({"expression":"x)") +
                                                            '\0' + R"("})");
    add("Content-Length: " + QByteArray::number(zero.size()) + "\r\n\r\n" + zero +
            Frame(RequestJson(21, "terminate")),
        "21 terminate", true);
    add("Content-Length: x\r\n\r\njunk Content-Length: 60\r\n\r\n{\"a\":" +
            Frame(RequestJson(22, "disconnect")),
        "22 disconnect", true);
    add(disconnect, "1 disconnect", true);
    return m;
}

// What a reader heard and the main thread took.
struct Seen {
    int heardEndings = 0; // the observer's ending requests, heard on the reader's side
    int heardFrames = 0;
    int takenFrames = 0;
    QStringList taken;
    int takenEndings = 0; // disconnect and terminate requests the main thread received
    int answered = 0;     // error responses and reports of what was refused
};

// The stream read in pieces cut after the given offsets, the main thread taking nothing until
// all of it is read.
Seen ThroughTheReader(const QByteArray& stream, const std::vector<int>& cuts) {
    Seen seen;
    testsupport::HeardInput observer;
    tDAPMsg msg;
    msg.SetSink([&seen](const QByteArray&) { ++seen.answered; });
    DAP::InputFrames input;
    input.SetObserver(&observer);
    QObject::connect(&input, &DAP::InputFrames::received, &msg, &tDAPMsg::Take);
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [&seen](DAP::Request* r) {
        seen.taken << QString::number(r->seq) + " " + r->command;
        if (r->command == "disconnect" || r->command == "terminate") ++seen.takenEndings;
    });
    int at = 0;
    for (const int cut : cuts) {
        input.Feed(stream.mid(at, cut - at));
        at = cut;
    }
    input.Feed(stream.mid(at));
    input.Deliver();
    seen.heardEndings = observer.endings;
    seen.heardFrames = observer.frames;
    seen.takenFrames = observer.taken;
    return seen;
}

class EndingRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::QtApp();
        nexlog::StderrOff(); // the refused frames are logged; nobody reads it here
    }
};

TEST_F(EndingRequestsTest, EveryCutOfAMixedStreamSeesExactlyTheEndingsTheMainThreadTakes) {
    const Mixed m = MixedStream();
    const auto check = [&m](const Seen& seen) {
        EXPECT_EQ(seen.taken, m.taken);
        EXPECT_EQ(seen.takenEndings, m.endings);
        EXPECT_EQ(seen.heardEndings, m.endings);
        EXPECT_EQ(seen.takenFrames, seen.heardFrames);
    };
    const Seen whole = ThroughTheReader(m.stream, {});
    check(whole);
    // Each refused frame and each piece dropped is answered or reported once.
    EXPECT_EQ(whole.answered, 13);

    std::vector<int> bytewise;
    for (int at = 1; at < m.stream.size(); ++at)
        bytewise.push_back(at);
    {
        SCOPED_TRACE("byte by byte");
        check(ThroughTheReader(m.stream, bytewise));
    }
    std::mt19937 random(49);
    for (int run = 0; run < 8; ++run) {
        std::vector<int> cuts;
        for (int at = 0;;) {
            at += std::uniform_int_distribution<int>(1, 700)(random);
            if (at >= m.stream.size()) break;
            cuts.push_back(at);
        }
        SCOPED_TRACE(cuts.front());
        check(ThroughTheReader(m.stream, cuts));
    }
    // Every cut in two reads; inside the filler of the long bodies, one in 97 (the cuts there
    // differ only in how many bytes of filler each read holds).
    const QByteArray filler(8, 'y');
    int tried = 0;
    for (int cut = 1; cut < m.stream.size(); ++cut) {
        if (cut % 97 != 0 && m.stream.mid(cut - 4, 8) == filler) continue;
        ++tried;
        const Seen seen = ThroughTheReader(m.stream, {cut});
        ASSERT_EQ(seen.heardEndings, m.endings) << "cut after " << cut << " bytes";
        ASSERT_EQ(seen.taken, m.taken) << "cut after " << cut << " bytes";
    }
    EXPECT_GT(tried, 2000);
}

} // namespace
