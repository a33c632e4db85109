// launch: a new session, against the server of the connection token or over the replay of a
// recorded run (a replay session over the database its import made). The server's launch runs in
// phases, each of which may end it with the failure it
// answers: the connection thread and the client's path, the connection token, the connection and
// the debugger's start message, the wait for the session information, and the workspace listing
// with the client program.
#include "adapter/controller/client_command.h"
#include "adapter/controller/progress_report.h"
#include "adapter/controller/dap_protocol.h"
#include "adapter/entry/build_version_map.h"
#include "adapter/handlers/live_backend.h"
#include "adapter/handlers/qt_file_names.h"
#include "adapter/handlers/replay_backend.h"
#include "adapter/replay/path_text.h"
#include "adapter/replay/replay_map.h"
#include "adapter/timetravel/replay_session.h"
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/security_manager.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "lib_ssl/certificate_failure.h"
#include "platform/held_folder.h"
#include "platform/log.h"
#include "platform/plain_text.h"
#include "platform/threads.h"
#include "remote/client_process.h"
#include "remote/tconnectionsocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>

using namespace DAP;

namespace {

const char kCannotConnect[] = "It was not possible to connect the Valdane Server";

// The failure text, followed by why in words (the address, and what happened there: the
// system's reason, what the server sent or did not send, its refusal, or the certificate that
// did not pass): otherwise the user cannot tell a server that is down from another program on
// its port. The log has the same text.
QString CannotConnect(const ConnectFailure& failure) {
    QString text = QString::fromLatin1(kCannotConnect);
    if (!failure.Empty()) text += QStringLiteral(". ") + QString::fromStdString(failure.sentence);
    LOG_F(ERROR, "%s", text.toUtf8().constData());
    return text;
}

// Runs the main thread's events until done, a finish step has run meanwhile (gone), or the
// deadline has passed; whether done. Between looks the thread sleeps until its next event, or
// the step's timer, whichever comes first.
bool AwaitWithEvents(const std::function<bool()>& done, const std::function<bool()>& gone,
                     const QDeadlineTimer& deadline) {
    QTimer step;
    step.setSingleShot(true);
    for (;;) {
        QCoreApplication::processEvents();
        if (done()) return true;
        if (gone() || deadline.hasExpired()) return false;
        step.start(static_cast<int>(std::min<uint32_t>(platform::WaitStepMs(10), INT_MAX)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace

ReplyOf<Command::Launch> tDAPProtocol::OnLaunch(const LaunchRequestArguments& arguments) {
    Notify('I', QStringLiteral("DOR-OV sendo inicializado."));
    // Every launch ends in one finish step, whatever ends it; one that came during the launch
    // runs once the launch is answered.
    const SessionLifecycle::LaunchScope launching(lifecycle_);
    Status status = Launch(arguments);
    lifecycle_.LaunchAnswered(status.success);
    if (status.success) {
        WithdrawCapabilities(session_->withdrawnCapabilities());
    } else if (status.shown) {
        // The client may show the answer's message only in a dialog: the console keeps it.
        dapMsg_->SendOutput(QStringLiteral("stderr"), status.message);
    }
    return status;
}

void tDAPProtocol::WithdrawCapabilities(const QStringList& capabilities) {
    if (capabilities.isEmpty()) return;
    // Sent before the launch's answer: VS Code reads the capabilities into its toolbar when it
    // takes the new session's focus on that answer, and again only at the next focus (the first
    // stop, once its source is open). Withdrawn after the answer, Step Back would show at the
    // first stop until then.
    Events::CapabilitiesEvent withdrawn;
    for (const QString& capability : capabilities)
        withdrawn.body.capabilities.append({capability, false});
    Emit(withdrawn);
}

void tDAPProtocol::AfterLaunch(const LaunchRequestArguments& /*arguments*/) {
    if (lifecycle_.TakeConfiguredNotice()) NoteConfigured();
    StopOnEntry();
    if (lifecycle_.TakeDeferredFinish()) debuggerFinish();
}

Status tDAPProtocol::Launch(const LaunchRequestArguments& arguments) {
    // The one place that decides which kind of session a launch makes.
    return arguments.ORXReplayFile.isEmpty() ? LaunchServer(arguments) : LaunchReplay(arguments);
}

Status tDAPProtocol::LaunchServer(const LaunchRequestArguments& arguments) {
    ResetSession(arguments.noDebug, arguments.ignoreFiles);
    live_->SetTableSync(arguments.enableTableSync);
    // A web client gives no end signal: run without debugging, its session ends with the launch.
    if (clientcmd::IsWebAddress(arguments.ravlenBin) && arguments.noDebug)
        lifecycle_.FinishAfterLaunch();
    Status status = PrepareConnectionThread(arguments);
    if (status.success) status = ReadConnectionToken(arguments);
    if (status.success) status = CheckClientCommand(arguments);
    const bool debugging = !lifecycle_.IsNoDebug();
    if (status.success && debugging) status = ConnectToServer(arguments);
    if (status.success && debugging) status = AwaitSessionInfo();
    if (status.success) status = StartClient(arguments);
    if (status.success) Notify('I', QStringLiteral("Vendrake Server connected."));
    return status;
}

Status tDAPProtocol::LaunchReplay(const LaunchRequestArguments& arguments) {
    // A name whose bytes are not UTF-8 comes from the editor as the replay map keeps it, each such
    // byte a lone surrogate (replay/path_text.h): it names the file of those bytes.
    const QString archive =
        QFile::decodeName(replay::BytesOfText(arguments.ORXReplayFile, "UTF-8"));
    if (!QFileInfo::exists(archive)) return Fail(QStringLiteral("ORX Replay file not found"));
    std::string mapProblem;
    // The map file is in the working folder, which a copy or a clone brings along: a database
    // folder is used only when it is this user's own and was made for this very map. The folder
    // checked is held, and the database is read through it.
    platform::HeldFolder folder;
    const QString database = replay::ImportedDatabase(archive, &mapProblem, &folder);
    // The paths these words quote (the map's, what a member names, TMPDIR's folder) are plain
    // text, whatever bytes they hold: the editor's console obeys ESC sequences, and may end a line
    // where one of them does.
    if (database.isEmpty()) {
        return Fail(QStringLiteral("ORX Replay file not imported. Import it with "
                                   "--importORXReplay first.") +
                    (mapProblem.empty()
                         ? QString()
                         : QStringLiteral(" ") +
                               QString::fromStdString(platform::PlainText(mapProblem)) +
                               QStringLiteral(".")));
    }
    ResetSession(false, arguments.ignoreFiles);
    debugHandle_ = 0;
    // No server takes part: a connection left from an earlier launch ends here.
    DiscardConnectionThread();
    // A database an earlier version imported is derived first, once: seconds for a long
    // recording, which a client that shows progress shows.
    ProgressReport progress(QStringLiteral("replay-derivation"),
                            QStringLiteral("Preparing the replay database"),
                            progressReporting_ ? ProgressReport::Emit([this](Events::ProgressEvent& e) {
                                Emit(e);
                            })
                                               : ProgressReport::Emit());
    QString error;
    std::unique_ptr<timetravel::ReplaySession> session = timetravel::ReplaySession::OpenIn(
        folder.fd(), "tmp.rpl", database, [&progress](int percent) { progress.report(percent); },
        &error);
    folder.Close();
    // Plain whatever the reason quotes.
    if (!session) error = QString::fromStdString(platform::PlainText(error.toStdString()));
    progress.end(session ? QStringLiteral("The replay database is ready.") : error);
    if (!session) return Fail(error);
    Serve(std::make_unique<ReplayBackend>(std::move(session), view_));
    ArmBreakpoints();
    // The recorded sources are found as a live session's are.
    UseWorkspace(arguments);
    lifecycle_.AwaitEntry();
    return {};
}

Status tDAPProtocol::PrepareConnectionThread(const LaunchRequestArguments& arguments) {
    if (debugger_ != nullptr && debugger_->GetState() != TDebuggerThread::STATE_CONNECTED)
        StopConnectionThread();
    if (debugger_ == nullptr) {
        debugger_ = new TDebuggerThread();
        ConnectDebugger(debugger_);
        live_->SetThread(debugger_);
    }
    if (debugger_->GetState() == TDebuggerThread::STATE_CONNECTED) return {};
    const QString refusal = clientcmd::IsWebAddress(arguments.ravlenBin)
                                ? CheckRavlenUrl(arguments)
                                : CheckRavlenBin(arguments);
    if (!refusal.isEmpty()) return Fail(refusal);
    return {};
}

Status tDAPProtocol::ReadConnectionToken(const LaunchRequestArguments& arguments) {
    QString cause;
    if (!IsTokenAuthentic(arguments.token, &cause)) {
        return Fail(QStringLiteral("User not authenticated. Please connect/reconnect to a "
                                   "server. ") +
                    cause);
    }
    try {
        SecurityManager* security = GetSecurityManager();
        std::string serverInfo, loginInfo, extraInfo, name, address, build, timestamp;
        bool currentForm = false, secure = false;
        int type = 1, port = 0;
        const std::string token = arguments.token.toUtf8().toStdString();
        security->ParseConnectionToken(token, serverInfo, loginInfo, extraInfo);
        security->DecodeServerInfo(currentForm, serverInfo, name, type, address, port, secure,
                                   build);
        if (!BuildVersionMap::Lookup(build, &timestamp)) {
            return Fail(QStringLiteral("Unknown server build \"%1\" in the connection token")
                            .arg(QString::fromStdString(build)));
        }
        server_.address = QString::fromLocal8Bit(address.c_str());
        server_.port = port;
        server_.tls = secure;
        server_.build = timestamp;
        debugger_->SetBuild(timestamp);
        debugger_->SetServer(server_.address, port, secure);
        debugger_->SetServerType(type);
        if (address.empty() || port < 1 || port > 65535)
            return Fail(QStringLiteral("Invalid server connection info"));
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    return {};
}

Status tDAPProtocol::ConnectToServer(const LaunchRequestArguments& arguments) {
    if (debugger_->GetState() != TDebuggerThread::STATE_CONNECTED) debugHandle_ = 0;
    ClearCertificateFailure();
    debugger_->start(QThread::InheritPriority);
    // Until the new run has published a state, the one read may be the last run's. Every wait
    // of the run is bounded (WaitBounds); meanwhile the client's requests are answered, so that
    // a disconnect or terminate ends the launch at once.
    bool fresh = false;
    for (;;) {
        // Noted before the look: a change right after it ends the wait at once.
        const uint64_t seen = debugger_->StateChanges();
        const int state = debugger_->GetState();
        if (state == TDebuggerThread::STATE_CONNECTING) fresh = true;
        if (lifecycle_.IsFinished()) {
            // The session ended while it connected (its end cut the connection, whatever the
            // thread has met since): the run that has not ended yet goes too.
            if (!debugger_->Stop(1000))
                LOG_F(WARNING, "The connection thread has not ended yet; it ends on its own");
            return FailUnshown(CannotConnect(ConnectFailure::Interrupted(
                server_.address.toStdString(), static_cast<uint16_t>(server_.port))));
        }
        if (state > TDebuggerThread::STATE_CONNECTED && (fresh || debugger_->isFinished()))
            return Fail(CannotConnect(debugger_->LastConnectFailure()));
        if (state == TDebuggerThread::STATE_CONNECTED) {
            if (SendDbgStarted(debugger_, arguments.enableProfile, arguments.enableMultiThread) ==
                nullptr) {
                return Fail(QStringLiteral("Communication error with the Valdane Server"));
            }
            return {};
        }
        QCoreApplication::processEvents();
        debugger_->WaitStateChange(seen, platform::WaitStepMs(10));
    }
}

Status tDAPProtocol::AwaitSessionInfo() {
    // The session information arrives through the event loop, within the answer bound. A
    // connection that ends before it does, or a finish step that came meanwhile, ends the wait.
    const int seconds = debugger_->Bounds().answerSeconds;
    const bool arrived =
        AwaitWithEvents([this] { return debugHandle_ != 0; },
                        [this] {
                            return lifecycle_.IsFinished() || debugger_ == nullptr ||
                                   debugger_->GetState() > TDebuggerThread::STATE_CONNECTED;
                        },
                        QDeadlineTimer(std::chrono::seconds(seconds)));
    if (arrived) return {};
    if (debugger_ == nullptr) return Fail(CannotConnect(ConnectFailure()));
    // Where the connection went, after any redirect.
    TConnectionSocket* connection = debugger_->GetConnection();
    const std::string host = connection != nullptr ? connection->GetAddress().toStdString()
                                                   : server_.address.toStdString();
    const auto port =
        static_cast<uint16_t>(connection != nullptr ? connection->GetPort() : server_.port);
    if (lifecycle_.IsFinished())
        return FailUnshown(CannotConnect(ConnectFailure::Interrupted(host, port)));
    const bool ended = debugger_->GetState() > TDebuggerThread::STATE_CONNECTED;
    return Fail(CannotConnect(ConnectFailure::SessionNotBegun(host, port, ended, seconds)));
}

void tDAPProtocol::UseWorkspace(const LaunchRequestArguments& arguments) {
    {
        QMutexLocker lock(&wsMutex_);
        wsFolders_ = arguments.workspaceFolders;
        if (wsFolders_.isEmpty() && !arguments.cwb.isEmpty())
            wsFolders_ = QStringList{arguments.cwb};
    }
    MarkBreakpointsOutsideWorkspace();
    StartWsCache(arguments.wsCacheFiles);
}

Status tDAPProtocol::StartClient(const LaunchRequestArguments& arguments) {
    UseWorkspace(arguments);
    if (client_) QObject::disconnect(client_.get(), nullptr, this, nullptr);
    // A client that never outlives the adapter, whatever ends the adapter.
    // Its output is read into its last lines, never into ours: standard output is the DAP
    // channel.
    client_ = std::make_unique<ClientProcess>();
    // A web client gives no end signal: only the desktop client's end is the session's.
    const bool web = clientcmd::IsWebAddress(arguments.ravlenBin);
    if (!web) {
        connect(
            client_.get(), &ClientProcess::Finished, this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) {
                RavlenFinished(exitCode, exitStatus);
                debuggerFinish();
                // The session is over: what the program started goes with it.
                EndClient();
            },
            Qt::DirectConnection);
    }
    const QString text = StartRavlen(arguments, web, client_.get());
    // The start's text is the launch's message only when it failed.
    if (text.startsWith(QLatin1String("Error"))) return Fail(text);
    return {};
}

void tDAPProtocol::StopConnectionThread() {
    if (debugger_ == nullptr) return;
    if (debugger_->GetConnection() != nullptr || debugger_->isRunning()) {
        if (!debugger_->Stop(1000)) {
            Notify('E', QStringLiteral("It was not possible to connect with the Vendrake Server. "
                                       "Please check the console log."));
            // Never terminated: the quit flag and the socket's shutdown end it; wait for that,
            // for a while.
            if (!debugger_->Stop(1000)) AbandonConnectionThread();
        }
    }
    // The ended run's signals still on their way belong to the session before: deliver them
    // now, ending nothing, so that they cannot end the session this launch starts.
    lifecycle_.IgnoreConnectionEnds(true);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    lifecycle_.IgnoreConnectionEnds(false);
}

void tDAPProtocol::AbandonConnectionThread() {
    // A thread cannot be restarted or deleted while it runs: this one ends on its own, unheard,
    // and deletes itself then; a new launch gets a thread of its own.
    LOG_F(WARNING, "The connection thread has not ended yet; it ends on its own");
    QObject::disconnect(debugger_, nullptr, this, nullptr);
    connect(debugger_, &QThread::finished, debugger_, &QObject::deleteLater);
    // Ended meanwhile: the signal above came too late.
    if (debugger_->isFinished()) debugger_->deleteLater();
    live_->SetThread(nullptr);
    debugger_ = nullptr;
}

void tDAPProtocol::DiscardConnectionThread() {
    StopConnectionThread();
    if (debugger_ == nullptr) return;
    live_->SetThread(nullptr);
    delete debugger_;
    debugger_ = nullptr;
}
