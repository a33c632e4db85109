// The DAP channel over a socket instead of standard input and output: one client, the first
// connection of the user who runs the adapter. What kind of socket it is (TCP on the loopback
// address, a Unix-domain socket) is the subclass's business; this class decides who gets in and
// carries the bytes both ways. Nothing here writes to standard output.
//
// Who gets in: a connection's owner is checked before a byte of it is read, and one of another
// user is closed unread. Once a client is in, every later connection is closed unread too; the
// listener stays open all the same, so that nobody else can take its address.
//
// A client that does not read: its requests are not read either while more than kPauseAbove
// bytes wait to go to it (its own writes then fill the socket, as they would fill a pipe on
// standard input), and reading resumes once it has taken all but kResumeBelow of them.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <atomic>

class QIODevice;

class tSocketSrv : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kPauseAbove = 4 * 1024 * 1024;
    static constexpr qint64 kResumeBelow = 1024 * 1024;
    // The most of the client's bytes held unread; the largest block handed on at once.
    static constexpr qint64 kReadBufferSize = 64 * 1024;

    ~tSocketSrv() override;

    bool IsConnected() const { return connected_.load(std::memory_order_acquire); }
    // Writes the framed message to the client. Safe from any thread: messages go out in the
    // order of the calls.
    void Send(const QByteArray& message);

    // Bytes written and not yet taken by the client's socket.
    qint64 QueuedBytes();
    // Whether the client's requests are left unread for now.
    bool IsReadingPaused() const { return paused_; }

signals:
    // The client's bytes as they arrived, the same shape as tConsoleCin::messageReady.
    void messageReady(const QByteArray& message);
    // The client has disconnected; the session it carried is over.
    void clientGone();
    // A client was taken on this descriptor: for whoever watches its end from another thread.
    void clientConnected(qintptr descriptor);

protected:
    tSocketSrv() = default;

    // Whether the accepted connection fd may become the client: the first of the adapter's own
    // user. Closes a refused one unread and says why in the log.
    bool Admit(qintptr fd);
    // Takes the admitted connection's socket (a new child of this object, already limited to
    // kReadBufferSize unread bytes) over as the client, when attached says it holds the
    // descriptor fd; else drops both. The subclass connects the socket's disconnected signal to
    // OnClientGone, and its error signal to LogSocketError.
    bool Adopt(QIODevice* socket, bool attached, qintptr fd);
    // A socket error other than the peer's closing, in the log.
    static void LogSocketError(const QIODevice* socket);

protected slots:
    void OnClientGone();

private:
    void ReadClient();
    void Flush();
    void OnBytesWritten();

    QIODevice* client_ = nullptr; // a child of this object, deleted later once it disconnects
    std::atomic<bool> connected_{false};
    bool taken_ = false;
    unsigned long long refused_ = 0;
    bool paused_ = false;
    // Messages sent and not yet handed to the client's socket (which only its thread may use).
    QMutex pendingLock_;
    QByteArray pending_;
};
