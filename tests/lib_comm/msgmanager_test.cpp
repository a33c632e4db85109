// The packet layer against the test server, which frames packets with code of its own.
#include "lib_base/sockets.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "lib_comm/msgmanager.h"
#include "support/conn_failure.h"
#include "support/raw_client.h"
#include "support/test_server.h"
#include "support/wire_body.h"
#include "support/wire_frame.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes call these hooks on every allocation (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocation)(const volatile void*, size_t), void (*onRelease)(const volatile void*));
#define NEXAL_ALLOCATION_HOOKS 1
#endif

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
    // Reads a record's fields before it is offered.
    std::function<void(TMsgPack*)> decode;

    void MessageReceived(TMsgPack* record, bool* handled) override {
        if (decode) decode(record);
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
        // Eight bytes of zlib data inflate to at most 8 x 1,032 bytes: a claim beyond that is
        // refused before anything is allocated for it; one at the bound gets to the inflate.
        {"plain size beyond what the bytes can hold",
         BodyWriter().U32(0x80000000u | 12).U32(8 * 1032 + 1).Raw("notzlib!").Bytes(), 8, nullptr},
        {"plain size at the bound",
         BodyWriter().U32(0x80000000u | 12).U32(8 * 1032).Raw("notzlib!").Bytes(), 0,
         "[tMsgManager::ReceiveDataPack] Uncompress protocol buffer error."},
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

// A megabyte of zeros is about as compressible as zlib data gets (over 1,000 to 1): the bound on
// the announced plain size must let it through.
TEST(MsgManagerTest, TheMostCompressiblePacketsStillPass) {
    const std::string zeros(1 << 20, '\0');
    TestServer server;
    server.Add(ConnectionScript().Expect(kRequestCode).Send(testserver::Answer(1, zeros)));
    auto m = Connect(server);
    TMsgPack* answer = nullptr;
    ASSERT_TRUE(
        RunConn([&] { answer = m->SendMessage(1, kRequestCode, false, nullptr); }).Normal());
    EXPECT_EQ(Data(answer), zeros);
    EXPECT_EQ(server.Verdict(), "");
}

// A connected socket that keeps what is sent on it.
class CaptureSocket : public tSocket {
public:
    bool IsConnected(bool) override { return true; }
    int Send(const char* data, int size, int) override {
        packets.emplace_back(data, static_cast<size_t>(size));
        return size;
    }
    std::vector<std::string> packets;
};

// The manager keeps its deflate stream from packet to packet; what goes on the wire is still
// exactly zlib's one-shot form of each pack.
TEST(MsgManagerTest, CompressedPacketsAreTheOneShotFormPacketAfterPacket) {
    std::vector<std::vector<Record>> packs;
    for (size_t size : {200u, 70000u, 129u, 5000u}) {
        std::string body;
        for (int i = 0; body.size() < size; ++i)
            body += "name" + std::to_string(i % 11) + '\0' + std::to_string(i * 7919) + '\0';
        body.resize(size);
        packs.push_back({{2, kPlainCode, body}, {3, kEndCode, body.substr(0, size / 3)}});
    }
    auto* socket = new CaptureSocket;
    TestManager m(socket);
    ASSERT_EQ(m.GetStatus(), tMsgManager::STATUS_IDLE);
    for (const auto& records : packs) {
        for (const Record& r : records) {
            TMemoryStream body = Body(r.body);
            ASSERT_TRUE(RunConn([&] { m.SendMessage(r.channel, r.code, false, &body); }).Normal());
        }
    }
    ASSERT_EQ(socket->packets.size(), packs.size());
    for (size_t i = 0; i < packs.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const std::string plain = testserver::EncodePack(packs[i]);
        std::string zipped(compressBound(plain.size()), '\0');
        uLongf length = zipped.size();
        ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zipped.data()), &length,
                           reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
                  Z_OK);
        zipped.resize(length);
        const std::string expected = BodyWriter()
                                         .U32(static_cast<uint32_t>(length + 4) | 0x80000000u)
                                         .U32(static_cast<uint32_t>(plain.size()))
                                         .Raw(zipped)
                                         .Bytes();
        EXPECT_EQ(socket->packets[i], expected);
    }
}

#ifdef NEXAL_ALLOCATION_HOOKS
// The largest block allocated by the watching thread.
thread_local bool t_watching = false;
thread_local size_t t_largest = 0;
thread_local size_t t_total = 0;

void OnAllocation(const volatile void*, size_t size) {
    if (!t_watching) return;
    if (size > t_largest) t_largest = size;
    t_total += size;
}

void OnRelease(const volatile void*) {}

// The largest allocation the call makes on this thread.
template <typename Call>
size_t LargestAllocation(Call&& call) {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
    EXPECT_TRUE(installed);
    t_largest = 0;
    t_watching = true;
    call();
    t_watching = false;
    return t_largest;
}

// Every byte the call allocates on this thread, freed or not.
template <typename Call>
size_t TotalAllocation(Call&& call) {
    LargestAllocation([] {});
    t_total = 0;
    t_watching = true;
    call();
    t_watching = false;
    return t_total;
}
#endif

// A length word with little behind it allocates for what arrives, not for what it announces.
TEST(MsgManagerTest, BuffersGrowWithTheBytesThatArrive) {
#ifndef NEXAL_ALLOCATION_HOOKS
    GTEST_SKIP() << "allocations are watched through the sanitizer's hooks";
#else
    const uint32_t limit = tMsgManager::MAX_PACKET_SIZE;
    const std::string tail(300, 'z');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain packet of the largest length", BodyWriter().U32(limit).Raw(tail).Bytes()},
        {"compressed packet of the largest length",
         BodyWriter().U32(0x80000000u | limit).U32(limit).Raw(tail).Bytes()},
        {"small compressed packet claiming the largest plain length",
         BodyWriter().U32(0x80000000u | 304).U32(limit).Raw(tail).Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Add(ConnectionScript().Expect(kRequestCode).SendRaw(c.bytes).Close());
        auto m = Connect(server);
        testsupport::ConnOutcome out;
        const size_t largest = LargestAllocation(
            [&] { out = RunConn([&] { m->SendMessage(1, kRequestCode, false, nullptr); }); });
        EXPECT_TRUE(out.connError);
        EXPECT_EQ(out.code, 8);
        EXPECT_LT(largest, 64u * 1024u);
        server.Stop();
    }
#endif
}

// The smallest list items are a byte or four on the wire and tens of bytes in memory: what one
// record's lists make is bounded by the record's bytes, while real lists read whole. A suite of its
// own, so that it runs in a process of its own: after BuffersGrowWithTheBytesThatArrive has run
// in the same process, the same reads allocate about 1.6 times as many bytes.
TEST(MsgManagerBudgetTest, ARecordsListsMakeNoMoreObjectsThanItsBytesAllow) {
#ifndef NEXAL_ALLOCATION_HOOKS
    GTEST_SKIP() << "allocations are watched through the sanitizer's hooks";
#else
    const auto many = [](int n, char letter) {
        return BodyWriter().I32(n).Raw(std::string(static_cast<size_t>(n), letter)).Bytes();
    };
    const std::function<int(TMsgPack*)> variants = [](TMsgPack* r) {
        tVariantList list;
        r->ReadYBArray(&list, -1, false);
        return list.Count();
    };
    const std::function<int(TMsgPack*)> strings = [](TMsgPack* r) {
        tStringList list;
        r->ReadYBStringList(&list, false);
        return list.Count();
    };
    const std::function<int(TMsgPack*)> binaries = [](TMsgPack* r) {
        tBinaryList list;
        r->ReadYBBinaryList(&list, -1, false);
        return list.Count();
    };
    const std::vector<std::string> names(20000, "a_file.nxs");
    const struct {
        const char* name;
        std::string body;
        std::function<int(TMsgPack*)> read; // the items read
        int items;                          // the items the list holds
        bool whole;                         // all of them pass
    } cases[] = {
        {"variant list of undefined values", many(1000000, 'U'), variants, 1000000, false},
        {"string list of empty strings", many(1000000, '\0'), strings, 1000000, false},
        {"binary list of empty binaries", many(250000, '\0') + std::string(750000, '\0'),
         binaries, 250000, false},
        {"a real list of undefined values", many(1000, 'U'), variants, 1000, true},
        {"a real array of undefined values", many(50000, 'U'), variants, 50000, true},
        {"a real list of names", BodyWriter().StrList(names).Bytes(), strings, 20000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Add(ConnectionScript()
                       .Expect(kRequestCode)
                       .Send({{1, 0x0101, c.body}, testserver::Answer(1)}));
        auto m = Connect(server);
        int items = -1;
        size_t allocated = 0;
        uint32_t size = 0;
        m->decode = [&](TMsgPack* record) {
            size = record->GetSize();
            allocated = TotalAllocation([&] { items = c.read(record); });
        };
        ASSERT_TRUE(RunConn([&] { m->SendMessage(1, kRequestCode, false, nullptr); }).Normal());
        ASSERT_EQ(size, c.body.size());
        EXPECT_LE(allocated, TMsgPack::DECODE_FLOOR + TMsgPack::DECODE_PER_BYTE * size);
        if (c.whole) {
            EXPECT_EQ(items, c.items);
        } else {
            EXPECT_GT(items, 0);
            EXPECT_LT(items, c.items / 2);
        }
    }
#endif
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
