// tDAPProtocol: the debug session controller. One object on the main thread for the life of the
// process: it owns the DAP transport, the standard-input reader, the server connection thread and
// the sessions, answers every DAP request (RequestReceived, dispatched through the table in
// request_table.cpp) and turns the server's debugger messages into DAP events (MessageReceived).
//
// What a session does behind the requests (the stack, scopes, variables, evaluation,
// assignments, breakpoints, moves) is a SessionBackend's: the live one, which asks the server,
// or the replay of a recorded run. The launch picks one (Launch, in requests/launch.cpp) and
// every request goes to it without asking which it is. Where the session stands (configured,
// launching, finished ...) is the SessionLifecycle's.
//
// Its member definitions are spread by concern: dap_protocol.cpp (construction, dispatch),
// session.cpp (the session the requests go to, its stops), requests/ (one file per group of
// commands, the launch with its phases among them), server_messages.cpp, session_end.cpp and
// workspace_cache.cpp.
//
// A command's handler takes the request's arguments and gives back its response's body or a
// failure (DAP::ReplyOf); the request table turns that into the one response the request gets,
// through Answer(). Answer() and Emit() hand what the IDE receives to the transport, the one
// writer, which numbers every message.
//
// Handlers nest: a handler that waits for the server (an evaluation, the stack, a variable list,
// the launch's wait for the session information) processes events meanwhile, and any request
// the IDE sends then is answered inside that wait, as is a server message (a breakpoint's
// condition is evaluated the same way). Each request is answered once, whatever order the answers
// come in. Two guards stand: evaluate answers an empty result while another evaluation waits, and
// a connection end during the launch is held back until the launch is answered.
//
// The session shows the client one thread, kThreadId "Thread 1": the server's channel stays in
// here. Requests are taken whatever thread id they name.
#pragma once

#include "adapter/controller/client_command.h"
#include "adapter/controller/session_lifecycle.h"
#include "adapter/dap/command_types.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/client_view.h"
#include "adapter/handlers/moves.h"
#include "adapter/handlers/session_backend.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ClientProcess;

class BreakpointHandler;
class LiveBackend;
class TConnectionSocket;
class TDebuggerThread;
class TMessage;
class WsIterator;
class tConsoleCin;
class MESSAGE_YB_DBGGETACTION;
class MESSAGE_YB_DBGEXCEPTION;

class tDAPProtocol : public QObject {
    Q_OBJECT

public:
    // On standard input and output, with a connection thread of its own.
    tDAPProtocol();
    // Everything ready-made, for tests and the socket channels: the transport and the connection
    // thread are taken over; no reader is started (the caller feeds the transport's input).
    tDAPProtocol(tDAPMsg* transport, TDebuggerThread* thread);
    ~tDAPProtocol() override;
    tDAPProtocol(const tDAPProtocol&) = delete;
    tDAPProtocol& operator=(const tDAPProtocol&) = delete;

    void StartConsoleReader();
    void ConnectDebugger(TDebuggerThread* thread);
    // False, with the reason in cause (for the user) and in the log, unless the token verifies.
    bool IsTokenAuthentic(const QString& token, QString* cause = nullptr);

    // The standard-input reader (null in the test form); its end means the IDE has gone.
    tConsoleCin* Reader() const { return reader_; }
    tDAPMsg* Transport() const { return dapMsg_; }
    TDebuggerThread* Connection() const { return debugger_; }
    BreakpointHandler* Breakpoints() const { return breakpointHandler_; }

    // The one thread the client sees.
    static constexpr int kThreadId = kSessionThreadId;

    // The full path of a source the server names by file name (see workspace_cache.cpp).
    QString FindSourceFile(const QString& name);

public slots:
    void debuggerFinish();
    void EventReceived(DAP::Event* request);
    void MessageReceived(TMessage* msgrcv);
    void RequestReceived(DAP::Request* request);
    void WSCacheFinished(bool b);

private slots:
    // The connection thread's run has returned: whatever ended it, the session is over. A
    // server that closes the connection while the program is stopped ends it too: the thread
    // that holds the server's command watches for that (TConnectionSocket::ReceiveMessage).
    void ConnectionEnded();

private:
    friend struct RequestTable;
    using Command = DAP::Command;
    template <Command C>
    using ReplyOf = DAP::ReplyOf<C>;

    // The server of the last launch, as its connection token gave it.
    struct ServerTarget {
        QString address;
        int port = 0;
        bool tls = false;
        // The build's timestamp, as BuildVersionMap gives it.
        std::string build;
    };

    void Construct(tDAPMsg* transport, TDebuggerThread* thread);

    // Writes the request's one response; the transport numbers it and echoes the request's seq.
    template <typename R>
    void Answer(const DAP::Request& request, R& response) {
        Answering(request);
        // A client shows a failure's message and has nothing else to show: there always is one.
        if (!response.success && response.message.isEmpty())
            response.message = QStringLiteral("The request failed.");
        response.request_seq = request.seq;
        dapMsg_->SendResponseOf(response, request.seq);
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

    // requests/: the handlers of the request table's rows. The commands that change nothing
    // (the rows marked "empty") are answered by Nothing, and nothing follows most answers.
    template <Command C>
    ReplyOf<C> Nothing(const DAP::ArgumentsOfCommand<C>& /*arguments*/) {
        return {};
    }
    template <Command C>
    void NothingAfter(const DAP::ArgumentsOfCommand<C>& /*arguments*/) {}
    // session_setup.cpp
    ReplyOf<Command::Initialize> OnInitialize(const DAP::InitializeRequestArguments& arguments);
    // Runs once initialize is answered: the initialized event follows the response.
    void AfterInitialize(const DAP::InitializeRequestArguments& arguments);
    ReplyOf<Command::ConfigurationDone> OnConfigurationDone(const DAP::NoArguments& arguments);
    // Runs once configurationDone is answered: a stop on entry may follow.
    void AfterConfigurationDone(const DAP::NoArguments& arguments);
    ReplyOf<Command::SetBreakpoints>
    OnSetBreakpoints(const DAP::SetBreakpointsArguments& arguments);
    ReplyOf<Command::SetFunctionBreakpoints>
    OnSetFunctionBreakpoints(const DAP::SetFunctionBreakpointsArguments& arguments);
    ReplyOf<Command::ChangeSettings>
    OnChangeSettings(const DAP::ChangeSettingsArguments& arguments);
    // launch.cpp
    ReplyOf<Command::Launch> OnLaunch(const DAP::LaunchRequestArguments& arguments);
    // Runs once launch is answered: the text that the configuration is complete, the stop on
    // entry, or the finish step of a session that ended during the launch.
    void AfterLaunch(const DAP::LaunchRequestArguments& arguments);
    // ending.cpp
    ReplyOf<Command::Disconnect> OnDisconnect(const DAP::DisconnectArguments& arguments);
    ReplyOf<Command::Terminate> OnTerminate(const DAP::TerminateArguments& arguments);
    // stepping.cpp: every move, forwards and backwards, and the stop sent after its answer.
    ReplyOf<Command::Continue> OnContinue(const DAP::ContinueArguments& arguments);
    ReplyOf<Command::Next> OnNext(const DAP::NextArguments& arguments);
    ReplyOf<Command::StepIn> OnStepIn(const DAP::StepInArguments& arguments);
    ReplyOf<Command::StepOut> OnStepOut(const DAP::StepOutArguments& arguments);
    ReplyOf<Command::StepBack> OnStepBack(const DAP::StepBackArguments& arguments);
    ReplyOf<Command::ReverseContinue>
    OnReverseContinue(const DAP::ReverseContinueArguments& arguments);
    ReplyOf<Command::GotoTargets> OnGotoTargets(const DAP::GotoTargetsArguments& arguments);
    ReplyOf<Command::Goto> OnGoto(const DAP::GotoArguments& arguments);
    ReplyOf<Command::Pause> OnPause(const DAP::PauseArguments& arguments);
    template <Command C>
    void AfterMove(const DAP::ArgumentsOfCommand<C>& /*arguments*/) {
        EmitStopAfterAnswer();
    }
    // stack.cpp
    ReplyOf<Command::Threads> OnThreads(const DAP::ThreadsArguments& arguments);
    ReplyOf<Command::StackTrace> OnStackTrace(const DAP::StackTraceArguments& arguments);
    // variables.cpp
    ReplyOf<Command::Scopes> OnScopes(const DAP::ScopesArguments& arguments);
    ReplyOf<Command::Variables> OnVariables(const DAP::VariablesArguments& arguments);
    ReplyOf<Command::Evaluate> OnEvaluate(const DAP::EvaluateArguments& arguments);
    ReplyOf<Command::SetVariable> OnSetVariable(const DAP::SetVariableArguments& arguments);
    ReplyOf<Command::SetExpression> OnSetExpression(const DAP::SetExpressionArguments& arguments);

    // session.cpp: the session behind the requests.
    // Every launch starts from here: nothing held from the last session, the live session
    // serving, and a first stop that goes through the breakpoint check.
    void ResetSession(bool noDebug, bool ignoreFiles);
    // The session the requests go to from now: the one given, or the live one. Whatever
    // replaces or ends a session comes through here, so that nothing of the one before (its
    // recording, its stop still to send) stays.
    void Serve(std::unique_ptr<SessionBackend> session);
    // A move's answer: its failure, or its success with the stop to send after it.
    DAP::Status Moved(MoveReply reply);
    void EmitStopAfterAnswer();
    // The session's stop on entry, once it is due (see SessionLifecycle::TakeEntryStop).
    void StopOnEntry();
    // The text that the configuration is complete, once the configuration is done and the
    // launch answered with a success (see SessionLifecycle::TakeConfiguredNotice).
    void NoteConfigured();
    // The breakpoints set before the launch, armed in the new session; those it refuses are
    // reported as changed.
    void ArmBreakpoints();

    // launch.cpp: the launch in its phases. Each phase gives a failure that ends the launch.
    // A launch against the server connection or the replay of a recorded run.
    DAP::Status Launch(const DAP::LaunchRequestArguments& arguments);
    DAP::Status LaunchServer(const DAP::LaunchRequestArguments& arguments);
    DAP::Status LaunchReplay(const DAP::LaunchRequestArguments& arguments);
    // What the new session refuses of initialize's capabilities, withdrawn with an event.
    void WithdrawCapabilities(const QStringList& capabilities);
    // The connection thread in place and stopped, and the client program's path checked.
    DAP::Status PrepareConnectionThread(const DAP::LaunchRequestArguments& arguments);
    // The server's address, port, TLS flag, type and build from the connection token.
    DAP::Status ReadConnectionToken(const DAP::LaunchRequestArguments& arguments);
    // The connection thread connected, and the debugger's start message answered.
    DAP::Status ConnectToServer(const DAP::LaunchRequestArguments& arguments);
    // The server's session information (the debug handle) received.
    DAP::Status AwaitSessionInfo();
    // The workspace listing and the client program started.
    DAP::Status StartClient(const DAP::LaunchRequestArguments& arguments);
    // The launch's workspace folders, listed afresh for the sources the session names.
    void UseWorkspace(const DAP::LaunchRequestArguments& arguments);
    // Stops a connection thread left from an earlier attempt.
    void StopConnectionThread();
    // Stops the connection thread and lets it go: the next launch makes the one it needs.
    void DiscardConnectionThread();
    // Lets go of a connection thread that has not ended when asked: it ends on its own.
    void AbandonConnectionThread();
    // launch_client.cpp: the client program.
    QString CheckRavlenBin(const DAP::LaunchRequestArguments& arguments);
    QString CheckRavlenUrl(const DAP::LaunchRequestArguments& arguments);
    // The client's command line for the launch's values and the session as it stands.
    clientcmd::ClientCommand ClientCommandFor(const DAP::LaunchRequestArguments& arguments) const;
    // A launch whose values would change the client's command line is refused.
    DAP::Status CheckClientCommand(const DAP::LaunchRequestArguments& arguments);
    // Starts the client program (the navigator for a web client) on process; the launch's text.
    QString StartRavlen(const DAP::LaunchRequestArguments& arguments, bool web,
                        ClientProcess* process);
    void WriteRavlenIni(const QString& address, int port, const QString& clientPath);
    // The launch's text for a client start's result, with the reason a start failed after the
    // launch's own text; a started client is the program started.
    QString StartResult(int result, const QString& command, const QString& reason);
    // The launch's text for a client start refused before it was tried, and why.
    QString RefusedStart(const QString& refusal);

    // server_messages.cpp
    void HandleServerMessage(TMessage* msgrcv);
    void GetActionReceived(MESSAGE_YB_DBGGETACTION* message);
    void ExceptionReceived(MESSAGE_YB_DBGEXCEPTION* message);

    // session_end.cpp
    void CleanupServer(TConnectionSocket* connection);
    void RavlenFinished(int exitCode, QProcess::ExitStatus exitStatus);
    // A client program that ended before the program first stopped: its exit status and its last
    // words (standard error, then output), so that the user sees why the session ends.
    void ReportEarlyClientEnd();
    // The server's side of the finish step: the clean-up or the disconnect, and the connection
    // thread's end.
    void EndConnection();
    // The debugger's farewell on a live connection, waited for a moment: an end that ends the
    // program tells the server before the close.
    void SayFarewell(TConnectionSocket* connection);
    // Forgets the held server messages: their connection is gone or going.
    void ForgetHeld();
    // Releases a held idle notice with the answer it has.
    void ReleaseIdle();
    // Releases the held get-action with the action that ends the program, and gives the
    // connection thread a moment to send that answer before the session is closed.
    void EndProgram();
    // Ends the client program of the last launch and everything it started (also once the
    // program itself has ended), without waiting for it: a running program gets its grace after
    // SIGTERM, kept by its guard. Its end is then no longer the session's (the caller runs the
    // finish step).
    void EndClient();

    // workspace_cache.cpp
    void StartWsCache(bool wsCacheFiles);
    // Whether a client's source path lies in the launch's workspace folders (true before a
    // launch has named any).
    bool InLaunchWorkspace(const QString& path);
    // The breakpoints set in sources outside the launch's workspace, reported as changed: not
    // verified, and why.
    void MarkBreakpointsOutsideWorkspace();
    // Stops a listing that still runs, at its next file, and waits for it.
    void StopWsCache();

    // Requests whose handlers are running and have not answered yet (handlers can nest: a wait
    // delivers the next request).
    std::vector<const DAP::Request*> unanswered_;
    SessionLifecycle lifecycle_;
    // How the client counts lines and columns, and where a source's file is: set by initialize,
    // read by both kinds of session.
    ClientView view_;
    // Whether the client shows progress events (initialize's supportsProgressReporting).
    bool progressReporting_ = false;
    // The launch's ignoreFiles: the server's stops in sources outside the workspace repeat the
    // last action.
    bool ignoreFiles_ = false;
    tDAPMsg* dapMsg_ = nullptr;
    tConsoleCin* reader_ = nullptr;
    TDebuggerThread* debugger_ = nullptr;
    BreakpointHandler* breakpointHandler_ = nullptr;
    // The live session, for the life of the controller (its variables' references hold for the
    // whole process), and a session a launch made (a recorded run's), while it lasts.
    std::unique_ptr<LiveBackend> live_;
    std::unique_ptr<SessionBackend> ownedSession_;
    // The session every request goes to: the live one unless a launch made another.
    SessionBackend* session_ = nullptr;
    // The stop a move's answer owes the client.
    std::optional<DAP::Events::StoppedEvent::Body> stopAfterAnswer_;
    uint32_t debugHandle_ = 0;
    // The server's idle notice, held until the configuration is done.
    TMessage* pendingIdle_ = nullptr;
    QMutex wsMutex_;
    QStringList wsFolders_;
    QStringList namesNotFound_;
    QHash<QString, QString> fileCache_;
    // The listing of the last launch, while it lasts (it deletes itself when it ends): it reads
    // and writes the members above, so it stops before they go.
    QPointer<WsIterator> wsIterator_;
    ServerTarget server_;
    // The client program of the last launch (owned); it never outlives the adapter.
    std::unique_ptr<ClientProcess> client_;
};
