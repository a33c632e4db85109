// TDebuggerThread: the worker thread of the server connection. The controller fills in the
// server's address, port, TLS flag and build and starts it; the thread connects, publishes its
// state, sends the requests queued for it and, inside the start message's long exchange,
// receives and dispatches the server's messages. Every way the connection ends becomes a final
// state (4 ended, 5 ended by the server's quit, 6 connection error) that the controller polls.
//
// It is also the object through which requests are sent (SendMessage, from any thread) and from
// which the server's commands arrive (dbgMessageReceived). That signal is always emitted on the
// thread this object lives in (the main thread): directly when that thread received the command,
// else through its event loop. Receivers must live on that thread; see remote/tconnection.h for
// how long a command stays valid and how a receiver keeps one to answer it later.
//
// The thread is never terminated: Stop() sets the connection's quit flag and shuts its socket
// down, which ends a waiting receive, and waits for run() to return.
#pragma once

#include "cliconn/connect_failure.h"
#include "cliconn/wait_bounds.h"
#include "platform/sync.h"
#include "remote/tconnection.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TConnectionSocket;

class TDebuggerThread : public QThread, public TConnectionOwner {
    Q_OBJECT

public:
    enum : int {
        STATE_CREATED = 0,
        STATE_CONNECTING = 1,
        STATE_CONNECTED = 2,
        STATE_ENDED = 4,
        STATE_QUIT = 5,
        STATE_ERROR = 6,
    };
    static constexpr char DEFAULT_BUILD[] = "20170117104539";

    explicit TDebuggerThread(QObject* parent = nullptr);
    // Stops a running thread first (waiting for it), then deletes the connection.
    ~TDebuggerThread() override;

    // Written by the controller before start().
    void SetServer(const QString& address, int port, bool secure);
    // Whether the connection starts with TLS.
    bool GetSecure() const { return secure_; }
    void SetBuild(const std::string& build) { build_ = build; }
    // The server's build stamp ("20170117104539"), which decides the forms of some requests.
    const std::string& GetBuild() const { return build_; }
    // The bounds of the connection's waits before the program runs (the settings' until set);
    // written before start().
    void SetBounds(const WaitBounds& bounds) { bounds_ = bounds; }
    const WaitBounds& Bounds() const { return bounds_; }
    // Why the last run made no connection, once its state says so (above 2); empty otherwise.
    ConnectFailure LastConnectFailure();
    void SetServerType(int type) { serverType_ = type; }
    int GetServerType() const { return serverType_; }
    void SetKeepAlive(bool on, int intervalSeconds);
    // The channel of the server's session information, which the request senders use.
    void SetSessionChannel(uint16_t channel) { sessionChannel_.store(channel); }
    uint16_t GetSessionChannel() const { return sessionChannel_.load(); }

    int GetState() override;
    // A thread that waits for the state notes this count, reads the state, then waits for the
    // count to move: every change of the state moves it. True when it moved, false after
    // milliseconds without.
    uint64_t StateChanges() const { return stateMoved_.Count(); }
    bool WaitStateChange(uint64_t seen, uint32_t milliseconds) {
        return stateMoved_.WaitPast(seen, milliseconds);
    }
    // With wait, sends at once on the calling thread and reads the answer into the message;
    // without, queues it for the connection thread (which then owns it). 0, or -1 after any
    // failure (state 6). A waited message stays the caller's.
    virtual int SendMessage(TMessage* message, bool wait);
    bool OpenConnection(const std::string& build);
    void CloseConnection();
    // The keep-alive request; raises tConnnErrorException(16) unless the server answers "OK".
    void PulseServer();
    // Ends a running thread in order (never by termination); true when it has ended within the
    // time.
    virtual bool Stop(unsigned long milliseconds);
    TConnectionSocket* GetConnection() const { return connection_.load(); }

signals:
    void dbgMessageReceived(TMessage* msgrcv);
    void runReceiveThread(TConnectionSocket* conn);
    void dbgEnd();

protected:
    void run() override;

private:
    void SetState(int state);
    // Keeps the words of a connection that was not made (before the state that reports it).
    void KeepFailure();
    void Deliver(const std::shared_ptr<TDelivery>& delivery);
    // Runs on this object's thread: delivers what the connection thread put in the inbox.
    Q_INVOKABLE void DrainInbox();

    TConnection* OwnerConnection() override;
    void DeliverMessage(std::shared_ptr<TDelivery> delivery) override;
    void EmitEnd() override;
    void KeepAbandoned(std::shared_ptr<TDelivery> delivery) override;

    std::mutex mutex_; // guards state_ and failure_
    int state_ = STATE_CREATED;
    ConnectFailure failure_;
    WaitBounds bounds_ = WaitBounds::FromSettings();
    platform::Beacon stateMoved_;
    std::atomic<TConnectionSocket*> connection_{nullptr};
    QString address_;
    int port_ = -1;
    std::string build_ = DEFAULT_BUILD;
    int serverType_ = 1;
    bool secure_ = false;
    std::atomic<uint16_t> sessionChannel_{0};
    bool keepAlive_ = false;
    int keepAliveInterval_ = 60;
    // Stored (release) as run() returns and read (acquire) once a wait for the thread has ended:
    // the join that Qt performs is invisible to the thread sanitizer.
    std::atomic<bool> runEnded_{false};
    // Set by Stop until the run it stops has ended, so that a run that had not yet made its
    // connection when Stop came ends too.
    std::atomic<bool> stopping_{false};
    // Seconds of the system clock when a request was last sent.
    std::atomic<int64_t> lastActivity_{0};
    std::mutex keptMutex_;
    std::vector<std::shared_ptr<TDelivery>> kept_;
    // Commands received on the connection thread on their way to this object's thread. They pass
    // through this lock rather than inside a posted event, so that every hand-over of our data is
    // one the thread sanitizer can see.
    std::mutex inboxMutex_;
    std::deque<std::shared_ptr<TDelivery>> inbox_;
};
