// The DAP listener under another user's flood of connections, beside the listener as it was (the
// reference, in this process): watched by the main thread's event loop, which took 16
// connections a wake-up and asked the kernel's socket table through a socket opened for each.
//
// Two measures, each side in turn, on a port of its own:
// - how many connections a second each refuses while 24 processes of another user (nobody, when
//   this runs as root; this program's own user otherwise, which both sides are then told is not
//   theirs) each keep 48 going, opening a new one as soon as one is refused: the listener is all
//   that paces them. Both sides must refuse every connection made, unread, and hand none on.
// - how long the owner's connect() takes while those processes connect and close again as fast
//   as they can, without waiting for the refusal: the kernel's queue of connections not yet
//   taken fills unless it is emptied faster than they fill it, and the kernel then drops a new
//   connection's first packet, the owner's too, which the owner's system sends again 1, 2, 4 ...
//   s later. A connect() every 50 ms from a thread of this process; each must connect.
//
//   bench_listener [SECONDS]   (default 5 seconds a run)
//   bench_listener --quick     (4 processes, a short run: the test suite's)
#include "adapter/dap/listener_thread.h"
#include "adapter/dap/refusal_log.h"
#include "bench_util.h"
#include "platform/accept_next.h"
#include "platform/peer_identity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kStranger = 65534;
constexpr int kInFlight = 48;

enum class Flood : std::uint8_t { kPaced, kOpen, kQuit };

struct Command {
    std::uint16_t port = 0;
    Flood flood = Flood::kQuit;
    std::uint32_t ms = 0;
};

struct Outcome {
    std::uint64_t connected = 0; // connects that completed
    std::uint64_t refused = 0;   // of those, closed by the listener without a byte
    std::uint64_t answered = 0;  // of those, a byte came back (never, from either side)
};

// A non-blocking connect to 127.0.0.1:port begun; -1 when no socket could be had.
int BeginConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One flood: kInFlight connections at a time for ms. Paced: each connected one waits for the
// listener's close before it is replaced. Open: each is closed as soon as it has connected.
Outcome RunFlood(const Command& command) {
    Outcome outcome;
    struct Slot {
        int fd = -1;
        bool connected = false;
    };
    std::vector<Slot> inFlight(kInFlight);
    std::vector<pollfd> fds(kInFlight);
    const auto end = Clock::now() + std::chrono::milliseconds(command.ms);
    while (Clock::now() < end) {
        for (std::size_t i = 0; i < inFlight.size(); ++i) {
            if (inFlight[i].fd < 0) inFlight[i] = {BeginConnect(command.port), false};
            fds[i] = {inFlight[i].fd, short(inFlight[i].connected ? POLLIN : POLLOUT), 0};
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < inFlight.size(); ++i) {
            Slot& slot = inFlight[i];
            if (fds[i].revents == 0 || slot.fd < 0) continue;
            bool done = true;
            if (!slot.connected) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error == 0) {
                    ++outcome.connected;
                    slot.connected = true;
                    done = command.flood == Flood::kOpen;
                }
            } else {
                char byte = 0;
                const ssize_t got = ::recv(slot.fd, &byte, 1, MSG_DONTWAIT);
                if (got > 0) ++outcome.answered;
                if (got == 0 || (got < 0 && errno == ECONNRESET)) ++outcome.refused;
                done = got >= 0 || errno != EAGAIN;
            }
            if (done) {
                ::close(slot.fd);
                slot.fd = -1;
            }
        }
    }
    for (const Slot& slot : inFlight) {
        if (slot.fd >= 0) ::close(slot.fd);
    }
    return outcome;
}

struct Flooder {
    pid_t pid = -1;
    int commands = -1;
    int outcomes = -1;
};

// Forked before this process starts any thread; each waits for its commands.
std::vector<Flooder> StartFlooders(int count) {
    std::vector<Flooder> flooders;
    for (int i = 0; i < count; ++i) {
        int down[2];
        int up[2];
        if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) break;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            for (const int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
            break;
        }
        if (pid == 0) {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kStranger) != 0 ||
                                     ::setuid(kStranger) != 0))
                ::_exit(3);
            // A bench that dies before it says quit takes its flooders with it (set after the
            // change of user, which clears it).
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(5);
            Command command;
            while (::read(down[0], &command, sizeof command) == sizeof command &&
                   command.flood != Flood::kQuit) {
                const Outcome outcome = RunFlood(command);
                if (::write(up[1], &outcome, sizeof outcome) != sizeof outcome) ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        flooders.push_back({pid, down[1], up[0]});
    }
    return flooders;
}

void StopFlooders(const std::vector<Flooder>& flooders) {
    const Command quit;
    for (const Flooder& f : flooders) {
        [[maybe_unused]] const ssize_t wrote = ::write(f.commands, &quit, sizeof quit);
        ::close(f.commands);
        ::close(f.outcomes);
        ::waitpid(f.pid, nullptr, 0);
    }
}

// A listening socket on a loopback port of its own, as the adapter makes it.
int Listen(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, platform::ListenBacklog()) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        std::exit(2);
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// What a listener did: connections refused, and the owner's handed on (each closed here, on
// the main thread, its peer noted).
struct Counts {
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> handed{0};
    std::set<std::string> handedPeers;
};

// The reference: the listener as the main thread's event loop watched it.
class MainLoopListener {
public:
    static constexpr int kBatch = 16;

    MainLoopListener(int listening, uid_t owner, DAP::RefusalLog* log, Counts* counts)
        : listening_(listening), owner_(owner), log_(log), counts_(counts),
          notifier_(listening, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { TakeSome(); });
    }

private:
    void TakeSome() {
        for (int taken = 0; taken < kBatch; ++taken) {
            const platform::Accepted next = platform::AcceptNext(listening_);
            if (next.fd >= 0) Sort(next.fd);
            if (!next.more) return;
        }
    }
    void Sort(int fd) {
        // A socket-table question opened for each connection, as the lookup then did.
        platform::PeerCheck check;
        std::string why;
        if (check.IsOwner(fd, owner_, &why)) {
            ++counts_->handed;
            counts_->handedPeers.insert(platform::PeerName(fd));
        } else {
            log_->Refused("Refused a DAP connection: " + why);
            ++counts_->refused;
        }
        ::close(fd);
    }

    int listening_;
    uid_t owner_;
    DAP::RefusalLog* log_;
    Counts* counts_;
    QSocketNotifier notifier_;
};

// The listener's own thread, with the main thread taking the owner's connections as the
// adapter does.
class ThreadListener {
public:
    ThreadListener(int listening, uid_t owner, DAP::RefusalLog* log, Counts* counts)
        : thread_({listening}, owner,
                  [log, counts](const std::string& why) {
                      log->Refused(why);
                      ++counts->refused;
                  }),
          notifier_(thread_.Waiting(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this, counts] {
            bool more = false;
            for (const tListenerThread::Connection& c : thread_.Take(16, &more)) {
                ++counts->handed;
                counts->handedPeers.insert(c.peer);
                ::close(c.fd);
            }
        });
        if (thread_.Start() != 0) {
            std::fprintf(stderr, "no listener thread\n");
            std::exit(2);
        }
    }

private:
    tListenerThread thread_;
    QSocketNotifier notifier_;
};

enum class Side { kReference, kThread };

// Runs one side on a fresh port while the flooders flood for ms, then until every connection
// they made has been dealt with (5 s at most). The flooders' outcomes summed.
struct Run {
    Outcome flood;
    std::uint64_t refused = 0;
    std::uint64_t handed = 0;
    double seconds = 0;
    std::vector<double> connectMs; // the owner's, when probing
    std::vector<int> probes;       // their connections, held until the run is over
    std::set<std::string> probeEnds; // their own ends, as the listener names its peers
    std::set<std::string> handedPeers;
    int unconnected = 0;
    double busy = 0; // this process's processor time over the flood, a fraction of its length
};

double ProcessSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// The owner's connect() every 50 ms until stop, each bounded by 30 s; each connection is held
// open, as an editor holds it, until the run is over.
void Probe(std::uint16_t port, const std::atomic<bool>& stop, Run* run) {
    while (!stop.load()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = Clock::now();
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            run->connectMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            run->probes.push_back(fd);
            sockaddr_storage own{};
            socklen_t size = sizeof own;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
            run->probeEnds.insert(platform::PeerName(own));
        } else {
            ++run->unconnected;
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Run RunSide(Side side, Flood flood, const std::vector<Flooder>& flooders, int ms, bool probe) {
    std::uint16_t port = 0;
    const int listening = Listen(&port);
    const uid_t owner = ::geteuid() == 0 ? 0 : ::geteuid() + 1;
    DAP::RefusalLog log([](const std::string&) {});
    Counts counts;
    std::unique_ptr<MainLoopListener> reference;
    std::unique_ptr<ThreadListener> thread;
    if (side == Side::kReference)
        reference = std::make_unique<MainLoopListener>(listening, owner, &log, &counts);
    else
        thread = std::make_unique<ThreadListener>(listening, owner, &log, &counts);

    Run run;
    const Command command{port, flood, std::uint32_t(ms)};
    for (const Flooder& f : flooders) {
        if (::write(f.commands, &command, sizeof command) != sizeof command) std::exit(2);
    }
    std::atomic<bool> stop{false};
    std::thread prober;
    if (probe) prober = std::thread(Probe, port, std::cref(stop), &run);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = ProcessSeconds();
    // The main thread waits in its event loop, as the adapter's does: the reference's listener
    // runs there, and the thread's side hands the owner's connections there.
    std::size_t reported = 0;
    std::vector<std::unique_ptr<QSocketNotifier>> answers;
    for (const Flooder& f : flooders) {
        answers.push_back(std::make_unique<QSocketNotifier>(f.outcomes, QSocketNotifier::Read));
        QSocketNotifier* answer = answers.back().get();
        QObject::connect(answer, &QSocketNotifier::activated, [&run, &reported, answer] {
            Outcome outcome;
            if (::read(int(answer->socket()), &outcome, sizeof outcome) != sizeof outcome)
                std::exit(2);
            run.flood.connected += outcome.connected;
            run.flood.refused += outcome.refused;
            run.flood.answered += outcome.answered;
            answer->setEnabled(false);
            ++reported;
        });
    }
    while (reported < flooders.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = double(timer.elapsed()) / 1000;
    run.busy = (ProcessSeconds() - cpuBefore) / run.seconds;
    stop = true;
    if (prober.joinable()) prober.join();
    // What waits in the queue is taken too: every connection made counts. An open flood's
    // connection whose last handshake packet found the queue full comes once the kernel has sent
    // its half again (after a second), or never when its maker has gone: that drain ends once
    // nothing has come for 1.5 s.
    const std::uint64_t made = run.flood.connected + run.connectMs.size();
    QElapsedTimer drain;
    drain.start();
    QElapsedTimer quiet;
    quiet.start();
    std::uint64_t seen = 0;
    QTimer tick;
    tick.start(5);
    while (counts.refused + counts.handed < made && drain.elapsed() < 10000 &&
           (flood == Flood::kPaced || quiet.elapsed() < 1500)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (counts.refused + counts.handed != seen) {
            seen = counts.refused + counts.handed;
            quiet.restart();
        }
    }
    run.refused = counts.refused;
    run.handed = counts.handed;
    run.handedPeers = counts.handedPeers;
    for (const int fd : run.probes) ::close(fd);
    thread.reset();
    reference.reset();
    ::close(listening);
    return run;
}

double Percentile(std::vector<double> values, double at) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(at * double(values.size())))];
}

const char* Name(Side side) {
    return side == Side::kReference ? "reference: the main loop, 16 a wake-up"
                                    : "the listener's own thread";
}

} // namespace

int main(int argc, char* argv[]) {
    const bool quick = bench::Quick(argc, argv);
    const int seconds = quick ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int ms = quick ? 300 : seconds * 1000;
    const int processes = quick ? 4 : 24;
    const int runs = quick ? 1 : 3;
    const std::vector<Flooder> flooders = StartFlooders(processes);
    QCoreApplication app(argc, argv);
    bool same = flooders.size() == std::size_t(processes);
    const char* who = ::geteuid() == 0 ? "user nobody" : "this program's user, told it is not theirs";

    std::printf("Refused a second: %d processes of %s, each keeping %d connections going, %d "
                "ms a run, %d runs each\n",
                processes, who, kInFlight, ms, runs);
    std::vector<double> rates[2];
    std::vector<double> busy[2];
    for (int i = 0; i < runs; ++i) {
        for (const Side side : {Side::kReference, Side::kThread}) {
            const Run run = RunSide(side, Flood::kPaced, flooders, ms, false);
            rates[int(side)].push_back(double(run.refused) / run.seconds);
            busy[int(side)].push_back(run.busy);
            // Every connection made was refused unread, and none was handed on as the owner's.
            const bool agreed = run.refused == run.flood.connected && run.handed == 0 &&
                                run.flood.answered == 0 && run.flood.connected > 0;
            if (!agreed)
                std::printf("  %s: %llu connections made, %llu refused, %llu handed on, %llu "
                            "answered\n",
                            Name(side), (unsigned long long)run.flood.connected,
                            (unsigned long long)run.refused, (unsigned long long)run.handed,
                            (unsigned long long)run.flood.answered);
            same = same && agreed;
        }
    }
    const double reference = bench::Median(rates[0]);
    const double threaded = bench::Median(rates[1]);
    // On a machine shared with the flood, each listener gets what the scheduler gives it: the
    // processor time a refusal costs tells what either could refuse on a processor of its own.
    for (const Side side : {Side::kReference, Side::kThread}) {
        const double rate = bench::Median(rates[int(side)]);
        std::printf("  %-52s %10.0f refused/s, %5.1f us of processor each\n", Name(side), rate,
                    bench::Median(busy[int(side)]) / rate * 1e6);
    }
    bench::Ratio("ratio (thread / reference)", threaded / reference, "at least 1");

    std::printf("The owner's connect() every 50 ms while %d processes of %s connect and close "
                "as fast as they can (%d at a time each), %d ms a run, %d runs each\n",
                processes, who, kInFlight, ms, runs);
    std::vector<double> medians[2];
    for (int i = 0; i < runs; ++i) {
        for (const Side side : {Side::kReference, Side::kThread}) {
            const Run run = RunSide(side, Flood::kOpen, flooders, ms, true);
            const double median = Percentile(run.connectMs, 0.5);
            medians[int(side)].push_back(median);
            const long late = std::count_if(run.connectMs.begin(), run.connectMs.end(),
                                            [](double m) { return m >= 1000; });
            std::printf("  %-52s median %8.2f ms, 90th %8.2f ms, max %8.1f ms; %ld of %zu over "
                        "1 s; %6.0f refused/s\n",
                        Name(side), median, Percentile(run.connectMs, 0.9),
                        Percentile(run.connectMs, 1.0), late, run.connectMs.size(),
                        double(run.refused) / run.seconds);
            // Each side let every probe in, heard each as the owner's (as root), and handed no
            // stranger's connection on. (Under the flood the kernel may make a second, dead
            // connection of a probe's ends, which is the owner's all the same.)
            const std::set<std::string> expected =
                ::geteuid() == 0 ? run.probeEnds : std::set<std::string>{};
            const bool agreed = run.unconnected == 0 && !run.connectMs.empty() &&
                                run.handedPeers == expected && run.flood.answered == 0;
            if (!agreed)
                std::printf("  %s: %d connects failed, %zu of %zu probes handed on, %zu "
                            "handed in all\n",
                            Name(side), run.unconnected, expected.size(),
                            run.probeEnds.size(), run.handedPeers.size());
            same = same && agreed;
        }
    }
    std::printf("  %-52s %10.2f ms\n", "median of the medians, reference",
                bench::Median(medians[0]));
    std::printf("  %-52s %10.2f ms\n", "median of the medians, thread", bench::Median(medians[1]));
    StopFlooders(flooders);
    std::printf("  same result: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
