// nexal-dap: the debug adapter's entry point. The command line picks the mode: the debug adapter
// on standard input and output (or on a TCP port or a Unix-domain socket), the replay import
// (--importORXReplay), a connection token (--make-token), or the help and version texts. A wrong
// command line is answered on standard error with exit status 2 before anything is created.
#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/channel.h"
#include "adapter/dap/console_cin.h"
#include "adapter/dap/input_observer.h"
#include "adapter/dap/local_srv.h"
#include "adapter/dap/tcp_srv.h"
#include "adapter/entry/crash_handler.h"
#include "adapter/entry/end_watch.h"
#include "adapter/entry/make_token.h"
#include "adapter/entry/options.h"
#include "adapter/entry/usage.h"
#include "adapter/entry/version.h"
#include "adapter/replay/replay_importer.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "platform/child_adopt.h"
#include "platform/child_end.h"
#include "platform/child_guard.h"
#include "platform/child_reaper.h"
#include "platform/child_spawn.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/plain_text.h"
#include "platform/standard_descriptors.h"
#include "platform/stop_request.h"
#include "platform/system_error.h"
#include "platform/threads.h"
#include "remote/connection_cut.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <QThread>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The adapter's ways out (see entry/end_watch.h): every server connection cut, the main thread
// asked to end, and if it has not ended in time, the client program killed and the process gone.
EndWatch::Actions EndActions() {
    EndWatch::Actions actions;
    actions.cut = [] { remote::CutAllConnections(); };
    actions.quit = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    };
    actions.leave = [] {
        platform::KillTrackedGroups();
        std::_Exit(0);
    };
    // Made on the main thread, which calls this.
    actions.mainThreadCpu = [clock = platform::ThreadCpuClock::OfCallingThread()] {
        return clock.UsedNs();
    };
    return actions;
}

// What the input's reader sees goes to the watch: each frame held for the main thread and
// whether it is an ending request, as it is read, and the end of the input (a socket's end is
// watched through its descriptor instead).
class InputToWatch : public DAP::InputObserver {
public:
    explicit InputToWatch(EndWatch& watch) : watch_(watch) {}
    void FrameRead(bool ending) override { watch_.InputRead(ending ? 1 : 0); }
    void FrameTaken() override { watch_.InputTaken(); }
    void InputEnded() override { watch_.InputEnded("standard input has ended"); }

private:
    EndWatch& watch_;
};

// One debugging session over a socket, for an editor that connects to a running adapter
// (VS Code's debugServer or DebugAdapterNamedPipeServer). The standard-input reader is not
// started: the socket is the channel, read on a thread of its own whose ending requests the
// watch sees as it sees those of standard input. The session, and the process, end when the
// client disconnects.
// Where is announced first as it always was (editors' launchers read the first line); any
// further address follows on a line of its own. A socket's path is the user's text: it is shown
// plain, so that a line feed in it cannot end the line a launcher reads and forge the next.
int Serve(QCoreApplication& app, tSocketSrv& server, const std::vector<std::string>& where,
          EndWatch& watch) {
    std::string all = platform::PlainText(where.front());
    std::fprintf(stderr, "nexal-dap: serving DAP on %s\n", all.c_str());
    for (std::size_t at = 1; at < where.size(); ++at) {
        const std::string also = platform::PlainText(where[at]);
        std::fprintf(stderr, "nexal-dap: also serving DAP on %s\n", also.c_str());
        all += " and " + also;
    }
    std::fflush(stderr);
    LOG_F(INFO, "Serving DAP on %s", all.c_str());
    auto* transport = new tDAPMsg(&server);
    DAP::WireInput(server.Frames(), transport);
    QObject::connect(&server, &tSocketSrv::clientGone, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The client's end is seen even while the main thread waits on the server.
    QObject::connect(&server, &tSocketSrv::clientConnected,
                     [&watch](qintptr descriptor) { watch.WatchPeer(int(descriptor)); });
    // The controller takes the transport and the connection thread over.
    tDAPProtocol protocol(transport, new TDebuggerThread());
    return app.exec();
}

// The observer outlives the server, whose reader thread tells it of the client's blocks.
int ServeTcp(QCoreApplication& app, int port, EndWatch& watch, InputToWatch& observer) {
    tTcpSrv server;
    server.SetObserver(&observer);
    std::string why;
    if (!server.startSocketSrv(quint16(port), &why)) {
        std::fprintf(stderr, "nexal-dap: cannot listen on %s\n", platform::PlainText(why).c_str());
        return 1;
    }
    return Serve(app, server, server.Addresses(), watch);
}

// A path refused for what it names or holds (a folder someone else could change, a file where a
// folder or the socket belongs) is answered as a wrong command line is (2); a path that passes
// but cannot be used now (another program listens on it, a system call fails) gives 1.
int ServeLocal(QCoreApplication& app, const std::string& path, EndWatch& watch,
               InputToWatch& observer) {
    tLocalSrv server;
    server.SetObserver(&observer);
    std::string why;
    bool refused = false;
    if (!server.Listen(path, &why, &refused)) {
        // The reason quotes folders on the path: plain too.
        std::fprintf(stderr, "nexal-dap: cannot listen on %s: %s\n",
                     platform::PlainText(path).c_str(), platform::PlainText(why).c_str());
        return refused ? 2 : 1;
    }
    return Serve(app, server, {server.Path()}, watch);
}

} // namespace

int main(int argc, char* argv[]) {
    // The guard of a client program this executable started: nothing of the adapter runs.
    if (platform::IsChildGuardCall(argc, argv)) return platform::RunChildGuard(argc, argv);
    // Before anything is opened: a closed standard descriptor would be given to the first file
    // opened (the log would become standard output, and take the DAP stream).
    const platform::StandardDescriptors standard = platform::OpenClosedStandardDescriptors();
    // Noted first: a parent that dies while the adapter starts leaves another one in its place.
    const pid_t parent = ::getppid();
    InstallCrashHandler();
    // An IDE or server that goes away must not kill us through the next write.
    std::signal(SIGPIPE, SIG_IGN);
    // The client program ends with the adapter, whichever of these ends it.
    platform::InstallChildEndingSignals();
    // ...and when its guard is killed: the program is then handed to us, to end and reap.
    const int notAdopting = platform::AdoptOrphans();
    // Client programs start under a guard that is this same executable.
    platform::SetChildGuardProgram("/proc/self/exe");
    const CommandLine line = ReadCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "nexal-dap: %s\nTry 'nexal-dap --help' for the options.\n",
                     line.error.c_str());
        return 2;
    }
    if (standard.error != 0) {
        std::fprintf(stderr, "nexal-dap: a standard descriptor is closed, and /dev/null cannot be "
                     "opened in its place: %s\n",
                     platform::SystemErrorMessage(standard.error).c_str());
        return 1;
    }
    // Where standard output is what the run is for, a closed one refuses the start: the answers
    // (or the text asked for) would go nowhere, while a session would run a program that nobody
    // sees. Served on a socket, the adapter does without it.
    const bool servesSocket = HasArgument(line.options, "--port") ||
                              HasArgument(line.options, "--socket");
    if (standard.closed[1] && line.mode != RunMode::Import &&
        !(line.mode == RunMode::Adapter && servesSocket)) {
        std::fprintf(stderr, "nexal-dap: standard output is closed: %s\n",
                     line.mode == RunMode::Adapter
                         ? "the DAP stream would go nowhere (start the adapter with its standard "
                           "output open, or serve a socket with --port or --socket)"
                         : "the text asked for would go nowhere");
        return 1;
    }
    if (line.mode == RunMode::Help || line.mode == RunMode::Version) {
        const std::string text = line.mode == RunMode::Help ? UsageText() : VersionText();
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const OptionMap& options = line.options;

    const long long wait = NumberOption(options, "--wait-for-attach", 0);
    if (wait > 0) QThread::msleep(static_cast<unsigned long>(wait));

    if (line.mode == RunMode::MakeToken) {
        platform::SetStdoutIsDap(false);
        return RunMakeToken(options, "nexal-dap");
    }
    if (line.mode == RunMode::Import) {
        // No DAP channel runs in this mode: standard output is the import's console (UTF-8).
        ReplayImporter::PrepareProcess();
        ReplayImporter::LimitMemory();
        ReplayImporter importer(options);
        return importer.run();
    }

    nexlog::Init(argc, argv, "-v");
    if (HasArgument(options, "--log-file")) {
        SetCrashHandlerLogs(
            nexlog::AddFile(options.at("--log-file").c_str(), true, nexlog::Verbosity_9));
    }
    // Said once the log is there, and before any client can start: the adapter still works, but
    // killing a client's guard alone would leave the client running.
    if (notAdopting != 0) {
        LOG_F(WARNING,
              "the adapter cannot adopt the orphans of its client programs (%s): a client whose "
              "guard is killed alone is no longer ended with its group",
              platform::SystemErrorMessage(notAdopting).c_str());
    }
    // What the client programs leave behind is handed to the adapter, and reaped whenever it
    // ends.
    if (const int notReaping = platform::StartReaping(); notReaping != 0) {
        LOG_F(WARNING,
              "the adapter cannot reap what its client programs leave behind (%s): whatever of "
              "theirs ends after their guard stays a zombie until the adapter ends",
              platform::SystemErrorMessage(notReaping).c_str());
    }
    nexlog::StderrOff();

    QCoreApplication app(argc, argv);
    // Qt takes the environment's locale; the libraries' number formats need the C one.
    std::setlocale(LC_ALL, "C");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    // The key folder is opened by the first launch that brings a token, not here.

    // Whatever the main thread waits for, the end of the session is seen and acted on.
    EndWatch watch(EndActions(), EndWatch::Timing());
    watch.WatchParent(parent);

    InputToWatch observer(watch);
    if (HasArgument(options, "--port"))
        return ServeTcp(app, int(NumberOption(options, "--port", 0)), watch, observer);
    if (HasArgument(options, "--socket"))
        return ServeLocal(app, options.at("--socket"), watch, observer);

    tConsoleCin::SetObserver(&observer);
    tDAPProtocol protocol;
    // The IDE has gone when standard input ends: nothing is left to answer. The reader runs from
    // the protocol's start, so an input that ended already is seen here, not only by the signal.
    QObject::connect(protocol.Reader(), &QThread::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (protocol.Reader()->isFinished())
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    const int status = app.exec();
    tConsoleCin::SetObserver(nullptr);
    return status;
}
