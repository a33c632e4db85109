// tSocket against a scripted loopback peer: connecting, transfers, waits, the probe, closing and
// the guard against a second caller.
#include "lib_base/errors.h"
#include "lib_base/sockets.h"
#include "platform/threads.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"
#include "support/tcp_peer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::TcpPeer;
using Clock = std::chrono::steady_clock;

// Reads the descriptor's status flags with fcntl and tests O_NONBLOCK, so a test can see which
// mode a connect attempt left the handle in.
bool IsNonBlocking(SOCKET s) {
    return (::fcntl(s, F_GETFL) & O_NONBLOCK) != 0;
}

// Measures on the steady clock, so bounds such as "at least 0.9 s" are not thrown off by changes
// to the wall clock.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The untimed Connect either succeeds, leaving error 0, empty error text and a blocking handle, or
// fails and keeps both the code and the text of the refusal.
TEST(SocketConnect, BlockingConnectSucceedsOrLeavesTheRefusal) {
    TcpPeer peer;
    peer.Serve([](int) {});
    tSocket good("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(good.Connect());
    // Seeded with text so the next check shows that GetLastError overwrites the string on success
    // rather than leaving it as it was.
    tString text("stale");
    EXPECT_EQ(good.GetLastError(text), 0u);
    EXPECT_EQ(std::string(text.c_str()), "");
    EXPECT_FALSE(IsNonBlocking(good.GetHandle()));

    // ClosedLoopbackPort supplies a loopback port with no listener, so the connect is refused at
    // once instead of waiting.
    tSocket refused("127.0.0.1", testsupport::ClosedLoopbackPort(), 1);
    EXPECT_FALSE(refused.Connect());
    EXPECT_EQ(refused.GetLastError(text), 10061u);
    EXPECT_EQ(std::string(text.c_str()), "Connection refused.");
}

// Connect with a wait argument, here given a host name. On success the handle is back in blocking
// mode with no error. On refusal it stays non-blocking and keeps the code.
TEST(SocketConnect, TimedConnectSucceedsOrIsRefused) {
    TcpPeer peer;
    peer.Serve([](int) {});
    tSocket good("localhost", peer.Port(), 1);
    ASSERT_TRUE(good.Connect(2));
    EXPECT_FALSE(IsNonBlocking(good.GetHandle()));
    EXPECT_EQ(good.GetLastErrorCode(), 0u);

    // Linux shows the refusal as "writable"; it must still count as a failure.
    tSocket refused("127.0.0.1", testsupport::ClosedLoopbackPort(), 1);
    const auto start = Clock::now();
    EXPECT_FALSE(refused.Connect(2));
    // Under one second shows that the refusal ends the wait early rather than running out the 2
    // seconds allowed.
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(refused.GetLastErrorCode(), 10061u);
    // Unlike the successful timed connect above, a failed one leaves the handle non-blocking.
    EXPECT_TRUE(IsNonBlocking(refused.GetHandle()));
}

TEST(SocketConnect, TimedConnectToASilentPeerTimesOut) {
    // A listener that never accepts and whose queue is full drops further handshakes.
    TcpPeer silent(0);
    // The fillers stay open until after the measurement so their handshakes keep the listener's
    // queue occupied.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // SOCK_NONBLOCK lets each filler connect return without waiting; its result is not
        // checked.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(silent.Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(fd);
    }
    // A short pause so the filler handshakes are under way before the measured attempt starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tSocket s("127.0.0.1", silent.Port(), 1);
    const auto start = Clock::now();
    EXPECT_FALSE(s.Connect(1));
    const double elapsed = SecondsSince(start);
    // With a 1-second wait, 0.9 s allows for timer slack, and 3 s bounds how long past the wait
    // the call may run.
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(s.GetLastErrorCode(), 0u); // a plain time-out records nothing
    EXPECT_TRUE(IsNonBlocking(s.GetHandle()));
    for (int fd : fillers)
        ::close(fd);
}

// One Send of 134 bytes returns 134, and the counters show one call, 134 bytes and a largest
// transfer of 134. Afterwards the mode reads 2 and no thread is marked as running inside the
// socket.
TEST(SocketTransfer, SendCountsAndLeavesItsMode) {
    TcpPeer peer;
    std::string got;
    peer.Serve([&got](int fd) { got = TcpPeer::ReadExactly(fd, 134); });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    const std::string hello(134, 'h');
    EXPECT_EQ(s.Send(hello.data(), 134, 0), 134);
    // Joining first makes sure the peer thread has finished writing got before it is compared.
    peer.Join();
    EXPECT_EQ(got, hello);
    unsigned sends, largest;
    std::uint64_t bytes;
    s.GetSendCounters(sends, bytes, largest);
    EXPECT_EQ(sends, 1u);
    EXPECT_EQ(bytes, 134u);
    EXPECT_EQ(largest, 134u);
    EXPECT_EQ(s.GetSRMode(), 2);
    EXPECT_EQ(s.GetRunningThread(), 0u);
}

// A session that moves more than 4 GiB keeps its totals.
TEST(SocketTransfer, ByteTotalsGoPast4GiB) {
    // The using-declarations make the protected counters of tSocketBase callable, so sizes can be
    // fed in without moving any data.
    struct Counting : tSocket {
        using tSocketBase::CountReceive;
        using tSocketBase::CountSend;
    } s;
    // Three rounds of 0x7FFFFFFF make 0x17FFFFFFD bytes, which is past 2^32; a 32-bit total would
    // wrap, and the 64-bit bytes output must hold the full sum.
    for (int i = 0; i < 3; ++i) {
        s.CountSend(0x7FFFFFFF);
        s.CountReceive(0x7FFFFFFF);
    }
    unsigned calls, largest;
    std::uint64_t bytes;
    s.GetSendCounters(calls, bytes, largest);
    EXPECT_EQ(bytes, 3u * 0x7FFFFFFFull);
    EXPECT_EQ(largest, 0x7FFFFFFFu);
    s.GetReceiveCounters(calls, bytes, largest);
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(bytes, 3u * 0x7FFFFFFFull);
}

// The first Receive gets the three bytes and the mode reads 4. The second waits out its second and
// returns 0 with mode 5, no error and unchanged counters. Once the peer has gone, Receive returns
// 0 at once with mode 4.
TEST(SocketTransfer, ReceiveTimesOutThenSeesTheClose) {
    TcpPeer peer;
    std::atomic<bool> release{false};
    peer.Serve([&release](int fd) {
        TcpPeer::SendAll(fd, "abc");
        // The peer holds the connection open until released, so the second Receive meets silence
        // rather than a close.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    char buffer[512];
    // The last argument bounds the wait; 1 here, as the 0.9-second check below bears out.
    EXPECT_EQ(s.Receive(buffer, 512, 0, 1), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(s.GetSRMode(), 4);

    const auto start = Clock::now();
    EXPECT_EQ(s.Receive(buffer, 512, 0, 1), 0);
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_EQ(s.GetSRMode(), 5);
    EXPECT_EQ(s.GetLastErrorCode(), 0u);
    unsigned receives, largest;
    std::uint64_t bytes;
    s.GetReceiveCounters(receives, bytes, largest);
    // Still one call and 3 bytes: the timed-out Receive added nothing to the counters.
    EXPECT_EQ(receives, 1u);
    EXPECT_EQ(bytes, 3u);
    EXPECT_TRUE(s.IsConnected(false)); // nothing to read on a live connection

    release = true;
    // After the join the peer's side has ended, so this Receive returns 0 without using its
    // 2-second wait.
    peer.Join();
    EXPECT_EQ(s.Receive(buffer, 512, 0, 2), 0);
    EXPECT_EQ(s.GetSRMode(), 4);
    EXPECT_FALSE(s.IsConnected(false)); // readable, but the peer has closed
}

// The peer aborts the connection. The probe then reports it as gone, records 10054 as the last
// error and leaves the handle in blocking mode.
TEST(SocketTransfer, ProbeOfAResetConnectionRecordsTheReset) {
    TcpPeer peer;
    peer.Serve([](int fd) { TcpPeer::Abort(fd); });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    peer.Join();
    // Gives the reset time to arrive before the probe looks at the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(s.IsConnected(false));
    EXPECT_EQ(s.GetLastErrorCode(), 10054u);
    EXPECT_FALSE(IsNonBlocking(s.GetHandle()));
}

// ReceiveLine stops after a CR LF pair (4 bytes in the first case) or at size - 1 bytes when no
// line end comes (9 of 11). A lone CR does not end a line. The buffer is prefilled with 'X' so the
// NUL found at buffer[size - 1], even after a short line, shows the call writes it there.
TEST(SocketTransfer, ReceiveLineAndDataBlock) {
    struct Case {
        std::string incoming;
        int size;
        int result;
        std::string stored;
    };
    const Case cases[] = {
        {"ab\r\ncd", 10, 4, "ab\r\n"},
        {"abcdefghijk", 10, 9, "abcdefghi"},
        {"a\rb\r\n", 10, 5, "a\rb\r\n"},
    };
    for (const Case& c : cases) {
        TcpPeer peer;
        peer.Serve([&c](int fd) {
            TcpPeer::SendAll(fd, c.incoming);
            // The peer lingers 200 ms so the line is read from an open connection, not one already
            // closed.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        tSocket s("127.0.0.1", peer.Port(), 1);
        ASSERT_TRUE(s.Connect());
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(s.ReceiveLine(buffer, c.size, 1), c.result) << c.incoming;
        EXPECT_EQ(std::string(buffer), c.stored);
        EXPECT_EQ(buffer[c.size - 1], '\0');
    }

    TcpPeer peer;
    // Seven chunks of 77 bytes sent 10 ms apart make exactly 539, so one ReceiveDataBlock has to
    // gather several arrivals. The last chunk, of 'g', starts at 6 x 77 = 462. The 4-byte "tail"
    // is then held open for 1.5 s, so the second call returns what it has only after its 1-second
    // wait.
    peer.Serve([](int fd) {
        for (int i = 0; i < 7; ++i) {
            TcpPeer::SendAll(fd, std::string(77, char('a' + i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        TcpPeer::SendAll(fd, "tail");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    std::vector<char> block(539);
    EXPECT_EQ(s.ReceiveDataBlock(block.data(), 539, 1), 539);
    EXPECT_EQ(std::string(block.data() + 462, 77), std::string(77, 'g'));
    const auto start = Clock::now();
    EXPECT_EQ(s.ReceiveDataBlock(block.data(), 539, 1), 4); // what came before the wait ran out
    EXPECT_GE(SecondsSince(start), 0.9);
}

// Reset returns 0 and clears the handle, and a second Reset also returns 0, but Close after a
// Reset returns false. A socket never connected still owns a handle, and Close releases it and
// returns true.
TEST(SocketClose, ResetAndCloseReleaseTheHandleOnce) {
    TcpPeer peer;
    // The peer waits for a byte that is never sent, keeping its end open while the client resets.
    peer.Serve([](int fd) { TcpPeer::ReadExactly(fd, 1); });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.Reset(), 0);
    EXPECT_EQ(s.GetHandle(), INVALID_SOCKET);
    EXPECT_EQ(s.Reset(), 0);
    EXPECT_FALSE(s.Close());
    peer.Join();

    // The constructor already creates a handle, so Close has a real descriptor to release before
    // any Connect.
    tSocket fresh("127.0.0.1", 1, 1);
    const SOCKET handle = fresh.GetHandle();
    EXPECT_TRUE(fresh.Close());
    EXPECT_EQ(fresh.GetHandle(), INVALID_SOCKET);
    // fcntl failing on the saved number shows the descriptor itself was closed, not just forgotten
    // by the object.
    EXPECT_EQ(::fcntl(handle, F_GETFD), -1); // really closed
}

TEST(SocketConstruct, AddressForms) {
    tString text;
    tSocket zero(0u, 80, 1);
    EXPECT_EQ(std::string(zero.GetAddress(text).c_str()), "0.0.0.0");
    tSocket loopback(0x7F000001u, 80, 1);
    EXPECT_EQ(std::string(loopback.GetAddress(text).c_str()), "127.0.0.1");
    tSocket dotted("10.1.2.3", 80, 1);
    EXPECT_EQ(std::string(dotted.GetAddress(text).c_str()), "10.1.2.3");
    EXPECT_EQ(dotted.GetPort(), 80);
    tSocket named("localhost", 81, 1);
    EXPECT_EQ(std::string(named.GetAddress(text).c_str()), "127.0.0.1");
    tSocket unknown("no-such-host.invalid", 81, 1);
    EXPECT_EQ(std::string(unknown.GetAddress(text).c_str()), "255.255.255.255");
    EXPECT_EQ(unknown.GetLastErrorCode(), 0u); // shows only when connecting
    tSocket none(nullptr, 82, 1);
    EXPECT_EQ(std::string(none.GetAddress(text).c_str()), "127.0.0.1");
    EXPECT_NE(none.GetHandle(), INVALID_SOCKET);
}

// The guard catches a second caller entering Send while a Receive is inside.
TEST(SocketGuard, SecondCallerIsCaughtAndChangesNothing) {
    // A reader thread sits inside Receive, with up to 5 seconds to wait, while this thread calls
    // Send. The guard must report the clash and leave the running thread and the mode as the
    // reader set them. Once the peer sends, the reader finishes and a Send from this thread goes
    // through.
    TcpPeer peer;
    std::atomic<bool> release{false};
    peer.Serve([&release](int fd) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        TcpPeer::SendAll(fd, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    std::atomic<std::uint32_t> receiver{0};
    int received = -1;
    std::thread reader([&] {
        char b;
        received = s.Receive(&b, 1, 0, 5);
    });
    // Polling until a running thread is recorded ensures the Receive is inside before Send is
    // tried; otherwise Send could pass first.
    while (s.GetRunningThread() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The reader's id is kept so the messages can be checked for it.
    receiver = s.GetRunningThread();

    testsupport::LogCapture log;
    const testsupport::Failure f = testsupport::CatchFailure([&] { s.Send("y", 1, 0); });
    ASSERT_TRUE(f.thrown);
    EXPECT_EQ(f.file, "lib_base\\sockets");
    EXPECT_EQ(f.message.rfind("tSocket::Send at Thread ", 0), 0u) << f.message;
    EXPECT_NE(f.message.find(" already running at thread " + std::to_string(receiver.load())),
              std::string::npos)
        << f.message;
    // Mode 3 is what the socket shows while a Receive is inside, as GetSRMode confirms on the next
    // lines.
    EXPECT_EQ(f.message.substr(f.message.size() - 10), " in mode 3");
    EXPECT_EQ(s.GetRunningThread(), receiver.load());
    EXPECT_EQ(s.GetSRMode(), 3);
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_EQ(log.Texts().front().rfind("\n[FATAL][SERVER] ", 0), 0u);

    // The probe only warns about the transfer running elsewhere.
    EXPECT_TRUE(s.IsConnected(false));
    // Set when any captured line is the probe's warning, so the test fails if IsConnected logged
    // nothing.
    bool warned = false;
    for (const std::string& line : log.Texts()) {
        if (line.find("tSocket::IsConnected at Thread ") != std::string::npos) {
            warned = true;
            EXPECT_NE(line.find(" while running at thread " + std::to_string(receiver.load()) +
                                " in mode 3\n"),
                      std::string::npos);
            EXPECT_EQ(line.rfind("\n[WARN ][SERVER] [Thread ", 0), 0u) << line;
        }
    }
    EXPECT_TRUE(warned);

    // Releasing the peer sends "x", ending the reader's Receive long before its 5-second wait.
    release = true;
    reader.join();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(s.GetRunningThread(), 0u);
    // With no thread inside, the same Send that was refused before now goes through.
    EXPECT_EQ(s.Send("y", 1, 0), 1);
}

// Two threads entering together: exactly one gets in each time, never both.
TEST(SocketGuard, SimultaneousEntriesNeverBothPass) {
    // The peer drains everything until the connection ends, so the 4000 one-byte sends never back
    // up.
    TcpPeer peer;
    peer.Serve([](int fd) {
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    std::atomic<int> caught{0};
    std::atomic<int> sent{0};
    // Each call either returns 1 and is counted as sent, or is refused by the guard. A refusal
    // throws a tAssertException pointer, which the catch deletes and counts.
    auto sender = [&] {
        for (int i = 0; i < 2000; ++i) {
            try {
                if (s.Send("z", 1, 0) == 1) ++sent;
            } catch (tAssertException* e) {
                delete e;
                ++caught;
            }
        }
    };
    std::thread a(sender), b(sender);
    a.join();
    b.join();
    // 2000 calls per thread: each must have passed or been caught, with no third outcome.
    EXPECT_EQ(sent + caught, 4000);
    EXPECT_EQ(s.GetRunningThread(), 0u);
    unsigned sends, largest;
    std::uint64_t bytes;
    s.GetSendCounters(sends, bytes, largest);
    // The send counter equals the passed calls only, so a refused entry left the counters
    // untouched.
    EXPECT_EQ(sends, static_cast<unsigned>(sent.load()));
    s.ShutDown(1);
}

// The alternation check, reachable only through a socket that switches it on.
class CheckedSocket : public tSocket {
public:
    using tSocket::tSocket;
    // Sets the protected syncCheck_ member, which is what makes the alternation check run in Send
    // and Receive.
    void SwitchSyncCheckOn() { syncCheck_ = true; }
};

// For each SRMode, the message with which Send and Receive are refused, or null when the call
// passes. Mode 9 is outside every listed mode, and both calls report it.
TEST(SocketGuard, AlternationCheckTable) {
    struct Case {
        int mode;
        const char* send;    // the refusal of Send, or null
        const char* receive; // the refusal of Receive, or null
    };
    const Case cases[] = {
        {0, nullptr, nullptr},
        {1, "Socket still in send ? Sync Error", "Socket still in send ? Sync Error"},
        {2, "Send without receive ? Sync Error", nullptr},
        {3, "Socket still in receive ? Sync Error", "Socket still in receive ? Sync Error"},
        {4, nullptr, "Receive without send ? Sync Error"},
        {5, "Invalid Send on ReceiveAgain", nullptr},
        {6, nullptr, "Invalid Receive on SendAgain"},
        {9, "Unexpected SRMode in Send", "Unexpected SRMode in Receive"},
    };
    for (const Case& c : cases) {
        for (bool sending : {true, false}) {
            // Unconnected: a call the check lets through fails at the socket and returns.
            CheckedSocket s("127.0.0.1", 9, 1);
            s.SwitchSyncCheckOn();
            // Forces the mode directly, so each state is tested without producing it through real
            // transfers.
            s.SetSRMode(c.mode);
            char b = 0;
            const testsupport::Failure f = testsupport::CatchFailure([&] {
                if (sending)
                    s.Send(&b, 1, 0);
                else
                    s.Receive(&b, 1, 0, 0);
            });
            const char* expected = sending ? c.send : c.receive;
            // Whether a refusal was thrown must match exactly whether the table expects one.
            EXPECT_EQ(f.thrown, expected != nullptr) << c.mode << (sending ? " send" : " receive");
            if (expected != nullptr && f.thrown) {
                EXPECT_EQ(f.message, expected);
                EXPECT_EQ(f.file, "lib_base\\sockets");
            }
        }
    }
}

// With the check on, Send and Receive alternate freely. A Receive that times out leaves the socket
// waiting to receive again, and a Send then is refused.
TEST(SocketGuard, AlternationOfRealCalls) {
    TcpPeer peer;
    peer.Serve([](int fd) {
        TcpPeer::ReadExactly(fd, 1);
        TcpPeer::SendAll(fd, "r");
        TcpPeer::ReadExactly(fd, 1);
        // The peer holds the connection for 1.5 s, so the fourth call's 1-second wait runs out
        // instead of seeing a close.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    CheckedSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    s.SwitchSyncCheckOn();
    char b;
    EXPECT_EQ(s.Send("a", 1, 0), 1);
    EXPECT_EQ(s.Receive(&b, 1, 0, 2), 1);
    EXPECT_EQ(s.Send("c", 1, 0), 1);
    EXPECT_EQ(s.Receive(&b, 1, 0, 1), 0); // timed out: receive again
    const testsupport::Failure f = testsupport::CatchFailure([&] { s.Send("d", 1, 0); });
    EXPECT_TRUE(f.thrown);
    EXPECT_EQ(f.message, "Invalid Send on ReceiveAgain");
}

} // namespace

namespace {

// The handler read back for SIGPIPE must be SIG_IGN, so a write to a closed connection ends in an
// error return rather than the default termination.
TEST(SocketStartup, BrokenPipesDoNotEndTheProcess) {
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

// With the data trace on, each Send and Receive logs one INFO line carrying the calling thread's
// id. The capture starts after Connect and SetDataTrace, so the expected list holds exactly the
// two transfer lines, in order.
TEST(SocketTransfer, DataDumpAnnouncesEachTransferToTheLogHook) {
    TcpPeer peer;
    peer.Serve([](int fd) {
        TcpPeer::ReadExactly(fd, 2);
        TcpPeer::SendAll(fd, "OK");
    });
    tSocket s("127.0.0.1", peer.Port(), 1);
    ASSERT_TRUE(s.Connect());
    s.SetDataTrace(true);
    testsupport::LogCapture log;
    EXPECT_EQ(s.Send("hi", 2, 0), 2);
    char buffer[2];
    EXPECT_EQ(s.Receive(buffer, 2, 0, 2), 2);
    const std::string me = std::to_string(platform::CurrentThreadId());
    const std::vector<std::string> expected = {
        "\n[INFO ][SERVER] [Thread " + me + "] Protocol data sent.\n",
        "\n[INFO ][SERVER] [Thread " + me + "] Protocol data received.\n"};
    EXPECT_EQ(log.Texts(), expected);
}

} // namespace
