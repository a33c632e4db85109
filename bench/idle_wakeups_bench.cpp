// An idle adapter's wakeups: its threads' context switches (voluntary and not, summed over
// /proc/PID/task/*/status) over a span stopped at a breakpoint and a span running with no traffic
// (the server holds its next stop back until the span is over), per second, beside a bare process
// blocked on a read of its standard input, counted over the same spans (the reference: what a
// process that waits costs the system). Both sides must still answer once the spans are over:
// the adapter lists its thread and stops at the breakpoint, the reference echoes a line.
//
//   bench_idle_wakeups [SECONDS]   (default 10 seconds per span)
//   bench_idle_wakeups --quick     (one second per span: the test suite's)
#include "adapter_session.h"

#include <QCoreApplication>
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

#include <dirent.h>

namespace {

namespace code = testserver::code;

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

// The wakeups per second of each process over one span of `seconds`; prints each thread of the
// adapter that woke.
struct Wakeups {
    double adapter = 0;
    double reference = 0;
};

double Rate(const std::map<std::string, ThreadSwitches>& before,
            const std::map<std::string, ThreadSwitches>& after, int seconds, bool print) {
    double rate = 0;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        if (was == before.end()) continue;
        const double r = static_cast<double>(t.switches - was->second.switches) / seconds;
        rate += r;
        if (print && r > 0)
            std::printf("  thread %-7s %-16s %8.1f wakeups/s\n", tid.c_str(), t.name.c_str(), r);
    }
    return rate;
}

Wakeups CountWakeups(const char* what, qint64 adapter, qint64 reference, int seconds) {
    const auto adapterBefore = Switches(adapter);
    const auto referenceBefore = Switches(reference);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto adapterAfter = Switches(adapter);
    const auto referenceAfter = Switches(reference);
    std::printf("%s, %d s:\n", what, seconds);
    Wakeups w;
    w.adapter = Rate(adapterBefore, adapterAfter, seconds, true);
    w.reference = Rate(referenceBefore, referenceAfter, seconds, false);
    return w;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int seconds = quick ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    // The server: session start, a stop at the breakpoint held for the stopped span; on the
    // `continue` the program runs, and stops again at the breakpoint once the running span is
    // over.
    testserver::ConnectionScript script;
    bench::ScriptStart(script);
    std::promise<void> running, spanOver;
    std::future<void> runningSeen = running.get_future();
    std::shared_future<void> spanOverSeen = spanOver.get_future().share();
    script.Expect(code::Return, 3)
        .Do([&running, spanOverSeen] {
            running.set_value();
            spanOverSeen.wait();
        })
        .Send(bench::GetAction(1));
    // The end answers the held stop, then says the debugger's farewell before the close.
    script.Expect(code::Return, 3).Expect(code::DbgDisconnect, 3).ExpectClosed();
    testserver::TestServer::Options options;
    options.stepTimeoutMs = (2 * seconds + 30) * 1000;
    testserver::TestServer server(options);
    server.Add(script);

    // The reference: a process that does nothing but wait for its input.
    QProcess reference;
    reference.start(QStringLiteral("cat"), QStringList());
    if (!reference.waitForStarted()) return 1;

    bench::Session session;
    session.Start(server);
    bench::Client& dap = session.Dap();
    const int thread = session.Thread();

    const Wakeups stopped =
        CountWakeups("stopped at a breakpoint", session.Pid(), reference.processId(), seconds);
    // Still stopped, on its thread.
    const QJsonArray listed =
        dap.Await(dap.Send("threads"))["body"].toObject()["threads"].toArray();
    bool same = listed.size() == 1 && listed[0].toObject()["id"].toInt() == thread;
    dap.Await(dap.Send("continue", {{"threadId", thread}}));
    if (runningSeen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "bench: the server never saw the continue: %s\n",
                     server.Verdict(1000).c_str());
        return 1;
    }
    const Wakeups runningSpan =
        CountWakeups("running, no traffic", session.Pid(), reference.processId(), seconds);
    spanOver.set_value();
    QJsonObject again;
    dap.Await(dap.Send("threads"), "stopped", &again);
    same = same && again["body"].toObject()["reason"] == "breakpoint";
    session.End();
    const std::string verdict = server.Verdict(10000);
    if (!verdict.empty()) std::fprintf(stderr, "bench: the server saw: %s\n", verdict.c_str());

    reference.write("still there\n");
    const bool echoed =
        reference.waitForReadyRead(10000) && reference.readAllStandardOutput() == "still there\n";
    reference.closeWriteChannel();
    reference.waitForFinished(10000);

    const auto goal = [](double rate) { return rate <= 2 ? "met" : "missed"; };
    std::printf("adapter wakeups/s:   stopped %.1f, running idle %.1f (goal: at most 2: %s, %s)\n",
                stopped.adapter, runningSpan.adapter, goal(stopped.adapter),
                goal(runningSpan.adapter));
    std::printf("reference wakeups/s: stopped %.1f, running idle %.1f (a process blocked on a "
                "read)\n",
                stopped.reference, runningSpan.reference);
    std::printf("same result (the adapter stopped on its thread after both spans, the reference "
                "echoed): %s\n",
                same && echoed ? "yes" : "NO");
    return verdict.empty() && same && echoed ? 0 : 1;
}
