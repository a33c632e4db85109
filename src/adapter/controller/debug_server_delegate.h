// DebugServerDelegate: a handler of the server's debugger messages packaged apart from the
// controller, with a connection thread of its own. Nothing in the adapter creates one: it is a
// building block kept for a session that handles a server connection beside the controller's,
// and its tests are its only users.
//
// It answers the server as the controller would (the session information, the idle notice, the
// get-action by the controller's own rule, DecideGetAction) and shares the controller's
// breakpoint handler, but it writes nothing to the IDE: whoever creates it decides, through its
// two callbacks, what a stop and the end of its connection mean. An exception report is read and
// dropped.
#pragma once

#include "adapter/handlers/server_letters.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class BreakpointHandler;
class TDebuggerThread;
class TMessage;
class MESSAGE_YB_DBGGETACTION;

namespace DAP::Events {
class StoppedEvent;
}

class DebugServerDelegate : public QObject {
    Q_OBJECT

public:
    struct Callbacks {
        // Its connection thread has ended: the session is over (the creator's finish step).
        std::function<void()> ended;
        // The program stopped at a line and its get-action is held: the stop to show, if the
        // creator shows it. Without it the stop is not shown.
        std::function<void(const DAP::Events::StoppedEvent& event)> stopped;
    };

    DebugServerDelegate(Callbacks callbacks, BreakpointHandler* handler);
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

    Callbacks callbacks_;
    bool started_ = false;
    bool configurationDone_ = false;
    bool wsCacheMode_ = false;
    bool ignoreFiles_ = false;
    // No execution command ever comes here: it stays "none", so every line in the workspace stops.
    Action lastAction_ = Action::None;
    QStringList wsFolders_;
    QStringList namesNotFound_;
    QMap<QString, QString> fileCache_;
    TMessage* pendingIdle_ = nullptr;
    MESSAGE_YB_DBGGETACTION* pendingGetAction_ = nullptr;
    uint32_t setInfoValue_ = 0;
    TDebuggerThread* thread_;
    BreakpointHandler* breakpointHandler_;
};
