// tDAPProtocol: the debug session controller. One object on the main thread for the life of the
// process: it owns the DAP transport, the standard-input reader, the server connection thread and
// the two handlers, answers every DAP request (RequestReceived, dispatched through the table in
// request_table.cpp) and turns the server's debugger messages into DAP events (MessageReceived).
//
// Its member definitions are spread by concern: dap_protocol.cpp (construction, numbering,
// dispatch), requests/ (one file per group of commands), launch.cpp, server_messages.cpp,
// session_end.cpp and workspace_cache.cpp.
//
// Answer() and Emit() hand what the IDE receives to the transport, the one writer, which numbers
// every message; a command's handler fills its response and hands it to Answer().
//
// The session shows the client one thread, kThreadId "Thread 1": the server's channel stays in
// here. Requests are taken whatever thread id they name.
#pragma once

#include "adapter/dap/dap_msg.h"
#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ArraySizer;
class BreakpointHandler;
class TConnectionSocket;
class TDebuggerThread;
class TMessage;
class VariablesHandler;
class WsIterator;
class tConsoleCin;
class tTcpSrv;
class MESSAGE_YB_DBGGETACTION;
class MESSAGE_YB_DBGEXCEPTION;

namespace DAP::Events {
class StoppedEvent;
}

class tDAPProtocol : public QObject {
    Q_OBJECT

public:
    tDAPProtocol();
    explicit tDAPProtocol(int port);
    // Everything ready-made, for tests and the TCP channel: the transport and the connection
    // thread are taken over; no reader is started (the caller feeds the transport's input).
    tDAPProtocol(tDAPMsg* transport, TDebuggerThread* thread);
    ~tDAPProtocol() override;
    tDAPProtocol(const tDAPProtocol&) = delete;
    tDAPProtocol& operator=(const tDAPProtocol&) = delete;

    void Init(int port);
    void StartConsoleReader();
    void ConnectDebugger(TDebuggerThread* thread);
    void StartTcpServer(int port);
    // False, with the reason in cause (for the user) and in the log, unless the token verifies.
    bool IsTokenAuthentic(const QString& token, QString* cause = nullptr);

    // The standard-input reader (null in the test form); its end means the IDE has gone.
    tConsoleCin* Reader() const { return reader_; }
    tDAPMsg* Transport() const { return dapMsg_; }
    TDebuggerThread* Connection() const { return debugger_; }
    BreakpointHandler* Breakpoints() const { return breakpointHandler_; }

    // The one thread the client sees.
    static constexpr int kThreadId = 1;

    // The full path of a source the server names by file name (see workspace_cache.cpp).
    QString FindSourceFile(const QString& name);

public slots:
    void debuggerFinish();
    void EventReceived(DAP::Event* request);
    void MessageReceived(TMessage* msgrcv);
    void RequestReceived(DAP::Request* request);
    void WSCacheFinished(bool b);

private slots:
    // The connection thread's run has returned: whatever ended it, the session is over.
    void ConnectionEnded();
    // While the program is stopped nobody reads the connection: a server that closes it then is
    // noticed here.
    void WatchConnection();

private:
    friend struct RequestTable;
    using Handler = void (tDAPProtocol::*)(DAP::Request& request);

    void Construct();

    // Writes the request's one response; the transport numbers it and echoes the request's seq.
    template <typename R>
    void Answer(const DAP::Request& request, R& response) {
        Answering(request);
        // A client shows a failure's message and has nothing else to show: there always is one.
        if (!response.success && response.message.isEmpty())
            response.message = QStringLiteral("The request failed.");
        response.request_seq = request.seq;
        QJsonObject json;
        response.toJson(json);
        dapMsg_->SendResponse(json, request.seq);
    }
    // Writes an event; the transport numbers it.
    template <typename E>
    void Emit(E& event) {
        QJsonObject json;
        event.toJson(json);
        dapMsg_->SendMessage(json);
    }
    // The request is answered: a failure that escapes its handler afterwards needs no answer.
    void Answering(const DAP::Request& request);
    // Runs the handler of a request; one that ends in an exception before answering is answered
    // with a failed response holding the exception's text.
    void Dispatch(DAP::Request& request);
    void Notify(int level, const QString& text);
    void Log(int level, const QString& text);

    // requests/ : one per command of the dispatch table.
    void OnInitialize(DAP::Request& request);
    void OnSetBreakpoints(DAP::Request& request);
    void OnConfigurationDone(DAP::Request& request);
    void OnLaunch(DAP::Request& request);
    void OnAttach(DAP::Request& request);
    void OnRestart(DAP::Request& request);
    void OnDisconnect(DAP::Request& request);
    void OnTerminate(DAP::Request& request);
    void OnSetFunctionBreakpoints(DAP::Request& request);
    void OnSetExceptionBreakpoints(DAP::Request& request);
    void OnContinue(DAP::Request& request);
    void OnNext(DAP::Request& request);
    void OnStepIn(DAP::Request& request);
    void OnStepOut(DAP::Request& request);
    void OnStepBack(DAP::Request& request);
    void OnReverseContinue(DAP::Request& request);
    void OnRestartFrame(DAP::Request& request);
    void OnGoto(DAP::Request& request);
    void OnPause(DAP::Request& request);
    void OnThreads(DAP::Request& request);
    void OnStackTrace(DAP::Request& request);
    void OnScopes(DAP::Request& request);
    void OnVariables(DAP::Request& request);
    void OnEvaluate(DAP::Request& request);
    void OnSetVariable(DAP::Request& request);
    void OnSource(DAP::Request& request);
    void OnTerminateThreads(DAP::Request& request);
    void OnModules(DAP::Request& request);
    void OnLoadedSources(DAP::Request& request);
    void OnSetExpression(DAP::Request& request);
    void OnStepInTargets(DAP::Request& request);
    void OnGotoTargets(DAP::Request& request);
    void OnCompletions(DAP::Request& request);
    void OnExceptionInfo(DAP::Request& request);
    void OnChangeSettings(DAP::Request& request);
    void OnUnknown(DAP::Request& request);

    // Execution control: writes the letter into the held get-action and releases it; false when
    // none was held.
    bool Act(char letter);
    // Lines and columns as the client counts them, from the server's (which count from 1).
    int ClientLine(int serverLine) const;
    int ClientColumn() const { return columnsStartAt1_ ? 1 : 0; }
    // setVariable and setExpression: assigns value to target through the server's evaluation.
    template <typename R>
    void Assign(const DAP::Request& request, R& response, const QString& target,
                const QString& value, int frameId);

    // launch.cpp
    void Launch(DAP::Responses::LaunchResponse& response, DAP::Requests::LaunchRequest& request);
    void LaunchReplay(DAP::Responses::LaunchResponse& response,
                      DAP::Requests::LaunchRequest& request);
    QString CheckRavlenBin(const DAP::LaunchRequestArguments& arguments);
    QString CheckRavlenUrl(const DAP::LaunchRequestArguments& arguments);
    QString StartRavlen(const DAP::LaunchRequestArguments& arguments, QProcess* process);
    QString StartRavlenHtml(const DAP::LaunchRequestArguments& arguments, QProcess* process);
    void WriteRavlenIni(const QString& address, int port, const QString& clientPath);
    // The launch's text for a client start's result; a started client is the debuggee started.
    QString StartResult(int result, const QString& command);
    // Stops a connection thread left from an earlier attempt (step 2.1 of the launch).
    void StopConnectionThread();
    // Stops the connection thread (or the replay emulator) and lets it go: the next launch makes
    // the one it needs.
    void DiscardConnectionThread();

    // server_messages.cpp
    void HandleServerMessage(TMessage* msgrcv);
    void GetActionReceived(MESSAGE_YB_DBGGETACTION* message);
    void ExceptionReceived(MESSAGE_YB_DBGEXCEPTION* message);

    // session_end.cpp
    void CleanupServer(TConnectionSocket* connection);
    void RavlenFinished(int exitCode, QProcess::ExitStatus exitStatus);
    // The server's side of the finish step: the clean-up or the disconnect, and the connection
    // thread's end.
    void EndConnection();
    // Forgets the held server messages: their connection is gone or going.
    void ForgetHeld();
    // Releases the held get-action with the letter that ends the program, and gives the
    // connection thread a moment to send that answer before the session is closed.
    void EndProgram();
    // Ends the client program of the last launch, if it still runs: its end is then no longer
    // the session's (the caller runs the finish step).
    void EndClient();
    // The finish step of a replayed session: the emulator ends on the disconnect request.
    void EndReplay();

    // workspace_cache.cpp
    void StartWsCache(bool wsCacheFiles);

    // Requests whose handlers are running and have not answered yet (handlers can nest: a wait
    // delivers the next request).
    std::vector<const DAP::Request*> unanswered_;
    QMutex wsMutex_;
    int totalFrames_ = 0;
    int currentFrame_ = 0;
    bool configurationDone_ = false;
    // How the client counts lines and columns (initialize; the protocol's default is from 1).
    bool linesStartAt1_ = true;
    bool columnsStartAt1_ = true;
    bool noDebug_ = false;
    // The finish step's once-flag: set from construction, cleared by a launch, set by the first
    // finish step of that launch.
    bool finished_ = true;
    bool ignoreFiles_ = false;
    bool debuggeeStarted_ = false;
    bool tableSync_ = false;
    char lastAction_ = '4';
    tDAPMsg* dapMsg_ = nullptr;
    tTcpSrv* tcpSrv_ = nullptr;
    tConsoleCin* reader_ = nullptr;
    TDebuggerThread* debugger_ = nullptr;
    ArraySizer* arraySizer_ = nullptr;
    uint32_t debugHandle_ = 0;
    TMessage* pendingIdle_ = nullptr;
    TMessage* pendingGetAction_ = nullptr;
    VariablesHandler* variablesHandler_ = nullptr;
    BreakpointHandler* breakpointHandler_ = nullptr;
    QStringList wsFolders_;
    QStringList namesNotFound_;
    bool evaluating_ = false;
    bool stopped_ = false;
    QHash<QString, QString> fileCache_;
    WsIterator* wsIterator_ = nullptr;
    bool cacheFinished_ = false;

    // A launch is under way: a connection end that comes meanwhile runs the finish step after
    // the launch's response, so that the IDE reads the launch's outcome first.
    bool launching_ = false;
    bool finishDeferred_ = false;
    // The server has gone while the program was stopped: nothing more goes to it.
    bool connectionLost_ = false;
    QTimer* watch_ = nullptr;
    // Set while the signals of a run being replaced are delivered, which end nothing.
    bool ignoreConnectionEnd_ = false;
    // The connection thread is the replay emulator of a replay launch.
    bool replaying_ = false;
    // The server of the last launch, as its connection token gave it.
    QString serverAddress_;
    std::string serverBuild_;
    int serverPort_ = 0;
    bool serverTls_ = false;
    // The client program of the last launch (owned); it never outlives the adapter.
    std::unique_ptr<QProcess> client_;
};
