// DebugServerDelegate: a handler of the server's debugger messages packaged apart from the
// controller, with a connection thread of its own. It takes the controller's decisions on the
// session information, the idle notice, the get-action and the exception report, and shares the
// controller's breakpoint handler, but shows nothing to the IDE: a stop is decided and its event
// dropped, an exception report is read and dropped. Its connection thread's end runs the
// controller's finish step.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class BreakpointHandler;
class TDebuggerThread;
class TMessage;
class MESSAGE_YB_DBGGETACTION;
class tDAPProtocol;

class DebugServerDelegate : public QObject {
    Q_OBJECT

public:
    DebugServerDelegate(tDAPProtocol* controller, BreakpointHandler* handler);
    // Asks a connected thread's loop to end, then deletes the thread (which waits for it).
    ~DebugServerDelegate() override;
    DebugServerDelegate(const DebugServerDelegate&) = delete;
    DebugServerDelegate& operator=(const DebugServerDelegate&) = delete;

    TDebuggerThread* Thread() const { return thread_; }

    // The session's settings, as a launch gives them to the controller.
    void SetWorkspaceFolders(const QStringList& folders) { wsFolders_ = folders; }
    void SetIgnoreFiles(bool ignore) { ignoreFiles_ = ignore; }
    void SetConfigurationDone(bool done) { configurationDone_ = done; }
    // Sources are then looked up in the cache (upper-cased file name to path) alone.
    void SetWorkspaceCache(const QMap<QString, QString>& cache) {
        wsCacheMode_ = true;
        fileCache_ = cache;
    }

    bool IsStarted() const { return started_; }
    uint32_t SessionValue() const { return setInfoValue_; }
    TMessage* PendingIdle() const { return pendingIdle_; }
    MESSAGE_YB_DBGGETACTION* PendingGetAction() const { return pendingGetAction_; }

    // The full path of a source the server names; the name itself when it is nowhere.
    QString FindSource(const QString& name);
    // Tells the server, on a connection of its own, that the session's debugger is gone.
    void CleanupServer();
    // Ends the session's connection: the debugger's disconnect, then the thread's end.
    void Finish();

public slots:
    void MessageReceived(TMessage* msgrcv);

private:
    void GetActionReceived(MESSAGE_YB_DBGGETACTION* message);

    bool running_ = false;
    bool started_ = false;
    bool configurationDone_ = false;
    bool wsCacheMode_ = false;
    bool ignoreFiles_ = false;
    char lastAction_ = 0;
    QStringList wsFolders_;
    QStringList namesNotFound_;
    QMap<QString, QString> fileCache_;
    TMessage* pendingIdle_ = nullptr;
    MESSAGE_YB_DBGGETACTION* pendingGetAction_ = nullptr;
    uint32_t setInfoValue_ = 0;
    tDAPProtocol* controller_;
    TDebuggerThread* thread_;
    BreakpointHandler* breakpointHandler_;
};
