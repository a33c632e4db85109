// The launch: the client check, the connection token, the connection thread, the debugger's start
// message and the wait for the session information, the workspace listing and the client program.
#include "adapter/controller/client_command.h"
#include "adapter/controller/dap_protocol.h"
#include "adapter/emulator/replayserveremulator.h"
#include "adapter/entry/build_version_map.h"
#include "adapter/handlers/qt_file_names.h"
#include "adapter/handlers/variables_handler.h"
#include "adapter/replay/import_folders.h"
#include "adapter/replay/replay_map.h"
#include "lib_base/inifile.h"
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/security_manager.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "lib_ssl/certificate_failure.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "remote/child_process.h"
#include "remote/tconnectionsocket.h"
#include "remote/waitrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>

using namespace DAP;

namespace {

const char kCannotConnect[] = "It was not possible to connect the Valdane Server";

// The failure text, with the reason when the server's certificate did not verify: otherwise the
// user cannot tell a refused certificate from a server that is down.
QString CannotConnect() {
    const std::string reason = LastCertificateFailure();
    QString text = QString::fromLatin1(kCannotConnect);
    if (!reason.empty())
        text += QStringLiteral(". The server's certificate was refused: %1")
                    .arg(QString::fromStdString(reason));
    return text;
}

} // namespace

void tDAPProtocol::StopConnectionThread() {
    if (debugger_ == nullptr) return;
    if (debugger_->GetConnection() != nullptr || debugger_->isRunning()) {
        if (!debugger_->Stop(1000)) {
            Notify('E', QStringLiteral("It was not possible to connect with the Vendrake Server. "
                                       "Please check the console log."));
            // Never terminated: the quit flag and the socket's shutdown end it; wait for that.
            debugger_->Stop(ULONG_MAX);
        }
    }
    // The ended run's signals still on their way belong to the session before: deliver them
    // now, ending nothing, so that they cannot end the session this launch starts.
    ignoreConnectionEnd_ = true;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    ignoreConnectionEnd_ = false;
}

void tDAPProtocol::Launch(Responses::LaunchResponse& response, Requests::LaunchRequest& request) {
    const LaunchRequestArguments& a = request.arguments;
    noDebug_ = a.noDebug;
    tableSync_ = a.enableTableSync;
    debuggeeStarted_ = false;
    ignoreFiles_ = a.ignoreFiles;
    finished_ = false;
    // A new session: nothing held from the last one, and its first stop goes through the
    // breakpoint check.
    ForgetHeld();
    stopped_ = false;
    lastAction_ = '4';
    connectionLost_ = false;
    response.success = true;
    response.message.clear();

    // After a replay the emulator stands where the connection thread belongs.
    if (replaying_) DiscardConnectionThread();
    if (debugger_ == nullptr) {
        debugger_ = new TDebuggerThread();
        ConnectDebugger(debugger_);
        variablesHandler_->SetThread(debugger_);
    }
    if (debugger_->GetState() != TDebuggerThread::STATE_CONNECTED) {
        StopConnectionThread();
        response.message =
            clientcmd::IsWebAddress(a.ravlenBin) ? CheckRavlenUrl(a) : CheckRavlenBin(a);
        response.success = response.message.isEmpty();
    }

    if (response.success) {
        QString cause;
        if (!IsTokenAuthentic(a.token, &cause)) {
            response.success = false;
            response.message =
                QStringLiteral("User not authenticated. Please connect/reconnect to a server. ") +
                cause;
        } else {
            try {
                SecurityManager* security = GetSecurityManager();
                std::string serverInfo, loginInfo, extraInfo, name, address, build, timestamp;
                bool currentForm = false, secure = false;
                int type = 1, port = 0;
                const std::string token = a.token.toUtf8().toStdString();
                security->ParseConnectionToken(token, serverInfo, loginInfo, extraInfo);
                security->DecodeServerInfo(currentForm, serverInfo, name, type, address, port,
                                           secure, build);
                if (!BuildVersionMap::Lookup(build, &timestamp)) {
                    response.success = false;
                    response.message = QStringLiteral("Unknown server build \"%1\" in the "
                                                      "connection token")
                                           .arg(QString::fromStdString(build));
                } else {
                    serverAddress_ = QString::fromLocal8Bit(address.c_str());
                    serverPort_ = port;
                    serverTls_ = secure;
                    serverBuild_ = timestamp;
                    debugger_->SetBuild(timestamp);
                    debugger_->SetServer(serverAddress_, port, secure);
                    debugger_->SetServerType(type);
                    if (address.empty() || port < 1 || port > 65535) {
                        response.success = false;
                        response.message = QStringLiteral("Invalid server connection info");
                    }
                }
            } catch (const std::exception& e) {
                response.success = false;
                response.message = QString::fromUtf8(e.what());
            }
        }
    }

    if (!noDebug_ && response.success) {
        if (debugger_->GetState() != TDebuggerThread::STATE_CONNECTED) debugHandle_ = 0;
        ClearCertificateFailure();
        debugger_->start(QThread::InheritPriority);
        // Until the new run has published a state, the one read may be the last run's.
        bool fresh = false;
        for (;;) {
            // Noted before the look: a change right after it ends the wait at once.
            const uint64_t seen = debugger_->StateChanges();
            const int state = debugger_->GetState();
            if (state == TDebuggerThread::STATE_CONNECTING) fresh = true;
            if (state > TDebuggerThread::STATE_CONNECTED && (fresh || debugger_->isFinished())) {
                response.success = false;
                response.message = CannotConnect();
                break;
            }
            if (state == TDebuggerThread::STATE_CONNECTED) {
                if (SendDbgStarted(debugger_, a.enableProfile, a.enableMultiThread) == nullptr) {
                    response.success = false;
                    response.message =
                        QStringLiteral("Communication error with the Valdane Server");
                }
                break;
            }
            debugger_->WaitStateChange(seen, platform::WaitStepMs(10));
        }
    }

    // The session information arrives through the event loop. A connection that ends before it
    // does, or a finish step that came meanwhile, ends the wait. Between looks the thread sleeps
    // until its next event (the step's timer at the latest), which is how the information comes.
    QTimer step;
    step.setSingleShot(true);
    while (debugHandle_ == 0 && response.success && !noDebug_) {
        QCoreApplication::processEvents();
        if (debugHandle_ != 0) break;
        if (finished_ || debugger_ == nullptr ||
            debugger_->GetState() > TDebuggerThread::STATE_CONNECTED) {
            response.success = false;
            response.message = CannotConnect();
            break;
        }
        step.start(static_cast<int>(std::min<uint32_t>(platform::WaitStepMs(10), INT_MAX)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    if (response.success) {
        {
            QMutexLocker lock(&wsMutex_);
            wsFolders_ = a.workspaceFolders;
            if (wsFolders_.isEmpty() && !a.cwb.isEmpty()) wsFolders_ = QStringList{a.cwb};
        }
        StartWsCache(a.wsCacheFiles);
        if (client_) QObject::disconnect(client_.get(), nullptr, this, nullptr);
        // A client that never outlives the adapter, whatever ends the adapter.
        client_ = std::make_unique<ChildProcess>();
        // The client's output must never reach ours: standard output is the DAP channel.
        client_->setStandardOutputFile(QProcess::nullDevice());
        client_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QString text;
        if (clientcmd::IsWebAddress(a.ravlenBin)) {
            text = StartRavlenHtml(a, client_.get());
        } else {
            connect(
                client_.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                [this](int exitCode, QProcess::ExitStatus exitStatus) {
                    RavlenFinished(exitCode, exitStatus);
                    debuggerFinish();
                },
                Qt::DirectConnection);
            text = StartRavlen(a, client_.get());
        }
        response.message = text;
        if (!text.isEmpty()) response.success = !text.startsWith(QLatin1String("Error"));
    }
    if (response.success) {
        Notify('I', QStringLiteral("Vendrake Server connected."));
        response.message.clear();
    }
}

void tDAPProtocol::LaunchReplay(Responses::LaunchResponse& response,
                                Requests::LaunchRequest& request) {
    const LaunchRequestArguments& a = request.arguments;
    const QString archive = ToQtFileName(a.ORXReplayFile);
    if (!QFileInfo::exists(archive)) {
        response.success = false;
        response.message = QStringLiteral("ORX Replay file not found");
        return;
    }
    QString database = replay::ImportedDatabase(archive);
    // The map file is in the working folder, where others may write: a database folder that is
    // not this user's own (or is a link) is not one the import made, whatever the map says.
    if (!database.isEmpty() && !replay::IsOwnFolder(QFileInfo(database).path())) {
        LOG_F(WARNING, "The replay database %s is not in a folder of this user's own; not used",
              QFile::encodeName(database).constData());
        database.clear();
    }
    if (database.isEmpty()) {
        response.success = false;
        response.message = QStringLiteral("ORX Replay file not imported. Import it with "
                                          "--importORXReplay first.");
        return;
    }
    // A new session, as a launch starts one: nothing held from the last, and its first stop goes
    // through the breakpoint check.
    noDebug_ = false;
    debuggeeStarted_ = false;
    ignoreFiles_ = a.ignoreFiles;
    ForgetHeld();
    stopped_ = false;
    lastAction_ = '4';
    connectionLost_ = false;
    debugHandle_ = 0;
    // The emulator takes the connection thread's place: every request of the session goes to it.
    DiscardConnectionThread();
    debugger_ = new ReplayServerEmulator(database);
    replaying_ = true;
    ConnectDebugger(debugger_);
    variablesHandler_->SetThread(debugger_);
    debugger_->start(QThread::InheritPriority);
    response.success = true;
    response.message.clear();
}

void tDAPProtocol::DiscardConnectionThread() {
    StopConnectionThread();
    variablesHandler_->SetThread(nullptr);
    delete debugger_;
    debugger_ = nullptr;
    replaying_ = false;
}

QString tDAPProtocol::CheckRavlenBin(const LaunchRequestArguments& a) {
    if (!QFileInfo::exists(ToQtFileName(a.ravlenBin)))
        return QStringLiteral("Ravlen bin not found. File: %1").arg(a.ravlenBin);
    return QString();
}

QString tDAPProtocol::CheckRavlenUrl(const LaunchRequestArguments& a) {
    const QUrl url(a.ravlenBin, QUrl::TolerantMode);
    if (!url.isValid())
        return QStringLiteral("Invalid RavlenHtml URL. Reason: %1").arg(url.errorString());
    if (a.webNavigator.isEmpty()) return QStringLiteral("Web Navigator not informed.");
    if (!QFileInfo::exists(ToQtFileName(a.webNavigator)))
        return QStringLiteral("Web Navigator not found. File: %1").arg(a.webNavigator);
    return QString();
}

QString tDAPProtocol::StartRavlen(const LaunchRequestArguments& a, QProcess* process) {
    if (serverTls_) WriteRavlenIni(serverAddress_, serverPort_, a.ravlenBin);
    const QString command = clientcmd::DesktopCommand(
        a, clientcmd::DebugSwitch(noDebug_, debugHandle_), serverTls_, serverAddress_, serverPort_);
    return StartResult(YBWinExec(ToQtFileName(command), process, 0, 0), command);
}

QString tDAPProtocol::StartRavlenHtml(const LaunchRequestArguments& a, QProcess* process) {
    const QString command = clientcmd::WebCommand(a, noDebug_, debugHandle_);
    return StartResult(YBWinExec(ToQtFileName(command), process, 1, 0), command);
}

QString tDAPProtocol::StartResult(int result, const QString& command) {
    if (result == 0) {
        debuggeeStarted_ = true;
        return QStringLiteral("Command: %1").arg(command);
    }
    return QStringLiteral("Error(%1): Falha ao iniciar o Ravlen. Command: %2")
        .arg(QString::number(result), command);
}

void tDAPProtocol::WriteRavlenIni(const QString& address, int port, const QString& clientPath) {
    // The file's name is the host's (UTF-8); its texts are in the server's code page.
    tIniFile ini(clientcmd::IniPathFor(clientPath).toUtf8().constData());
    ini.WriteString("_DBG_TEMP", "server", address.toLocal8Bit().constData());
    ini.WriteInt("_DBG_TEMP", "port", static_cast<unsigned>(port));
    ini.WriteString("_DBG_TEMP", "SecureConnection", "1");
}
