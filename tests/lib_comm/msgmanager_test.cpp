// The packet layer against the test server, which frames packets with code of its own.
#include "lib_base/sockets.h"
#include "lib_comm/msgmanager.h"
#include "support/conn_failure.h"
#include "support/raw_client.h"
#include "support/test_server.h"
#include "support/wire_body.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

using testserver::BodyWriter;
using testserver::ConnectionScript;
using testserver::Framing;
using testserver::Record;
using testserver::TestServer;
namespace code = testserver::code;
using testsupport::RunConn;

constexpr uint16_t kPlainCode = 0x0010;   // no flag: posted into the batch
constexpr uint16_t kEndCode = 0xC146;     // BIT_COMMIT | BIT_END: flushes, waits for nothing
constexpr uint16_t kRequestCode = 0x8152; // BIT_COMMIT: flushes and waits for the answer

class TestManager : public tMsgManager {
public:
    explicit TestManager(tSocketBase* socket) : tMsgManager(socket, 1) {}

    // What the dispatch does with a record; returns whether it answered it.
    std::function<bool(TestManager&, const Record&)> dispatch;
    std::vector<Record> offered;

    void MessageReceived(TMsgPack* record, bool* handled) override {
        Record r{record->GetChannel(), record->GetCode(),
                 std::string(reinterpret_cast<char*>(record->GetBuffer()), record->GetSize())};
        offered.push_back(r);
        *handled = dispatch ? dispatch(*this, r) : false;
    }

    using tMsgManager::GetCount;
};

std::string Data(TMemoryStream* s) {
    return std::string(reinterpret_cast<char*>(s->GetBuffer()), s->GetSize());
}

TMemoryStream Body(const std::string& bytes) {
    TMemoryStream s;
    s.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), -1);
    return s;
}

// A manager on a socket that has been through the handshake by hand.
std::unique_ptr<TestManager> Connect(TestServer& server) {
    auto* socket = new tSocket("127.0.0.1", server.Port(), SOCK_STREAM);
    EXPECT_TRUE(socket->Connect());
    const std::string hello = testserver::MakeHello("u", "m", "20170117104539", 1);
    EXPECT_EQ(socket->Send(hello.data(), static_cast<int>(hello.size()), 0), 134);
    char answer[testserver::kAnswerSize];
    size_t have = 0;
    while (have < sizeof answer) {
        const int n = socket->Receive(answer + have, static_cast<int>(sizeof answer - have), 0, 5);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(have, sizeof answer);
    auto manager = std::make_unique<TestManager>(socket);
    EXPECT_EQ(manager->GetStatus(), tMsgManager::STATUS_IDLE);
    return manager;
}

TEST(MsgManagerTest, PacketsOver128BytesGoCompressed) {
    // A record of body b makes a pack of 6 + 8 + b bytes and a plain packet of 4 more.
    const size_t bodies[] = {110, 111, 20000};
    TestServer server;
    ConnectionScript script;
    for (size_t b : bodies)
        script.ExpectBody(kEndCode, 7, std::string(b, 'k'));
    server.Add(script);
    auto m = Connect(server);
    for (size_t b : bodies) {
        TMemoryStream body = Body(std::string(b, 'k'));
        ASSERT_TRUE(RunConn([&] { m->SendMessage(7, kEndCode, false, &body); }).Normal());
        EXPECT_EQ(body.GetSize(), 0u) << "the body moves into the record";
    }
    EXPECT_EQ(server.Verdict(), "");
    const auto packets = server.Connections()[0].packets;
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_FALSE(packets[0].compressed);
    EXPECT_EQ(packets[0].wireSize, 128u);
    EXPECT_TRUE(packets[1].compressed);
    EXPECT_TRUE(packets[2].compressed);
    EXPECT_LT(packets[2].wireSize, 1000u);
    EXPECT_EQ(m->GetBytesSent(), 124 + 125 + 20014);
}

TEST(MsgManagerTest, UncommittedRecordsWaitForTheNextCommitInOnePack) {
    TestServer server;
    server.Add(ConnectionScript()
                   .ExpectQuiet(300)
                   .Expect(kPlainCode)
                   .Expect(kPlainCode + 1)
                   .Expect(kEndCode));
    auto m = Connect(server);
    TMemoryStream a = Body("a"), b = Body("bb");
    ASSERT_TRUE(RunConn([&] {
                    m->SendMessage(1, kPlainCode, false, &a);
                    m->SendMessage(2, kPlainCode + 1, false, &b);
                }).Normal());
    EXPECT_EQ(m->GetCount(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(RunConn([&] { m->SendMessage(3, kEndCode, false, nullptr); }).Normal());
    EXPECT_EQ(m->GetCount(), 0);
    EXPECT_EQ(server.Verdict(), "");
    const auto packets = server.Connections()[0].packets;
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(
        packets[0].records,
        (std::vector<Record>{{1, kPlainCode, "a"}, {2, kPlainCode + 1, "bb"}, {3, kEndCode, ""}}));
}

TEST(MsgManagerTest, TheQuitFlushesWithoutWaiting) {
    TestServer server;
    server.Add(ConnectionScript().Expect(code::Quit, 1).ExpectQuiet(200));
    auto m = Connect(server);
    TMsgPack* r = nullptr;
    ASSERT_TRUE(RunConn([&] { r = m->SendMessage(1, 0x816D, false, nullptr); }).Normal());
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(server.Verdict(), "");
}

// The answer ends the wait; records before it are offered, records after it in the same pack are
// dropped with the wait's pack. Plain and compressed packets give the same records.
TEST(MsgManagerTest, AWaitDispatchesUntilTheAnswer) {
    const Record first{5, 0x0123, "one"};
    const Record second{6, 0x0124, std::string(300, 'z')};
    for (Framing f : {Framing::Plain, Framing::Compressed}) {
        TestServer server;
        server.Add(ConnectionScript()
                       .Expect(kRequestCode, 2)
                       .Send({first}, f)
                       .Expect(code::Ack, 5)
                       .Send({second, testserver::Answer(2, "ans"), {9, 0x0125, "dropped"}}, f));
        auto m = Connect(server);
        TMsgPack* answer = nullptr;
        ASSERT_TRUE(
            RunConn([&] { answer = m->SendMessage(2, kRequestCode, false, nullptr); }).Normal());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->GetCode(), code::Return);
        EXPECT_EQ(answer->GetChannel(), 2);
        EXPECT_EQ(Data(answer), "ans");
        EXPECT_EQ(m->offered, (std::vector<Record>{first, second}));
        EXPECT_EQ(server.Verdict(), "");
        // The first pack's only record was left unanswered and is acknowledged on its channel;
        // the second pack ended the wait instead.
        EXPECT_EQ(server.Connections()[0].Records().size(), 2u);
    }
}

TEST(MsgManagerTest, AnUnansweredPackIsAcknowledgedOnceOnItsLastChannel) {
    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(kRequestCode)
                   .Send({{1, 0x0101, ""}, {2, 0x0102, ""}, {3, 0x0103, ""}})
                   .Expect(code::Ack, 3)
                   .ExpectQuiet(200)
                   .Send(testserver::Answer(1)));
    auto m = Connect(server);
    ASSERT_TRUE(RunConn([&] { m->SendMessage(1, kRequestCode, false, nullptr); }).Normal());
    EXPECT_EQ(m->offered.size(), 3u);
    EXPECT_EQ(server.Verdict(), "");
}

TEST(MsgManagerTest, AnAnsweredRecordIsNotAcknowledged) {
    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(kRequestCode, 1)
                   .Send(Record{4, 0x8150, "ask"})
                   .ExpectBody(code::Return, 4, "reply")
                   .ExpectQuiet(200)
                   .Send(testserver::Answer(1, "done")));
    auto m = Connect(server);
    m->dispatch = [](TestManager& self, const Record& r) {
        TMemoryStream reply = Body("reply");
        self.SendMessage(r.channel, 0xC16E, false, &reply);
        return true;
    };
    TMsgPack* answer = nullptr;
    ASSERT_TRUE(
        RunConn([&] { answer = m->SendMessage(1, kRequestCode, false, nullptr); }).Normal());
    EXPECT_EQ(Data(answer), "done");
    EXPECT_EQ(server.Verdict(), "");
}

TEST(MsgManagerTest, AnAnsweredRecordMustBeTheLastOfItsPack) {
    TestServer server;
    server.Add(ConnectionScript()
                   .Expect(kRequestCode)
                   .Send({{1, 0x0101, ""}, {1, 0x0102, ""}, testserver::Answer(1)}));
    auto m = Connect(server);
    m->dispatch = [](TestManager&, const Record&) { return true; };
    const auto out = RunConn([&] { m->SendMessage(1, kRequestCode, false, nullptr); });
    EXPECT_TRUE(out.assertion);
    EXPECT_EQ(out.message, "<null>");
}

// Broken packets from the server: each fails the receive, with code 8 once, or with the
// assertion the stream or the uncompress raises.
TEST(MsgManagerTest, BrokenPacketsFailTheReceive) {
    const std::string goodPack = testserver::EncodePack({{1, 0x0101, "abc"}});
    std::string badMagic =
        BodyWriter().U32(static_cast<uint32_t>(goodPack.size())).Raw(goodPack).Bytes();
    badMagic[4] = 0x22;
    std::string shortRecord = goodPack;
    shortRecord[6] = 0x40; // a record length beyond the pack
    struct Case {
        const char* name;
        std::string bytes;
        int code;              // of the communication error, or 0 for an assertion
        const char* assertion; // its message
    };
    const Case cases[] = {
        {"length word beyond the limit", BodyWriter().U32(0x7FFFFFF0).Bytes(), 8, nullptr},
        {"compressed size beyond the limit",
         BodyWriter().U32(0x80000000u | 12).U32(0xFFFFFF00u).U32(0).U32(0).Bytes(), 8, nullptr},
        {"compressed word too short for its size", BodyWriter().U32(0x80000002u).U16(0).Bytes(), 8,
         nullptr},
        {"pack length differs from the bytes",
         BodyWriter().U32(20).U16(0xAB21).U32(30).Raw(std::string(14, '\0')).Bytes(), 8, nullptr},
        {"pack shorter than its header", BodyWriter().U32(3).Raw("\x21\xAB\x06").Bytes(), 8,
         nullptr},
        {"bad magic", badMagic, 8, nullptr},
        {"peer closes", "", 8, nullptr},
        {"record past its pack",
         BodyWriter().U32(static_cast<uint32_t>(shortRecord.size())).Raw(shortRecord).Bytes(), 0,
         "Invalid length on TMemoryStream::ExtractPack"},
        {"corrupt zlib data", BodyWriter().U32(0x80000000u | 12).U32(40).Raw("notzlib!").Bytes(), 0,
         "[tMsgManager::ReceiveDataPack] Uncompress protocol buffer error."},
        {"compressed word of zero", BodyWriter().U32(0x80000000u).Bytes(), 0,
         "invalid AutoChar size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        ConnectionScript script;
        script.Expect(kRequestCode);
        if (c.bytes.empty()) {
            script.Close();
        } else {
            script.SendRaw(c.bytes);
        }
        server.Add(script);
        auto m = Connect(server);
        const auto out = RunConn([&] { m->SendMessage(1, kRequestCode, false, nullptr); });
        if (c.code != 0) {
            EXPECT_TRUE(out.connError);
            EXPECT_EQ(out.code, c.code);
            EXPECT_EQ(m->GetStatus(), tMsgManager::STATUS_FAILED);
            // The manager failed once: a second send raises nothing and returns the received
            // record, empty, so that the layer above reads an empty answer instead of failing.
            TMsgPack* again = nullptr;
            EXPECT_TRUE(
                RunConn([&] { again = m->SendMessage(1, kRequestCode, false, nullptr); }).Normal());
            EXPECT_EQ(again, m->GetReceived());
            EXPECT_EQ(m->GetReceived()->GetSize(), 0u);
        } else {
            EXPECT_TRUE(out.assertion);
            EXPECT_EQ(out.message, c.assertion);
        }
        server.Stop();
    }
}

// A socket whose connection probe waits until the test lets it answer.
class SlowProbeSocket : public tSocket {
public:
    bool IsConnected(bool) override {
        probing = true;
        while (!answer)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    std::atomic<bool> probing{false};
    std::atomic<bool> answer{false};
};

// The first status read turns a connecting manager idle; one that races with a thread that has
// begun to receive meanwhile must not take that thread's status away.
TEST(MsgManagerTest, TheFirstStatusReadNeverUndoesAnotherThreadsStatus) {
    auto* socket = new SlowProbeSocket;
    TestManager m(socket);
    int seen = 0;
    std::thread reader([&] { seen = m.GetStatus(); });
    while (!socket->probing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m.SetStatus(tMsgManager::STATUS_RECEIVING);
    socket->answer = true;
    reader.join();
    EXPECT_EQ(seen, tMsgManager::STATUS_RECEIVING);
    EXPECT_EQ(m.GetStatus(), tMsgManager::STATUS_RECEIVING);
}

TEST(MsgManagerTest, InterruptEndsAWaitFromAnotherThread) {
    TestServer server;
    server.Add(ConnectionScript().Expect(kRequestCode));
    auto m = Connect(server);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m->Interrupt();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto out = RunConn([&] { m->SendMessage(1, kRequestCode, false, nullptr); });
    stopper.join();
    EXPECT_TRUE(out.connError);
    EXPECT_EQ(out.code, 8);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

} // namespace
