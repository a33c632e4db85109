// The adapter's time from a `next` request to its `stopped` event, with the test server answering
// the step at once, beside a bare `threads` round trip through the same adapter (the reference:
// the DAP channel alone). Prints both medians, their difference against its goal, and whether
// both sides agree: every `threads` response lists the thread that every `stopped` event names
// (the thread each `next` is then asked for, as an editor does), with the reason "step".
//
//   bench_next_stopped [ROUNDS]   (default 200 rounds)
//   bench_next_stopped --quick    (one round: the test suite's)
#include "adapter_session.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace code = testserver::code;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    // The server: session start, a stop on a breakpoint, then each step answered with a stop.
    testserver::ConnectionScript script;
    bench::ScriptStart(script);
    for (int i = 0; i < rounds; ++i)
        script.Expect(code::Return, 3).Send(bench::GetAction(2 + i));
    // The end answers the held stop, then says the debugger's farewell before the close.
    script.Expect(code::Return, 3).Expect(code::DbgDisconnect, 3).ExpectClosed();
    testserver::TestServer server;
    server.Add(script);

    bench::Session session;
    session.Start(server);
    bench::Client& dap = session.Dap();
    const int thread = session.Thread();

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

    session.End();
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
    return verdict.empty() && same ? 0 : 1;
}
