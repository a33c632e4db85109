// Listening, accepting, datagrams, host names and the process-wide settings of the sockets.
#include "lib_base/sockets.h"
#include "support/long_wait_steps.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the system choose, and GetPort reports the bound port.
TEST(SocketListen, BindListenAcceptWithAndWithoutWaiting) {
    tSocket listener("127.0.0.1", 0, 1);
    ASSERT_TRUE(listener.Bind());
    const std::uint16_t port = listener.GetPort();
    EXPECT_NE(port, 0);
    ASSERT_TRUE(listener.Listen(4));

    // Nobody comes: null after the wait, and the use count is back to 0.
    const auto start = Clock::now();
    EXPECT_EQ(listener.AcceptWT(1), nullptr);
    // The 900 ms bound leaves room for the timer to fire a little early on a one-second wait.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(listener.GetUseCount(), 0u);

    tSocket client("127.0.0.1", port, 1);
    ASSERT_TRUE(client.Connect());
    winsock::WSASetLastError(10057); // an older failure of this thread: a success clears it
    std::unique_ptr<tSocket> accepted(listener.AcceptWT(2));
    ASSERT_NE(accepted, nullptr);
    // The successful accept cleared the older error.
    EXPECT_EQ(listener.GetLastErrorCode(), 0u);
    tString peer;
    EXPECT_EQ(std::string(accepted->GetAddress(peer).c_str()), "127.0.0.1");
    EXPECT_EQ(accepted->Send("ping", 4, 0), 4);
    char buffer[8];
    EXPECT_EQ(client.Receive(buffer, 8, 0, 2), 4);

    tSocket second("127.0.0.1", port, 1);
    ASSERT_TRUE(second.Connect());
    std::unique_ptr<tSocket> plain(listener.Accept());
    ASSERT_NE(plain, nullptr);
    // The plain Accept blocks until the second client is taken.
    EXPECT_NE(plain->GetHandle(), INVALID_SOCKET);
}

TEST(SocketListen, DestructionWaitsForTheUseCount) {
    auto* s = new tSocket("127.0.0.1", 0, 1);
    std::thread user([s] {
        tSocketUse use(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // Waiting for the use to register keeps the delete from running before it exists.
    while (s->GetUseCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    delete s;
    // The user holds the socket for 300 ms; 150 ms allows for the time already spent before the
    // delete.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    user.join();
}

// However long its polling step, the destructor goes on as soon as the last use drops.
TEST(SocketListen, DestructionEndsWhenTheLastUseDrops) {
    // This makes the destructor's polling step long, so only a wake-up on the dropped use can end
    // it quickly.
    testsupport::LongWaitSteps longSteps;
    auto* s = new tSocket("127.0.0.1", 0, 1);
    std::atomic<bool> drop{false};
    std::thread user([s, &drop] {
        tSocketUse use(s);
        while (!drop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (s->GetUseCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto deleted = std::async(std::launch::async, [s] { delete s; });
    // If the destructor is not yet waiting, the test still passes, only less sharply.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the destructor is waiting now
    drop = true;
    // Ten seconds bounds a hang instead of blocking the suite.
    EXPECT_EQ(deleted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    user.join();
}

TEST(SocketDatagram, SendToReceiveFromAndNoAccept) {
    tSocket receiver("127.0.0.1", 0, 2);
    ASSERT_TRUE(receiver.Bind());
    // Listen succeeds on a datagram socket, but Accept gives null.
    EXPECT_TRUE(receiver.Listen(1)); // a datagram socket does not listen, and says yes
    EXPECT_EQ(receiver.Accept(), nullptr);

    tSocket sender("127.0.0.1", 0, 2);
    ASSERT_TRUE(sender.Bind());
    // The receiver's bound address, including the port the system chose.
    sockaddr_in to = receiver.Address();
    EXPECT_EQ(sender.SendTo(reinterpret_cast<sockaddr*>(&to), "datagram", 8), 8);
    ASSERT_TRUE(receiver.WaitForReceive(2, 0));
    sockaddr_in from{};
    char buffer[16] = {};
    EXPECT_EQ(receiver.ReceiveFrom(reinterpret_cast<sockaddr*>(&from), buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer), "datagram");
    // The sender is seen at its own bound port.
    EXPECT_EQ(ntohs(from.sin_port), sender.GetPort());
}

TEST(SocketNames, ResolveHostTakesTheNameAfterTheLastAtSign) {
    tSocket s("127.0.0.1", 1, 1);
    tString text;
    // Only the part after the last '@' is resolved.
    EXPECT_TRUE(s.ResolveHost("someone@localhost", text));
    EXPECT_EQ(std::string(text.c_str()), "127.0.0.1");
    EXPECT_TRUE(s.ResolveHost("a@b@10.1.2.3", text));
    EXPECT_EQ(std::string(text.c_str()), "10.1.2.3");
    // An at sign in first place is part of the name.
    text.AssignChars("kept");
    // A leading '@' is not taken as a separator. When lookup fails, text is left unchanged.
    EXPECT_FALSE(s.ResolveHost("@localhost", text));
    EXPECT_EQ(std::string(text.c_str()), "kept");
    EXPECT_FALSE(s.ResolveHost("no-such-host.invalid", text));
}

TEST(SocketSettings, FourNumberedSettings) {
    tSocketSettings* settings = tSocketSettings::Instance();
    EXPECT_EQ(settings, tSocketSettings::Instance());
    // An unset setting reads -1, and the indexes 5 and 0 are ignored on both Set and Get.
    EXPECT_EQ(settings->Get(3), -1);
    settings->Set(3, 17);
    settings->Set(5, 99);
    settings->Set(0, 99);
    EXPECT_EQ(settings->Get(3), 17);
    EXPECT_EQ(settings->Get(5), -1);
    EXPECT_EQ(settings->Get(0), -1);
    // The instance outlives the test, so the default is restored.
    settings->Set(3, -1);
}

TEST(SocketSets, AddToSetNeedsAHandle) {
    winsock::FdSet set;
    tSocket::ClearSet(set);
    tSocket s("127.0.0.1", 1, 1);
    // Adding the same handle twice still leaves a count of one, and a closed socket returns -1 and
    // leaves the set unchanged.
    EXPECT_EQ(s.AddToSet(set), 0);
    EXPECT_EQ(s.AddToSet(set), 0);
    EXPECT_EQ(set.count, 1u);
    s.Close();
    EXPECT_EQ(s.AddToSet(set), -1);
    EXPECT_EQ(set.count, 1u);
}

} // namespace
