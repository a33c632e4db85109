// The socket's own thread: it reads whatever its peer does with what is written to it, what the
// peer sent before it went is all read before the end is told, and a stream it refuses still gets
// what was sent to it, within the finish's bound.
#include "platform/stream_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// What the link's hooks heard.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::string read;
    std::string ended;
    std::atomic<std::size_t> lastQueued{0};
    std::atomic<int> writes{0};

    platform::StreamLink::Hooks Hooks() {
        platform::StreamLink::Hooks hooks;
        hooks.read = [this](const char* data, std::size_t size) {
            const std::lock_guard<std::mutex> lock(mutex);
            read.append(data, size);
            changed.notify_all();
            return true;
        };
        hooks.ended = [this](const std::string& why) {
            const std::lock_guard<std::mutex> lock(mutex);
            ended = why;
            changed.notify_all();
        };
        hooks.written = [this](std::size_t queued) {
            lastQueued = queued;
            ++writes;
        };
        return hooks;
    }
    template <typename Done>
    bool WaitFor(Done done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, done);
    }
};

// A peer that closes right after its last bytes (a client's disconnect request): they are read,
// and then its end is told.
TEST(StreamLinkTest, ThePeersLastBytesAreReadBeforeItsEnd) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Heard heard;
    const std::string body = R"({"seq":9,"type":"request","command":"disconnect"})";
    const std::string last = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(::send(fds[1], last.data(), last.size(), MSG_NOSIGNAL), ssize_t(last.size()));
    ::close(fds[1]);
    platform::StreamLink link(fds[0], heard.Hooks());
    ASSERT_TRUE(heard.WaitFor([&] { return !heard.ended.empty(); }));
    EXPECT_EQ(heard.read, last);
    EXPECT_EQ(heard.ended, "the other end closed the connection");
}

// A peer that reads nothing of the megabytes written to it is still read from at once, and what
// waits for it goes out, told by the written hook, once it reads.
TEST(StreamLinkTest, APeerThatDoesNotReadNeverStopsTheReading) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Heard heard;
    platform::StreamLink link(fds[0], heard.Hooks());
    const std::string answers(8 * 1024 * 1024, 'a');
    link.Send(answers.data(), answers.size());
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(link.Queued(), answers.size() / 2) << "the socket took most of it";

    for (int i = 0; i < 50; ++i) {
        const std::string request = "request " + std::to_string(i) + ";";
        ASSERT_EQ(::send(fds[1], request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        ASSERT_TRUE(heard.WaitFor([&] { return heard.read.find(request) != std::string::npos; }))
            << "request " << i << " not read while " << link.Queued() << " bytes wait";
    }

    std::string taken(answers.size(), '\0');
    std::size_t got = 0;
    while (got < answers.size()) {
        const ssize_t n = ::recv(fds[1], taken.data() + got, answers.size() - got, 0);
        ASSERT_GT(n, 0);
        got += std::size_t(n);
    }
    EXPECT_EQ(taken, answers);
    for (int i = 0; i < 100 && heard.lastQueued.load() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(heard.lastQueued.load(), 0u);
    EXPECT_GT(heard.writes.load(), 1);
    ::close(fds[1]);
    ASSERT_TRUE(heard.WaitFor([&] { return !heard.ended.empty(); }));
}

// The read hook refuses the stream (a header part that is not DAP): nothing more is read, what is
// sent afterwards (the answers to what came before the refusal) still goes out, and Finish ends
// the link once it has, or once its bound has passed for a peer that reads nothing; no end is
// told, since the owner knows why.
TEST(StreamLinkTest, ARefusedStreamGetsWhatWasSentWithinTheFinishBound) {
    for (const bool peerReads : {true, false}) {
        SCOPED_TRACE(peerReads ? "a peer that reads" : "a peer that reads nothing");
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::atomic<int> reads{0};
        std::atomic<bool> ended{false};
        platform::StreamLink::Hooks hooks;
        hooks.read = [&](const char*, std::size_t) {
            ++reads;
            return false;
        };
        hooks.ended = [&](const std::string&) { ended = true; };
        const std::string answers(peerReads ? 100000 : 8 * 1024 * 1024, 'a');
        auto link = std::make_unique<platform::StreamLink>(fds[0], std::move(hooks));
        ASSERT_EQ(::send(fds[1], "bad", 3, MSG_NOSIGNAL), 3);
        for (int i = 0; i < 100 && reads == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(reads.load(), 1);
        ASSERT_EQ(::send(fds[1], "more", 4, MSG_NOSIGNAL), 4);
        link->Send(answers.data(), answers.size());
        const auto before = std::chrono::steady_clock::now();
        link->Finish(500ms);
        if (peerReads) {
            std::string taken;
            char buffer[65536];
            for (ssize_t n; (n = ::recv(fds[1], buffer, sizeof buffer, 0)) > 0;)
                taken.append(buffer, std::size_t(n));
            EXPECT_EQ(taken, answers) << "the peer sees its end once they have gone out";
        }
        // The link's end waits for the finish, and no longer than its bound.
        link.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - before);
        EXPECT_LT(took.count(), 2000);
        if (!peerReads) {
            EXPECT_GE(took.count(), 400);
        }
        EXPECT_EQ(reads.load(), 1) << "read after the refusal";
        EXPECT_FALSE(ended);
        ::close(fds[1]);
    }
}

} // namespace
