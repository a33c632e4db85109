// The DAP channel over a socket instead of standard input and output: one client, the first
// connection of the user who runs the adapter that speaks DAP from its first byte. What kind of
// socket it is (TCP on the loopback addresses, a Unix-domain socket) is the subclass's business:
// it hands each accepted descriptor to Offer, whichever listener accepted it; this class decides
// who gets in and carries the bytes both ways. Nothing here writes to standard output.
//
// Who gets in: a connection's owner is checked before a byte of it is read, and one of another
// user is closed unread. One of the user's own then becomes the client once its first header
// block is a DAP one (socket_callers.h); until then it takes nothing, and several may wait at
// once. Once a client is in, every later connection is closed unread; the listener stays open
// all the same, so that nobody else can take its address. Every refusal goes to the log, a few
// lines a minute at most (refusal_log.h).
//
// The client's socket is served by a thread of its own (platform/stream_link.h), which reads
// even while the main thread is stuck in a wait on the server, so that an ending request is seen
// there (by the observer, as on standard input); every later header block is checked as the
// first was (frame_gate.h), and one that is not DAP closes the connection, which ends the
// session as the client's leaving does. Blocks go to the main thread, kBlocksInFlight at most
// ahead of it.
//
// A client that does not read: its requests are not taken either while more than kPauseAbove
// bytes wait to go to it (the blocks read ahead then fill up, the reader pauses and the client's
// own writes fill the socket, as they would fill a pipe on standard input), and taking resumes
// once it has taken all but kResumeBelow of them.
#pragma once

#include "adapter/dap/input_observer.h"
#include "adapter/dap/refusal_log.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

class tSocketCallers;

namespace DAP {
class FrameGate;
}
namespace platform {
class StreamLink;
}

class tSocketSrv : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kPauseAbove = 4 * 1024 * 1024;
    static constexpr qint64 kResumeBelow = 1024 * 1024;
    // The largest block handed on at once.
    static constexpr qint64 kReadBufferSize = 64 * 1024;
    // Blocks read and not yet taken by the main thread; past this the reader waits.
    static constexpr int kBlocksInFlight = 64;

    ~tSocketSrv() override;

    bool IsConnected() const { return connected_.load(std::memory_order_acquire); }
    // Writes the framed message to the client. Safe from any thread: messages go out in the
    // order of the calls.
    void Send(const QByteArray& message);

    // Bytes written and not yet taken by the client's socket.
    qint64 QueuedBytes();
    // Whether the client's requests are left untaken for now.
    bool IsReadingPaused() const { return paused_.load(std::memory_order_acquire); }

    // Told of the client's blocks (not owned; set before the client comes).
    void SetObserver(DAP::InputObserver* observer) { observer_ = observer; }
    // How long a connection may take to show its first header (tests shorten it).
    void SetHeaderWait(std::chrono::milliseconds wait);

signals:
    // The client's bytes as they arrived (the header blocks reduced to Content-Length), the
    // same shape as tConsoleCin::messageReady.
    void messageReady(const QByteArray& message);
    // The client has disconnected, or was closed; the session it carried is over.
    void clientGone();
    // A client was taken on this descriptor: for whoever watches its end from another thread.
    void clientConnected(qintptr descriptor);

protected:
    tSocketSrv();

    // An accepted connection, as its bare descriptor: checked before anything reads from it,
    // closed or waited on to show its first header. Takes the descriptor over.
    void Offer(qintptr fd);

private:
    void Adopt(int fd, const std::string& peer, std::unique_ptr<DAP::FrameGate> gate,
               const QByteArray& passOn);
    // On the reader's thread (or before it starts): a block for the main thread.
    void PassOn(const QByteArray& block);
    // On the main thread: the blocks read, handed on while the client takes its answers.
    void TakeBlock(const QByteArray& block);
    void Deliver();
    void Resume();
    void ClientEnded(const std::string& why, bool refused);

    DAP::RefusalLog refusals_;
    std::unique_ptr<tSocketCallers> callers_;
    bool taken_ = false;
    std::string peer_;
    std::unique_ptr<DAP::FrameGate> gate_; // the client's, used on the reader's thread
    std::unique_ptr<platform::StreamLink> link_;
    DAP::InputObserver* observer_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> inFlight_{0};
    std::deque<QByteArray> held_; // read and not yet handed on (main thread)
};
