// Standard output's own writer: nobody who queues bytes waits for the reader at the other end
// (a terminal that stops reading included), the bytes go out whole and in order, and a writer
// told to stop leaves within its bound even when the reader takes nothing.
#include "platform/descriptor_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void CloseReadEnd() {
        ::close(fds[0]);
        fds[0] = -1;
    }
    // Reads until `size` bytes have come or the writer's end closes.
    std::string ReadAll(std::size_t size) {
        std::string read;
        char buffer[65536];
        while (read.size() < size) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            read.append(buffer, std::size_t(n));
        }
        return read;
    }
};

// Messages from several threads at once, many more than a pipe holds, while the reader is slow:
// each Put returns at once, and the reader gets every message whole, each thread's in order.
TEST(DescriptorWriterTest, PutsNeverWaitAndEveryByteGoesOutInOrder) {
    Pipe pipe;
    std::atomic<std::size_t> lastQueued{1};
    platform::DescriptorWriter writer(pipe.fds[1], "the test pipe",
                                      [&](std::size_t queued) { lastQueued = queued; });
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> senders;
    std::atomic<long long> slowest{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string message = "<" + std::to_string(t) + ":" + std::to_string(i) +
                                            std::string(200, 'x') + ">";
                const auto before = steady_clock::now();
                writer.Put(message.data(), message.size());
                const long long took =
                    duration_cast<milliseconds>(steady_clock::now() - before).count();
                if (took > slowest) slowest = took;
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_LT(slowest.load(), 500) << "a Put waited for the reader";
    EXPECT_GT(writer.Queued(), 65536u) << "the pipe took it all";

    std::string read;
    std::thread reader([&] { read = pipe.ReadAll(std::size_t(-1) / 2); });
    EXPECT_TRUE(writer.Flush(30s));
    EXPECT_EQ(writer.Stop(0ms), 0u);
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    reader.join();
    EXPECT_EQ(lastQueued.load(), 0u);
    std::vector<int> next(kThreads, 0);
    std::size_t at = 0;
    int messages = 0;
    while (at < read.size()) {
        const std::size_t end = read.find('>', at);
        ASSERT_NE(end, std::string::npos);
        const std::string message = read.substr(at, end + 1 - at);
        const int t = std::stoi(message.substr(1));
        const int i = std::stoi(message.substr(message.find(':') + 1));
        ASSERT_EQ(i, next[t]) << message.substr(0, 20);
        ASSERT_EQ(message.size(), 2 + std::to_string(t).size() + 1 + std::to_string(i).size() + 200);
        ++next[t];
        ++messages;
        at = end + 1;
    }
    EXPECT_EQ(messages, kThreads * kEach);
}

// A reader that takes nothing: a stop gives the queue its bound, then leaves, and says how much
// did not go out; what comes later is dropped too.
TEST(DescriptorWriterTest, AStopLeavesWithinItsBoundWhenTheReaderTakesNothing) {
    Pipe pipe;
    platform::DescriptorWriter writer(pipe.fds[1], "the test pipe");
    // A megabyte of messages that the pipe takes whole, some of them.
    const std::string block(1024 * 1024, 'b');
    for (std::size_t at = 0; at < block.size(); at += 4096)
        writer.Put(block.data() + at, 4096);
    const auto before = steady_clock::now();
    const std::size_t left = writer.Stop(300ms);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - before).count();
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 2000);
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, block.size()) << "the pipe took its part";
    writer.Put("x", 1);
    EXPECT_EQ(writer.Stop(0ms), 0u);
    EXPECT_EQ(writer.Dropped(), left + 1);
    EXPECT_EQ(pipe.ReadAll(block.size() - left), block.substr(0, block.size() - left));
}

// Where a write can wait although poll() said there was room: a terminal whose reader stops (a
// paused terminal, a multiplexer in copy mode), which once nearly full says it has room for a
// byte; a pipe that another writer fills between the writer's poll() and its write. The writer
// writes through a description of its own that does not wait, so nobody who queues bytes waits,
// and a stop leaves within its bound; the editor's description keeps its flags.
TEST(DescriptorWriterTest, AReaderThatStopsOrAnotherWriterHoldsNobody) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "a terminal that stops reading" : "a pipe that another writer fills");
        int written = -1;
        int read = -1;
        if (terminal) {
            read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(read, 0);
            ASSERT_EQ(::grantpt(read), 0);
            ASSERT_EQ(::unlockpt(read), 0);
            written = ::open(::ptsname(read), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(written, 0);
        } else {
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            read = fds[0];
            written = fds[1];
        }
        const int flags = ::fcntl(written, F_GETFL);
        {
            platform::DescriptorWriter writer(written, "the test's output");
            EXPECT_TRUE(writer.NeverWaits());
            EXPECT_EQ(::fcntl(written, F_GETFL), flags) << "the editor's description changed";
            // Messages as they come, many times what the other end holds, until the test has
            // seen enough; the slowest Put is kept.
            std::atomic<bool> enough{false};
            std::atomic<bool> putting{true};
            std::atomic<bool> filling{!terminal};
            std::atomic<long long> slowest{0};
            std::thread putter([&] {
                const std::string message(1000, 't');
                while (!enough) {
                    const auto before = steady_clock::now();
                    writer.Put(message.data(), message.size());
                    const long long took =
                        duration_cast<milliseconds>(steady_clock::now() - before).count();
                    if (took > slowest) slowest = took;
                    std::this_thread::sleep_for(1ms);
                }
                putting = false;
            });
            // The other writer, on the same description, waits for room as it comes.
            std::thread filler([&] {
                const std::string block(PIPE_BUF, 'o');
                while (filling && !enough && ::write(written, block.data(), block.size()) > 0) {
                }
                filling = false;
            });
            // The reader takes a few bytes at a time for a while, which leaves room for less than
            // a write, then stops reading for a while; three times over.
            char some[16];
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < 50; ++i) {
                    pollfd fd{read, POLLIN, 0};
                    if (::poll(&fd, 1, 5) > 0) (void)!::read(read, some, sizeof some);
                }
                std::this_thread::sleep_for(600ms);
            }
            enough = true;
            const auto until = steady_clock::now() + 3s;
            while (putting && steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            EXPECT_FALSE(putting) << "a Put waits for the reader";
            EXPECT_LT(slowest.load(), 400) << "a Put waited for the reader";
            // A stop while nobody reads (and the other writer waits for room): within its bound.
            std::atomic<bool> stopped{false};
            std::size_t left = 0;
            const auto stopping = steady_clock::now();
            std::thread stopper([&] {
                left = writer.Stop(200ms);
                stopped = true;
            });
            while (!stopped && steady_clock::now() < stopping + 2s)
                std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(stopped) << "the stop waits for the reader";
            // Lets whatever waits in a write go (the other writer does), so that the test can end.
            char drain[65536];
            while (!stopped || putting || filling) {
                pollfd fd{read, POLLIN, 0};
                if (::poll(&fd, 1, 10) > 0) (void)!::read(read, drain, sizeof drain);
            }
            stopper.join();
            putter.join();
            filler.join();
            EXPECT_GT(left, 0u) << "the reader took it all";
        }
        ::close(written);
        ::close(read);
    }
}

// The two ends of what the writer writes to: [0] is read, [1] written.
struct Ends {
    int fds[2] = {-1, -1};
};

// A TCP connection over loopback, with buffers of `buffers` bytes both ways (0: the kernel's
// own, which it grows as the connection goes); small ones make the reader's pace, not the
// kernel's buffers, say how fast the bytes go.
bool TcpEnds(Ends& ends, int buffers) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool made = listener >= 0 &&
                ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener, 1) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ends.fds[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    made = made && ends.fds[1] >= 0 &&
           (buffers == 0 ||
            ::setsockopt(ends.fds[1], SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers) == 0) &&
           ::connect(ends.fds[1], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ends.fds[0] = made ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    made = made && ends.fds[0] >= 0 &&
           (buffers == 0 ||
            ::setsockopt(ends.fds[0], SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers) == 0);
    if (listener >= 0) ::close(listener);
    return made;
}

// A pseudo-terminal in raw mode (no line ends added): its master is read.
bool TerminalEnds(Ends& ends) {
    ends.fds[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends.fds[0] < 0 || ::grantpt(ends.fds[0]) != 0 || ::unlockpt(ends.fds[0]) != 0)
        return false;
    ends.fds[1] = ::open(::ptsname(ends.fds[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (ends.fds[1] < 0 || ::tcgetattr(ends.fds[1], &raw) != 0) return false;
    ::cfmakeraw(&raw);
    return ::tcsetattr(ends.fds[1], TCSANOW, &raw) == 0;
}

// Whenever its reader stops, and whenever the writer stops, a pipe or a Unix-domain stream socket
// (what editors give as standard output) holds whole messages only: an editor that reads what is
// there after the adapter has gone gets no message cut short. Messages of many sizes up to what
// the descriptor holds whole, from a reader that reads nothing, that reads for a while and stops
// in the middle of one, or that takes what is there once the stop has begun and then stops (a
// message begun at the stop would be left cut). A socket whose reader gave it a send buffer of
// 4 KiB takes far less whole than one with the default buffer. What takes any part of a write (a
// terminal, a TCP connection) ends with a whole message too while its reader reads steadily past
// the stop's bound, and so does a TCP connection with the kernel's own buffers read so slowly
// that poll() calls it writable only long after the socket takes bytes again (20 runs: a cut
// came in some of them only).
TEST(DescriptorWriterTest, WhatTheReaderFindsEndsWithAWholeMessage) {
    // Steadily: 2 KiB a millisecond; slowly: 4 KiB every 5 ms, slower than a TCP socket's queue
    // empties far enough for poll() to call it writable within the stop's bound.
    enum Reading { kAfterTheStop, kThenStopped, kAtTheStop, kSteadily, kSlowly };
    enum Kind { kPipe, kSocket, kTerminal, kTcp };
    const struct {
        const char* name;
        Kind kind;
        int sendBuffer; // 0: the default (a TCP connection's: both its buffers)
        Reading reading;
        int runs = 1;
    } cases[] = {
        {"a pipe, read after the stop", kPipe, 0, kAfterTheStop},
        {"a pipe, read, then stopped", kPipe, 0, kThenStopped},
        {"a pipe, read at the stop", kPipe, 0, kAtTheStop},
        {"a pipe, read steadily", kPipe, 0, kSteadily},
        {"a socket, read after the stop", kSocket, 0, kAfterTheStop},
        {"a socket, read, then stopped", kSocket, 0, kThenStopped},
        {"a socket, read at the stop", kSocket, 0, kAtTheStop},
        {"a socket with a small buffer, read after the stop", kSocket, 4096, kAfterTheStop},
        {"a socket with a small buffer, read at the stop", kSocket, 4096, kAtTheStop},
        {"a socket, read steadily", kSocket, 0, kSteadily},
        {"a terminal, read steadily", kTerminal, 0, kSteadily},
        {"a TCP connection, read steadily", kTcp, 16 * 1024, kSteadily},
        {"a TCP connection, read slowly", kTcp, 0, kSlowly, 20},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run + 1));
            Ends ends;
            int* fds = ends.fds;
            if (c.kind == kSocket) {
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
                if (c.sendBuffer > 0) {
                    ASSERT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &c.sendBuffer,
                                           sizeof c.sendBuffer),
                              0);
                }
            } else if (c.kind == kTerminal) {
                ASSERT_TRUE(TerminalEnds(ends));
            } else if (c.kind == kTcp) {
                ASSERT_TRUE(TcpEnds(ends, c.sendBuffer));
            } else {
                ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            }
            // Each message says its own length in its first ten bytes.
            const auto message = [](std::size_t size, char fill) {
                char head[16];
                std::snprintf(head, sizeof head, "%010zu", size);
                return head + std::string(size - 10, fill);
            };
            const std::size_t sizes[] = {150, 3000, 20000, 5000, 40000, 700, 9000};
            std::string sent;
            std::size_t left = 0;
            std::string read;
            // A reader that reads a little at a time, steadily, until the writer's end closes: far
            // slower than the writer, so that the stop's bound passes while it reads. Once the
            // writer has stopped, what it wrote is all there is, and is read at once.
            std::thread steady;
            std::atomic<bool> stopped{false};
            const bool steadily = c.reading == kSteadily || c.reading == kSlowly;
            const bool slowly = c.reading == kSlowly;
            if (steadily) {
                steady = std::thread([&read, &stopped, fd = fds[0], slowly] {
                    char buffer[65536];
                    const std::size_t some = slowly ? 4096 : 2048;
                    for (ssize_t n; (n = ::read(fd, buffer, stopped ? sizeof buffer : some)) > 0;) {
                        read.append(buffer, std::size_t(n));
                        if (!stopped) std::this_thread::sleep_for(slowly ? 5ms : 1ms);
                    }
                });
            }
            {
                platform::DescriptorWriter writer(fds[1], "the test's output");
                // More than a TCP connection's own buffers take (which grow to some megabytes) for
                // the reader that reads slowly.
                for (int i = 0; i < (slowly ? 1000 : 200); ++i) {
                    const std::string m = message(sizes[i % 7], char('a' + i % 26));
                    writer.Put(m.data(), m.size());
                    sent += m;
                }
                // Reads what it may in one go, whatever that ends with.
                const std::size_t readFirst = c.reading == kThenStopped ? 150000 : 0;
                while (read.size() < readFirst) {
                    char buffer[7777];
                    const ssize_t n =
                        ::read(fds[0], buffer, std::min(sizeof buffer, readFirst - read.size()));
                    ASSERT_GT(n, 0);
                    read.append(buffer, std::size_t(n));
                }
                // A reader that reads steadily is given the time to take a message whole, whatever
                // the machine's load.
                std::thread stopper([&] {
                    left = writer.Stop(c.reading == kAtTheStop || steadily ? 500ms : 100ms);
                });
                if (c.reading == kAtTheStop) {
                    // The stop has begun once a message put is dropped; until then it is queued
                    // too.
                    for (int i = 0; writer.Dropped() == 0; ++i) {
                        const std::string m = message(20, char('A' + i % 26));
                        writer.Put(m.data(), m.size());
                        if (writer.Dropped() == 0) sent += m;
                    }
                    // What the writer had put there is read, and nothing more.
                    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
                    char buffer[65536];
                    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                        read.append(buffer, std::size_t(n));
                    ::fcntl(fds[0], F_SETFL, 0);
                }
                stopper.join();
                stopped = true;
                EXPECT_GT(left, 0u) << "the reader took it all";
            }
            ::close(fds[1]);
            if (steady.joinable()) {
                steady.join();
            } else {
                char buffer[65536];
                for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                    read.append(buffer, std::size_t(n));
            }
            ::close(fds[0]);
            EXPECT_EQ(read.size() + left, sent.size());
            ASSERT_EQ(read, sent.substr(0, read.size()));
            std::size_t at = 0;
            while (at < read.size())
                at += std::stoul(read.substr(at, 10));
            EXPECT_EQ(at, read.size()) << "a message cut short";
        }
    }
}

// The reader has gone: the writing ends, what was queued and what comes later is dropped and
// counted, and nothing waits for it.
TEST(DescriptorWriterTest, AReaderThatHasGoneEndsTheWriting) {
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "a socket" : "a pipe");
        int fds[2];
        if (socket) {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        } else {
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        }
        const int readEnd = fds[0];
        const int writeEnd = fds[1];
        ::close(readEnd);
        platform::DescriptorWriter writer(writeEnd, "a closed pipe");
        const std::string block(100000, 'c');
        writer.Put(block.data(), block.size());
        EXPECT_TRUE(writer.Flush(5s)) << "dropped, so nothing is left to wait for";
        writer.Put(block.data(), 10);
        EXPECT_EQ(writer.Stop(5s), 0u) << "nothing left to wait for";
        EXPECT_EQ(writer.Dropped(), block.size() + 10);
        ::close(writeEnd);
    }
}

} // namespace
