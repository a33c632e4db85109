// The server: listeners, one thread per accepted connection, and the playing of its script.
#include "support/test_server.h"

#include "support/server_channel.h"
#include "support/wire_body.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testserver {

namespace {

int Listen(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Shows at most the first 32 bytes as hex pairs, then "..." when there are more: a 40-byte body
// gives 32 pairs and "...".
std::string HexBytes(const std::string& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < 32; ++i) {
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    if (bytes.size() > 32) out += "...";
    return out;
}

std::string Describe(const Record& r) {
    return CodeName(r.code) + " on channel " + std::to_string(r.channel) + " (body " +
           std::to_string(r.body.size()) + " bytes: " + HexBytes(r.body) + ")";
}

} // namespace

// Shared by the acceptor thread, one worker per connection and the test's own thread. The fields
// above mu are set in the constructor before the acceptor starts; once it runs, those below mu are
// used only under the lock.
struct TestServer::State {
    Options options;
    int plainFd = -1;
    int tlsFd = -1;
    uint16_t port = 0;
    uint16_t tlsPort = 0;
    SSL_CTX* tls = nullptr;
    int wake[2] = {-1, -1};
    std::thread acceptor;

    mutable std::mutex mu;
    std::condition_variable changed;
    std::deque<ConnectionScript> waiting;
    // Verdict waits until finished reaches added: one count per script added, one per connection
    // that ends.
    size_t added = 0;
    size_t finished = 0;
    std::vector<std::string> failures;
    std::vector<ConnectionLog> logs;
    std::set<int> liveFds;
    std::vector<std::thread> workers;
    bool stopped = false;

    void AcceptLoop();
    void Serve(size_t index, int fd, bool tls, ConnectionScript script);
    void Fail(size_t index, const std::string& text);
    void Finish(size_t index);
    void At(size_t index, const std::string& what);
};

void TestServer::State::Fail(size_t index, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    // Connections are numbered from 1 in messages, and at names the step the connection had
    // reached.
    failures.push_back("connection " + std::to_string(index + 1) + ", " + logs[index].at + ": " +
                       text);
}

void TestServer::State::Finish(size_t index) {
    std::lock_guard<std::mutex> lock(mu);
    // Serve reaches Finish both after the last step and on its way out, so the flag keeps each
    // connection counted once.
    if (logs[index].finished) return;
    logs[index].finished = true;
    ++finished;
    changed.notify_all();
}

void TestServer::State::At(size_t index, const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    logs[index].at = what;
}

void TestServer::State::AcceptLoop() {
    for (;;) {
        pollfd p[3] = {{wake[0], POLLIN, 0}, {plainFd, POLLIN, 0}, {tlsFd, POLLIN, 0}};
        // Without a TLS listener only the wake pipe and the plain listener are polled.
        const int n = ::poll(p, tlsFd >= 0 ? 3 : 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // Any readiness on the wake pipe, or a poll error other than an interrupt, ends the loop.
        if (n < 0 || p[0].revents) return;
        for (int i = 1; i < 3; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            const int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mu);
            // Scripts go to connections in the order the connections arrive, whichever listener
            // they came to; a connection beyond the scripts, or after Stop, is closed and recorded
            // as a failure.
            if (stopped || waiting.empty()) {
                failures.push_back("a connection came with no script left for it");
                ::close(fd);
                continue;
            }
            const size_t index = logs.size();
            logs.emplace_back();
            logs[index].tls = i == 2;
            liveFds.insert(fd);
            // The worker starts while mu is held, so its first locked step waits until its log
            // entry exists; workers reach their log by index and under mu, since emplace_back may
            // move the vector.
            workers.emplace_back(&State::Serve, this, index, fd, i == 2,
                                 std::move(waiting.front()));
            waiting.pop_front();
        }
    }
}

namespace {

// Plays one connection's steps; owns the channel's reading side.
class Player {
public:
    Player(ServerChannel& channel, int timeoutMs, std::function<void(Packet)> keep)
        : channel_(channel), timeoutMs_(timeoutMs), keep_(std::move(keep)) {}

    enum class Next { Record, Closed, TimedOut, Broken };

    // The next record the client sent; waits for a packet when none is left over.
    Next Take(Record* record, int timeoutMs, std::string* error) {
        // A packet can carry several records; those not yet taken wait in pending_, and a packet
        // without records makes the loop read another.
        while (pending_.empty()) {
            const Next got = ReadPacket(timeoutMs, error);
            if (got != Next::Record) return got;
        }
        *record = std::move(pending_.front());
        pending_.pop_front();
        return Next::Record;
    }

private:
    Next ReadPacket(int timeoutMs, std::string* error) {
        char word[4];
        const ServerChannel::Rc rc = channel_.Read(word, 4, timeoutMs);
        if (rc != ServerChannel::Rc::Ok) return Map(rc);
        const uint32_t lengthWord = BodyReader(std::string_view(word, 4)).U32();
        // The compressed flag is masked off for the size check, but the whole word goes to
        // DecodePacket.
        const uint32_t length = lengthWord & ~kCompressedBit;
        if (length > kMaxPacketBytes) {
            *error = "packet length word " + std::to_string(length) + " is beyond any real packet";
            return Next::Broken;
        }
        std::string following(length, '\0');
        // Once the length word has arrived, the body waits with the player's step time-out rather
        // than the caller's, so a short Quiet wait does not apply to the rest of the packet.
        const ServerChannel::Rc body = channel_.Read(following.data(), length, timeoutMs_);
        if (body != ServerChannel::Rc::Ok) {
            *error = "packet cut short after its length word";
            return Next::Broken;
        }
        Packet packet;
        if (!DecodePacket(lengthWord, following, &packet, error)) return Next::Broken;
        pending_.insert(pending_.end(), packet.records.begin(), packet.records.end());
        keep_(std::move(packet));
        return Next::Record;
    }

    static Next Map(ServerChannel::Rc rc) {
        // Callers pass only failed reads, so anything but a time-out counts as the client closing.
        return rc == ServerChannel::Rc::TimedOut ? Next::TimedOut : Next::Closed;
    }

    ServerChannel& channel_;
    int timeoutMs_;
    std::function<void(Packet)> keep_;
    std::deque<Record> pending_;
};

} // namespace

void TestServer::State::Serve(size_t index, int fd, bool tls, ConnectionScript script) {
    ServerChannel channel(fd, tls ? this->tls : nullptr);
    const int timeout = options.stepTimeoutMs;
    Player player(channel, timeout, [this, index](Packet p) {
        std::lock_guard<std::mutex> lock(mu);
        logs[index].packets.push_back(std::move(p));
    });
    auto closedByClient = [this, index] {
        std::lock_guard<std::mutex> lock(mu);
        // After Stop, its shutdown also looks like a close, so it is not counted as the client's.
        if (!stopped) logs[index].clientClosed = true;
    };

    // The whole script runs in this lambda so that every way out reaches the clean-up below.
    [&] {
        At(index, "handshake");
        std::string error;
        if (!channel.Accept(timeout, &error)) return Fail(index, error);
        std::string hello(kHelloSize, '\0');
        // The whole hello must arrive within the step time-out; it is logged before the answer is
        // chosen.
        if (channel.Read(hello.data(), hello.size(), timeout) != ServerChannel::Rc::Ok) {
            return Fail(index, "the client sent no complete 134-byte hello");
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            logs[index].hello = hello;
        }
        const HelloAnswer& a = script.Answer();
        // Silent answers nothing: the worker goes straight to clean-up, which closes the
        // connection.
        if (a.kind == HelloAnswer::Kind::Silent) return;
        if (a.kind == HelloAnswer::Kind::Garbage) {
            // Writes kAnswerSize bytes of a fixed pattern in place of an answer, then reads and
            // drops one byte at a time until the client closes or the step time-out passes.
            std::string garbage(kAnswerSize, '\0');
            for (size_t i = 0; i < garbage.size(); ++i)
                garbage[i] = static_cast<char>(0x5A ^ (i * 131));
            if (!channel.Write(garbage)) return Fail(index, "the garbage could not go out");
            char rest[256];
            while (channel.Read(rest, 1, timeout) == ServerChannel::Rc::Ok) {
            }
            return;
        }
        std::string portText = a.portText;
        if (a.kind == HelloAnswer::Kind::SwitchTls && portText.empty()) {
            portText = std::to_string(tlsPort);
        }
        const std::string answer = MakeAnswer(a.attribute, a.refusal, a.name, portText,
                                              a.kind == HelloAnswer::Kind::SwitchTls);
        if (a.kind == HelloAnswer::Kind::Partial) {
            // Only the first partialBytes of the answer go out before the worker returns and the
            // connection closes.
            channel.Write(std::string_view(answer).substr(0, a.partialBytes));
            return;
        }
        if (!channel.Write(answer)) return Fail(index, "the answer to the hello could not go out");
        if (a.kind == HelloAnswer::Kind::Refuse) return;
        if (a.kind == HelloAnswer::Kind::Redirect || a.kind == HelloAnswer::Kind::SwitchTls) {
            char one = 0;
            const bool got = channel.Read(&one, 1, timeout) == ServerChannel::Rc::Ok;
            {
                std::lock_guard<std::mutex> lock(mu);
                if (got) logs[index].afterAnswer.assign(1, one);
            }
            // The byte is logged whenever it came, even when it is not 1, so a test can see what
            // the client sent instead.
            if (!got || one != 1) {
                Fail(index, "the client did not send the one byte 1 after the answer");
            }
            return;
        }

        size_t number = 0;
        Record r;
        for (const auto& step : script.Steps()) {
            At(index, "step " + std::to_string(++number) + " (" + step.what + ")");
            switch (step.kind) {
            case ConnectionScript::Step::Kind::Expect: {
                Player::Next got;
                // Ack records are skipped unless the step expects an Ack: when an Ack and then the
                // expected record arrive, the step takes the second.
                do {
                    got = player.Take(&r, timeout, &error);
                } while (got == Player::Next::Record && r.code == code::Ack &&
                         step.code != code::Ack);
                if (got == Player::Next::Closed) return Fail(index, "the client closed");
                if (got == Player::Next::TimedOut) return Fail(index, "nothing came in time");
                if (got == Player::Next::Broken) return Fail(index, error);
                // kAnyChannel matches every channel; the step's own check, when set, runs last, on
                // a record whose code and channel already match.
                if (r.code != step.code ||
                    (step.channel != kAnyChannel && r.channel != step.channel) ||
                    (step.check && !step.check(r))) {
                    return Fail(index, "got " + Describe(r));
                }
                break;
            }
            case ConnectionScript::Step::Kind::Quiet: {
                // Quiet succeeds only by timing out after step.ms: any record, a close or a broken
                // packet fails it.
                const Player::Next got = player.Take(&r, step.ms, &error);
                if (got == Player::Next::Record) return Fail(index, "got " + Describe(r));
                if (got == Player::Next::Closed) return Fail(index, "the client closed");
                if (got == Player::Next::Broken) return Fail(index, error);
                break;
            }
            case ConnectionScript::Step::Kind::Closed: {
                // Passes only when the client closes within the step time-out without sending
                // another record.
                const Player::Next got = player.Take(&r, timeout, &error);
                if (got == Player::Next::Record) return Fail(index, "got " + Describe(r));
                if (got == Player::Next::TimedOut) return Fail(index, "the client stayed");
                if (got == Player::Next::Broken) return Fail(index, error);
                closedByClient();
                return;
            }
            case ConnectionScript::Step::Kind::Send:
                if (!channel.Write(step.bytes)) return Fail(index, "the client is gone");
                break;
            case ConnectionScript::Step::Kind::Close:
                channel.Close();
                break;
            case ConnectionScript::Step::Kind::Sleep:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case ConnectionScript::Step::Kind::Do:
                step.action();
                break;
            }
        }
        At(index, "after the last step");
        // The script counts as finished here, so Verdict can return while this loop still collects
        // what the client sends.
        Finish(index);
        // Keep what the client still sends for the checks afterwards, until it closes or the
        // server stops.
        for (;;) {
            // A wait of -1 lasts until the client closes or Stop shuts the socket down; a broken
            // packet after the last step still adds a failure.
            const Player::Next got = player.Take(&r, -1, &error);
            if (got == Player::Next::Closed) return closedByClient();
            if (got == Player::Next::Broken) return Fail(index, error);
        }
    }();

    Finish(index);
    // Out of the live set before the channel closes the socket, so that Stop() never shuts down
    // a number the system has handed out again.
    std::lock_guard<std::mutex> lock(mu);
    liveFds.erase(fd);
}

TestServer::TestServer() : TestServer(Options()) {}

TestServer::TestServer(Options options) : state_(std::make_unique<State>()) {
    // A client that hangs up while the server writes must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    State& s = *state_;
    s.options = std::move(options);
    s.plainFd = Listen(&s.port);
    // The TLS listener exists only when both a certificate file and a key file are named.
    if (!s.options.certFile.empty() && !s.options.keyFile.empty()) {
        s.tls = SSL_CTX_new(TLS_server_method());
        // A client that drops the connection without a TLS close notice then reads as a plain end
        // of file, not as an error.
        SSL_CTX_set_options(s.tls, SSL_OP_IGNORE_UNEXPECTED_EOF);
        if (SSL_CTX_use_certificate_chain_file(s.tls, s.options.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(s.tls, s.options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            // A load failure is recorded for Verdict, and the TLS listener is still opened below.
            s.failures.push_back("the TLS certificate or key could not be loaded");
        }
        s.tlsFd = Listen(&s.tlsPort);
    }
    if (s.plainFd < 0 || (s.tls && s.tlsFd < 0) || ::pipe2(s.wake, O_CLOEXEC) != 0) {
        s.failures.push_back("the server could not listen on 127.0.0.1");
        return;
    }
    s.acceptor = std::thread(&State::AcceptLoop, &s);
}

TestServer::~TestServer() {
    // Stop joins every thread first, so no worker still uses the listeners, the pipe or the TLS
    // context freed below.
    Stop();
    State& s = *state_;
    if (s.plainFd >= 0) ::close(s.plainFd);
    if (s.tlsFd >= 0) ::close(s.tlsFd);
    for (int fd : s.wake) {
        if (fd >= 0) ::close(fd);
    }
    if (s.tls) SSL_CTX_free(s.tls);
}

uint16_t TestServer::Port() const {
    return state_->port;
}

uint16_t TestServer::TlsPort() const {
    return state_->tlsPort;
}

void TestServer::Add(ConnectionScript script) {
    std::lock_guard<std::mutex> lock(state_->mu);
    // A script must be added before its connection is accepted; otherwise that connection fails
    // with no script left for it.
    state_->waiting.push_back(std::move(script));
    ++state_->added;
}

std::string TestServer::Verdict(int timeoutMs) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mu);
    // Failed connections also count as finished, so this waits only for each script to end, not to
    // pass; an empty result means no failures and everything finished in time.
    const bool done = s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [&] { return s.finished == s.added; });
    std::ostringstream out;
    for (const auto& f : s.failures)
        out << f << "\n";
    if (!done) {
        // With 3 scripts added and 2 finished this gives "timed out with 2 of 3 scripts finished",
        // then the step each unfinished connection stands at.
        out << "timed out with " << s.finished << " of " << s.added << " scripts finished";
        for (size_t i = 0; i < s.logs.size(); ++i) {
            if (!s.logs[i].finished) out << "; connection " << i + 1 << " at " << s.logs[i].at;
        }
        if (!s.waiting.empty()) out << "; " << s.waiting.size() << " never got a connection";
        out << "\n";
    }
    return out.str();
}

std::vector<ConnectionLog> TestServer::Connections() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Returns a copy, so the caller can read it while workers still log.
    return state_->logs;
}

void TestServer::Stop() {
    State& s = *state_;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        // A second call returns at once, which lets the destructor call Stop after a test already
        // has.
        if (s.stopped) return;
        s.stopped = true;
        // Shutting the live sockets down wakes workers blocked in reads, which then see the
        // connection closed.
        for (int fd : s.liveFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (s.wake[1] >= 0) {
        const char b = 1;
        (void)!::write(s.wake[1], &b, 1);
    }
    // The acceptor is joined before the workers are taken, so no worker can be added after the
    // swap.
    if (s.acceptor.joinable()) s.acceptor.join();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        // Workers are joined outside the lock because they take mu themselves while finishing.
        workers.swap(s.workers);
    }
    for (auto& t : workers)
        t.join();
}

} // namespace testserver
