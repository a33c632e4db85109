// The adapter's time from a `next` request to its `stopped` event, with the test server answering
// the step at once, beside a bare `threads` round trip through the same adapter (the reference:
// the DAP channel alone). Prints both medians and their ratio.
//
//   bench_next_stopped [ROUNDS]      (default 200)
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
#include <string>
#include <vector>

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

    // Reads until the response to seq and, when named, the event have both come.
    void Await(int seq, const char* event = nullptr) {
        bool answered = false;
        bool seen = event == nullptr;
        while (!answered || !seen) {
            const QJsonObject m = Next();
            if (m["type"] == "response" && m["request_seq"].toInt() == seq) answered = true;
            if (event != nullptr && m["type"] == "event" && m["event"] == event) seen = true;
        }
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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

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
    script.Expect(code::Return, 3).ExpectClosed();
    testserver::TestServer server;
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
    dap.Await(dap.Send("configurationDone"), "stopped");

    std::vector<double> step, threads;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        dap.Await(dap.Send("threads"));
        threads.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        t0 = Clock::now();
        dap.Await(dap.Send("next", {{"threadId", 3}}), "stopped");
        step.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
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
    std::printf("ratio next/threads: %.2f\n", nextMedian / threadsMedian);
    return verdict.empty() ? 0 : 1;
}
