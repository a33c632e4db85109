// The socket's own thread: what the peer sent is all read, even when the peer went while its
// owner had paused reading.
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

// A Unix-domain peer that closes reports its hang-up at once, whatever the link waits for; its
// last bytes (a client's disconnect request) are still in the socket, and are read once the owner
// reads again, before the link ends.
TEST(StreamLinkTest, WhatThePeerSentBeforeItWentWhileReadingPausedIsReadWhenItResumes) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<bool> mayRead{false};
    std::atomic<int> asked{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::string read;
    std::string ended;
    platform::StreamLink::Hooks hooks;
    hooks.mayRead = [&](std::size_t) {
        ++asked;
        return mayRead.load();
    };
    hooks.read = [&](const char* data, std::size_t size) {
        const std::lock_guard<std::mutex> lock(mutex);
        read.append(data, size);
        return true;
    };
    hooks.ended = [&](const std::string& why) {
        const std::lock_guard<std::mutex> lock(mutex);
        ended = why;
        changed.notify_all();
    };
    platform::StreamLink link(fds[0], hooks);

    const std::string body = R"({"seq":9,"type":"request","command":"disconnect"})";
    const std::string last = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(::send(fds[1], last.data(), last.size(), MSG_NOSIGNAL), ssize_t(last.size()));
    ::close(fds[1]);
    // Time for the link's thread to see the hang-up while it may not read.
    std::this_thread::sleep_for(200ms);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(ended, "") << "ended while reading paused";
        EXPECT_EQ(read, "");
    }
    // Nor does the hang-up, reported again at every wait, keep the thread busy meanwhile.
    EXPECT_LT(asked.load(), 10);
    mayRead = true;
    link.Wake();
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !ended.empty(); }));
    EXPECT_EQ(read, last);
    EXPECT_EQ(ended, "the other end closed the connection");
}

} // namespace
