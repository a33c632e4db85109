// The socket's own thread: it reads whatever its peer does with what is written to it, and what
// the peer sent before it went is all read before the end is told.
#include "platform/stream_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

} // namespace
