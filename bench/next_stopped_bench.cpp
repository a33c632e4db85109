// The adapter's time from a `next` request to its `stopped` event, with the test server answering
// the step at once, beside a bare `threads` round trip through the same adapter (the reference:
// the DAP channel alone). Prints both medians, their difference against its goal, and whether
// both sides agree: every `threads` response lists the thread that every `stopped` event names
// (the thread each `next` is then asked for, as an editor does), with the reason "step".
//
// Then the adapter's wakeups: its threads' context switches (/proc/PID/task/*/status) counted
// over a span stopped at the last step and a span running with no traffic (the server holds its
// next stop back until the span is over), per second, for the connection thread and the whole
// process.
//
//   bench_next_stopped [ROUNDS [SECONDS]]   (default 200 rounds, 10 seconds per span)
//   bench_next_stopped --quick              (one round, one second per span: the test suite's)
#include "lib_comm_toolchains/security_manager.h"
#include "support/test_server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

namespace {

using Clock = std::chrono::steady_clock;
using testserver::ConnectionScript;
namespace code = testserver::code;

// A DAP client over the adapter's pipes, one frame at a time.
class Client {
public:
    explicit Client(QProcess& p) : p_(p) {}

    int Send(const QString& command, const QJsonObject& arguments = {}) {
        QJsonObject r{{"type", "request"}, {"seq", ++seq_}, {"command", command}};
        if (!arguments.isEmpty()) r["arguments"] = arguments;
        const QByteArray body = QJsonDocument(r).toJson(QJsonDocument::Compact);
        p_.write("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        p_.waitForBytesWritten(-1);
        return seq_;
    }

    QJsonObject Next() {
        for (;;) {
            const int end = buffer_.indexOf("\r\n\r\n");
            if (end >= 0) {
                const int length = buffer_.mid(16, end - 16).toInt();
                if (buffer_.size() >= end + 4 + length) {
                    const QByteArray body = buffer_.mid(end + 4, length);
                    buffer_.remove(0, end + 4 + length);
                    return QJsonDocument::fromJson(body).object();
                }
            }
            if (!p_.waitForReadyRead(10000)) {
                std::fprintf(stderr, "bench: the adapter went silent\n");
                std::exit(1);
            }
            buffer_ += p_.readAllStandardOutput();
        }
    }

    // Reads until the response to seq and, when named, the event have both come; returns the
    // response, and the event through *got.
    QJsonObject Await(int seq, const char* event = nullptr, QJsonObject* got = nullptr) {
        QJsonObject response;
        bool answered = false;
        bool seen = event == nullptr;
        while (!answered || !seen) {
            const QJsonObject m = Next();
            if (m["type"] == "response" && m["request_seq"].toInt() == seq) {
                answered = true;
                response = m;
            }
            if (event != nullptr && m["type"] == "event" && m["event"] == event) {
                seen = true;
                if (got != nullptr) *got = m;
            }
        }
        return response;
    }

private:
    QProcess& p_;
    QByteArray buffer_;
    int seq_ = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Context switches (voluntary and not) of each of the process's threads, by thread id, with the
// thread's name.
struct ThreadSwitches {
    std::string name;
    long switches = 0;
};

std::map<std::string, ThreadSwitches> Switches(qint64 pid) {
    std::map<std::string, ThreadSwitches> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return threads;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(folder + "/" + entry->d_name + "/status");
        ThreadSwitches t;
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.find("ctxt_switches:") != std::string::npos)
                t.switches += std::atol(line.c_str() + line.find(':') + 1);
        }
        threads[entry->d_name] = t;
    }
    ::closedir(dir);
    return threads;
}

// Wakeups per second over a span of `seconds`, for the connection thread (Qt names a thread by
// its class) and for the whole process; prints each thread that woke.
struct Wakeups {
    double connection = -1;
    double process = 0;
};

Wakeups CountWakeups(const char* what, qint64 pid, int seconds) {
    const auto before = Switches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = Switches(pid);
    Wakeups w;
    std::printf("%s, %d s:\n", what, seconds);
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        if (was == before.end()) continue;
        const double rate = static_cast<double>(t.switches - was->second.switches) / seconds;
        w.process += rate;
        if (t.name == "TDebuggerThread") w.connection = rate;
        if (rate > 0)
            std::printf("  thread %-7s %-16s %8.1f wakeups/s\n", tid.c_str(), t.name.c_str(), rate);
    }
    return w;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int seconds = quick ? 1 : argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    // The server: session start, a stop on a breakpoint, then each step answered with a stop.
    const auto getAction = [](int line) {
        return testserver::DbgGetAction(3, "", "BENCH.NXS", line, "");
    };
    ConnectionScript script;
    script.Expect(code::DbgStarted)
        .Send(testserver::DbgSetInfo(3, 12))
        .Expect(code::Return, 3)
        .Send(testserver::DbgIdle(3))
        .Expect(code::Return, 3)
        .Send(getAction(1))
        .Expect(code::DbgSetBreak, 3)
        .Send(testserver::Answer(3));
    for (int i = 0; i < rounds; ++i)
        script.Expect(code::Return, 3).Send(getAction(2 + i));
    // The `continue`: the program runs, and stops again at the breakpoint once the idle span is
    // over.
    std::promise<void> running, spanOver;
    std::future<void> runningSeen = running.get_future();
    std::shared_future<void> spanOverSeen = spanOver.get_future().share();
    script.Expect(code::Return, 3)
        .Do([&running, spanOverSeen] {
            running.set_value();
            spanOverSeen.wait();
        })
        .Send(getAction(1));
    script.Expect(code::Return, 3).ExpectClosed();
    // The server waits for the step that ends the stopped span, which lasts `seconds`.
    testserver::TestServer::Options options;
    options.stepTimeoutMs = (seconds + 30) * 1000;
    testserver::TestServer server(options);
    server.Add(script);

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    InitSecurityManager();
    std::string serverInfo, loginInfo, token;
    SecurityManager* security = GetSecurityManager();
    security->EncodeServerInfo("bench", 1, "127.0.0.1", server.Port(), false, "7.00.170117A",
                               serverInfo);
    security->EncodeLoginInfo("u", "m", "", loginInfo);
    security->MakeConnectionToken(serverInfo, loginInfo, 0, false, token);

    const QString client = home.filePath("ravlen.sh");
    QFile script_file(client);
    script_file.open(QIODevice::WriteOnly);
    script_file.write("#!/bin/sh\nwhile kill -0 \"$PPID\" 2>/dev/null; do sleep 0.1; done\n");
    script_file.close();
    script_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess adapter;
    adapter.setProcessChannelMode(QProcess::SeparateChannels);
    adapter.setStandardErrorFile(QProcess::nullDevice());
    adapter.start(QStringLiteral(NEXAL_DAP), QStringList());
    if (!adapter.waitForStarted()) return 1;
    Client dap(adapter);
    dap.Await(dap.Send("initialize", {{"adapterID", "nexal"}}), "initialized");
    dap.Await(dap.Send("launch", {{"program", "BENCH"},
                                  {"ravlenBin", client},
                                  {"token", QString::fromStdString(token)},
                                  {"ignoreFiles", false}}));
    dap.Await(dap.Send("setBreakpoints",
                       {{"source", QJsonObject{{"name", "BENCH.NXS"}, {"path", "/b/BENCH.NXS"}}},
                        {"breakpoints", QJsonArray{QJsonObject{{"line", 1}}}}}));
    QJsonObject first;
    dap.Await(dap.Send("configurationDone"), "stopped", &first);
    // The thread the stop names is the one an editor steps.
    const int thread = first["body"].toObject()["threadId"].toInt(-1);

    std::vector<double> step, threads;
    bool same = true;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        const QJsonObject listed = dap.Await(dap.Send("threads"));
        threads.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        t0 = Clock::now();
        QJsonObject stopped;
        const QJsonObject stepped =
            dap.Await(dap.Send("next", {{"threadId", thread}}), "stopped", &stopped);
        step.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        const QJsonObject body = stopped["body"].toObject();
        const QJsonArray list = listed["body"].toObject()["threads"].toArray();
        const bool agree = listed["success"].toBool() && stepped["success"].toBool() &&
                           list.size() == 1 && list[0].toObject()["id"].toInt() == thread &&
                           body["reason"] == "step" && body["threadId"].toInt(-1) == thread;
        if (!agree && same) {
            std::fprintf(stderr, "bench: round %d: threads %s, next %s, stopped %s\n", i,
                         QJsonDocument(listed).toJson(QJsonDocument::Compact).constData(),
                         QJsonDocument(stepped).toJson(QJsonDocument::Compact).constData(),
                         QJsonDocument(stopped).toJson(QJsonDocument::Compact).constData());
        }
        same = same && agree;
    }

    const qint64 pid = adapter.processId();
    const Wakeups stoppedSpan = CountWakeups("stopped at a step", pid, seconds);
    dap.Await(dap.Send("continue", {{"threadId", thread}}));
    if (runningSeen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "bench: the server never saw the continue: %s\n",
                     server.Verdict(1000).c_str());
        return 1;
    }
    const Wakeups runningSpan = CountWakeups("running, no traffic", pid, seconds);
    spanOver.set_value();
    QJsonObject stopped;
    dap.Await(dap.Send("threads"), "stopped", &stopped);
    if (stopped["body"].toObject()["reason"] != "breakpoint") same = false;

    dap.Await(dap.Send("disconnect", {{"terminateDebuggee", true}}));
    adapter.closeWriteChannel();
    adapter.waitForFinished(10000);
    const std::string verdict = server.Verdict(10000);
    if (!verdict.empty()) std::fprintf(stderr, "bench: the server saw: %s\n", verdict.c_str());

    const double nextMedian = Median(step);
    const double threadsMedian = Median(threads);
    std::printf("next -> stopped (server answering at once): median %.1f us over %d rounds\n",
                nextMedian, rounds);
    std::printf("threads round trip (reference):             median %.1f us over %d rounds\n",
                threadsMedian, rounds);
    std::printf("ratio next/threads: %.2f; next - threads: %.1f us (goal: at most 150 us: %s)\n",
                nextMedian / threadsMedian, nextMedian - threadsMedian,
                nextMedian - threadsMedian <= 150 ? "met" : "missed");
    std::printf("same result (every stop on the thread listed, reason step): %s\n",
                same ? "yes" : "NO");
    const auto goal = [](double rate) { return rate >= 0 && rate <= 2 ? "met" : "missed"; };
    std::printf("connection thread wakeups/s: stopped %.1f, running idle %.1f "
                "(goal: at most 2: %s, %s)\n",
                stoppedSpan.connection, runningSpan.connection, goal(stoppedSpan.connection),
                goal(runningSpan.connection));
    std::printf("whole adapter wakeups/s:     stopped %.1f, running idle %.1f\n",
                stoppedSpan.process, runningSpan.process);
    return verdict.empty() && same ? 0 : 1;
}
