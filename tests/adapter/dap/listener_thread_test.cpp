// The listener's own thread: another user's connections closed unread, the owner's handed on
// unread and in order, the queue of those bounded, everything refused once the client is in, an
// end that a flood cannot hold up, and a rest instead of a spin when no descriptor is left.
//
// Whose a connection is comes from the kernel's socket table; the owner the thread is given
// decides the rest, so a uid other than the test's own makes the test's connections another
// user's without needing one.
#include "adapter/dap/listener_thread.h"
#include "dap_test_util.h"
#include "platform/log.h"
#include "support/log_file.h"
#include "support/qt_app.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using testsupport::WaitFor;

// A listening loopback socket as the adapter makes it (non-blocking), on a port of its own.
struct Listening {
    int fd = -1;
    sockaddr_in address{};
    Listening() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 1024) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Listening() {
        if (fd >= 0) ::close(fd);
    }
    // A client's connection, connected within waitMs (the kernel drops its first packet while
    // the queue is full); -1 when it could not be made.
    int Connect(int waitMs = 5000) const {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{waitMs / 1000, (waitMs % 1000) * 1000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return client;
        ::close(client);
        return -1;
    }
};

// The refusals the thread told, as sentences.
struct Refusals {
    std::mutex mutex;
    std::vector<std::string> lines;
    tListenerThread::Refuse Sink() {
        return [this](const std::string& why) {
            const std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(why);
        };
    }
    std::size_t Count() {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
    std::string All() {
        const std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
};

// Whether the client's connection was closed by the other end without a byte coming back,
// within 5 s (reset, when what the client wrote was left unread there).
bool ClosedUnanswered(int client) {
    pollfd ready{client, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) return false;
    char byte = 0;
    const ssize_t got = ::recv(client, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

std::string LocalEnd(int client) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &size);
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

// Takes the waiting connections until count have come, for up to 5 s.
std::vector<tListenerThread::Connection> TakeAll(tListenerThread& thread, std::size_t count) {
    std::vector<tListenerThread::Connection> taken;
    WaitFor(
        [&] {
            bool more = false;
            for (auto& connection : thread.Take(4, &more))
                taken.push_back(std::move(connection));
            return taken.size() >= count;
        },
        5000);
    return taken;
}

const QByteArray kRequest = testsupport::Frame(testsupport::RequestJson(1, "initialize"));

// Each client writes a request first: the owner's connections reach the taker with the request
// still unread in them, another user's are closed without a byte back, each with its refusal.
TEST(ListenerThreadTest, AnotherUsersConnectionsAreClosedUnreadTheOwnersHandedOnInOrder) {
    testsupport::QtApp();
    const uid_t own = ::geteuid();
    const uid_t other = own == 4242 ? 4243 : 4242;
    for (const uid_t owner : {own, other}) {
        SCOPED_TRACE("owner " + std::to_string(owner));
        Listening listening;
        ASSERT_GE(listening.fd, 0);
        Refusals refusals;
        tListenerThread thread({listening.fd}, owner, refusals.Sink());
        ASSERT_EQ(thread.Start(), 0);
        std::vector<int> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(listening.Connect());
            ASSERT_GE(clients.back(), 0);
            ASSERT_EQ(::send(clients.back(), kRequest.constData(), kRequest.size(), 0),
                      kRequest.size());
        }
        if (owner == other) {
            for (const int client : clients)
                EXPECT_TRUE(ClosedUnanswered(client)) << LocalEnd(client);
            ASSERT_TRUE(WaitFor([&] { return refusals.Count() == clients.size(); }))
                << refusals.All();
            EXPECT_EQ(refusals.lines[0], "Refused a DAP connection: the connection from " +
                                             LocalEnd(clients[0]) + " belongs to user " +
                                             std::to_string(own) + ", not to user " +
                                             std::to_string(other) + " who runs the adapter");
            bool more = true;
            EXPECT_TRUE(thread.Take(100, &more).empty());
            EXPECT_FALSE(more);
        } else {
            const std::vector<tListenerThread::Connection> taken =
                TakeAll(thread, clients.size());
            ASSERT_EQ(taken.size(), clients.size());
            for (std::size_t i = 0; i < taken.size(); ++i) {
                EXPECT_EQ(taken[i].peer, LocalEnd(clients[i]));
                char got[256];
                EXPECT_EQ(::recv(taken[i].fd, got, sizeof got, MSG_DONTWAIT), kRequest.size())
                    << "the request is still there, whole";
                ::close(taken[i].fd);
            }
            EXPECT_EQ(refusals.Count(), 0u) << refusals.All();
        }
        for (const int client : clients)
            ::close(client);
    }
}

// Connections of the owner that nobody takes cost a descriptor each: past the bound the thread
// takes no more, and they wait in the kernel's queue, none lost and none out of order. Once the
// client is in, those waiting and every later one are closed unread, saying why.
TEST(ListenerThreadTest, TheWaitingAreBoundedAndAllAreRefusedOnceTheClientIsIn) {
    testsupport::QtApp();
    Listening listening;
    ASSERT_GE(listening.fd, 0);
    Refusals refusals;
    tListenerThread thread({listening.fd}, ::geteuid(), refusals.Sink());
    ASSERT_EQ(thread.Start(), 0);
    const std::size_t past = 3 * std::size_t(tListenerThread::kTurn);
    std::vector<int> clients;
    for (std::size_t i = 0; i < tListenerThread::kMostWaiting + past; ++i) {
        clients.push_back(listening.Connect());
        ASSERT_GE(clients.back(), 0);
    }
    // The thread has taken what it may, and no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(refusals.Count(), 0u) << refusals.All();
    std::vector<tListenerThread::Connection> taken;
    bool more = false;
    for (auto& c : thread.Take(clients.size(), &more))
        taken.push_back(std::move(c));
    EXPECT_GE(taken.size(), tListenerThread::kMostWaiting);
    EXPECT_LT(taken.size(), tListenerThread::kMostWaiting + std::size_t(tListenerThread::kTurn));
    EXPECT_FALSE(more);
    // The rest are taken once there is room, after the first ones, in order.
    for (auto& c : TakeAll(thread, clients.size() - taken.size()))
        taken.push_back(std::move(c));
    ASSERT_EQ(taken.size(), clients.size()) << refusals.All();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(taken[i].peer, LocalEnd(clients[i])) << i;
        ::close(taken[i].fd);
    }
    for (const int client : clients)
        ::close(client);

    // Waiting again, and the client is in (taken from elsewhere): the waiting ones go, and so
    // does a later one.
    clients.clear();
    for (int i = 0; i < 3; ++i) {
        clients.push_back(listening.Connect());
        ASSERT_GE(clients.back(), 0);
    }
    pollfd waiting{thread.Waiting(), POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 3000), 1) << "the taker is woken";
    thread.RefuseAll("the adapter has its client already");
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_TRUE(ClosedUnanswered(clients[i])) << i;
    const int later = listening.Connect();
    ASSERT_GE(later, 0);
    EXPECT_TRUE(ClosedUnanswered(later));
    ASSERT_TRUE(WaitFor([&] { return refusals.Count() == clients.size() + 1; }))
        << refusals.All();
    EXPECT_EQ(refusals.lines[0], "Refused the DAP connection from " + LocalEnd(clients[0]) +
                                     ": the adapter has its client already");
    EXPECT_EQ(refusals.lines.back(), "Refused the DAP connection from " + LocalEnd(later) +
                                         ": the adapter has its client already");
    more = true;
    EXPECT_TRUE(thread.Take(100, &more).empty());
    EXPECT_FALSE(more);
    for (const int client : clients)
        ::close(client);
    ::close(later);
}

// A flood never lets the queue go empty, and the thread takes it until it is: its end still
// comes at once, and the other listener's connections are taken between the flood's. The flood
// here is a full queue on one listener, each refusal made slow by its sink, as a slow look-up
// would make it.
TEST(ListenerThreadTest, AFloodHoldsUpNeitherTheThreadsEndNorTheOtherListener) {
    testsupport::QtApp();
    Listening flooded;
    Listening quiet;
    ASSERT_GE(flooded.fd, 0);
    ASSERT_GE(quiet.fd, 0);
    std::vector<int> clients;
    for (int i = 0; i < 600; ++i) {
        clients.push_back(flooded.Connect());
        ASSERT_GE(clients.back(), 0);
    }
    const int other = quiet.Connect();
    ASSERT_GE(other, 0);
    const std::string otherEnd = LocalEnd(other);
    std::mutex mutex;
    std::vector<std::string> refused;
    const uid_t stranger = ::geteuid() == 4242 ? 4243 : 4242;
    auto thread = std::make_unique<tListenerThread>(
        std::vector<int>{flooded.fd, quiet.fd}, stranger, [&](const std::string& why) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                refused.push_back(why);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
    ASSERT_EQ(thread->Start(), 0);
    std::size_t otherAt = 0;
    ASSERT_TRUE(WaitFor([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        for (otherAt = 0; otherAt < refused.size(); ++otherAt) {
            if (refused[otherAt].find(otherEnd) != std::string::npos) return true;
        }
        return false;
    }));
    EXPECT_LE(otherAt, std::size_t(tListenerThread::kTurn)) << "taken in the first turns";

    const auto start = std::chrono::steady_clock::now();
    thread.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(500)) << "the end waited for the queue to empty";
    EXPECT_LT(refused.size(), clients.size()) << "the flood was not over";
    for (const int client : clients)
        ::close(client);
    ::close(other);
}

double ProcessCpuMs() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1000 + double(used.tv_nsec) / 1e6;
}

// No descriptor left for a connection: the thread rests instead of asking the kernel again at
// once (which would spin for as long as the shortage lasts), says so once, and takes the
// connection as soon as a descriptor is free.
TEST(ListenerThreadTest, OutOfDescriptorsItRestsAndTakesTheConnectionOnceOneIsFree) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    Listening listening;
    ASSERT_GE(listening.fd, 0);
    Refusals refusals;
    tListenerThread thread({listening.fd}, ::geteuid(), refusals.Sink());
    // What the resting thread logs is met here first, while descriptors are still to be had
    // (the undefined-behaviour sanitiser probes memory through a pipe at a first virtual call).
    LOG_F(WARNING, "%s %lld", "before the descriptors run out", 1LL);
    // No descriptor left: the lowest free number is the limit.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int client = listening.Connect();
    ASSERT_GE(client, 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = before;
    none.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    ASSERT_EQ(thread.Start(), 0);
    const double cpuBefore = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double usedMs = ProcessCpuMs() - cpuBefore;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    // Asking again at once would keep the thread busy the whole time.
    EXPECT_LT(usedMs, 200) << "ms of CPU in 600 ms without a descriptor";
    const std::string said = "The connections to the DAP listener wait: none can be taken now "
                             "(Too many open files); tried again every 100 ms";
    const std::string text = log.Text();
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said), text.rfind(said)) << "once for the spell: " << text;

    const std::vector<tListenerThread::Connection> taken = TakeAll(thread, 1);
    ASSERT_EQ(taken.size(), 1u) << refusals.All();
    EXPECT_EQ(taken[0].peer, LocalEnd(client));
    ::close(taken[0].fd);
    ::close(client);
}

} // namespace
