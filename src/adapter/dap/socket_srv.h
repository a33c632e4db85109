// The DAP channel over a socket instead of standard input and output: one client, the first
// connection of the user who runs the adapter that speaks DAP from its first byte. What kind of
// socket it is (TCP on the loopback addresses, a Unix-domain socket) is the subclass's business:
// it hands each accepted descriptor to Offer, whichever listener accepted it; this class decides
// who gets in and carries the bytes both ways. Nothing here writes to standard output.
//
// Who gets in: the listener's own thread takes every connection, checks its owner before a byte
// of it is read and closes another user's unread (listener_thread.h). One of the user's own then
// becomes the client once the one framer has taken its first header part (socket_callers.h, on
// the main thread); until then it takes nothing, and several may wait at once. Once a client is
// in, every later connection is closed unread; the listener stays open all the same, so that
// nobody else can take its address. Every refusal goes to the log, a few lines a minute at most
// (refusal_log.h).
//
// The client's socket is served by a thread of its own (platform/stream_link.h), which reads
// even while the main thread is stuck in a wait on the server, and frames and reads what comes
// as standard input's reader does, with the framer that read its first header (input_frames.h),
// so that an ending request is seen there (by the observer). A header part that the framer drops
// closes the connection, which ends the session as the client's leaving does: nothing from that
// part on is read, and the answers already given to what came before it go out first, within
// kLastAnswers. What waits for the main thread is bounded in bytes, as on standard input.
//
// A client that does not read: while more than OutputPause::kPauseAbove bytes wait to go to it,
// its requests are not taken (output_pause.h), but they are still read, so that its ending
// requests and its leaving are seen.
#pragma once

#include "adapter/dap/input_frames.h"
#include "adapter/dap/input_observer.h"
#include "adapter/dap/output_pause.h"
#include "adapter/dap/refusal_log.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QSocketNotifier;
class tListenerThread;
class tSocketCallers;

namespace platform {
class StreamLink;
}

class tSocketSrv : public QObject {
    Q_OBJECT

public:
    // The user's connections the main thread starts to hear at each turn of its event loop: the
    // connections already waiting, their timers and the session are served between.
    static constexpr std::size_t kTakeAtOnce = 16;
    // How long the answers to a refused client's earlier requests are given to go out.
    static constexpr std::chrono::milliseconds kLastAnswers{1000};

    ~tSocketSrv() override;

    bool IsConnected() const { return connected_.load(std::memory_order_acquire); }
    // Writes the framed message to the client. Safe from any thread: messages go out in the
    // order of the calls.
    void Send(const QByteArray& message);

    // Bytes written and not yet taken by the client's socket.
    qint64 QueuedBytes();
    // Told on the client's thread, after bytes went out to it, how many still wait (the one
    // writer then writes what it owes the client). Set or unset from any thread; unset before
    // whoever it calls goes.
    void SetOutputTaken(std::function<void(qint64 queued)> taken);
    // Whether the client's requests are left untaken for now.
    bool IsTakingPaused() const { return pause_.Paused(); }

    // Told of the client's frames (not owned; set before the client comes).
    void SetObserver(DAP::InputObserver* observer) { frames_.SetObserver(observer); }
    // What the client sent, framed and read, for the main thread (its received signal); wire it
    // before the client comes.
    DAP::InputFrames* Frames() { return &frames_; }
    // How long a connection may take to show its first header (tests shorten it).
    void SetHeaderWait(std::chrono::milliseconds wait);

signals:
    // The client has disconnected, or was closed; the session it carried is over.
    void clientGone();
    // A client was taken on this descriptor: for whoever watches its end from another thread.
    void clientConnected(qintptr descriptor);

protected:
    tSocketSrv();

    // Takes the connections of the listening descriptors (non-blocking; not owned: they stay
    // open until StopListening) on the listener's thread. False, with why, when that thread
    // cannot be started.
    bool Listen(const std::vector<int>& listening, std::string* why);
    // Ends the listener's thread: before the listening descriptors are closed.
    void StopListening();

private:
    // On the main thread: the user's connections that the listener's thread has taken.
    void TakeWaiting();
    // A connection of the user, closed or waited on to show its first header. Takes the
    // descriptor over.
    void Offer(int fd, const std::string& peer);
    void Adopt(int fd, const std::string& peer, const DAP::Framer& framer,
               const std::vector<DAP::Framer::Piece>& frames);
    void ClientEnded(const std::string& why, bool refused);

    DAP::RefusalLog refusals_;
    std::unique_ptr<tListenerThread> listener_;
    std::unique_ptr<QSocketNotifier> waiting_;
    std::unique_ptr<tSocketCallers> callers_;
    bool taken_ = false;
    std::string peer_;
    std::unique_ptr<platform::StreamLink> link_;
    DAP::InputFrames frames_;
    DAP::OutputPause pause_;
    std::atomic<bool> connected_{false};
    std::mutex outputTakenLock_; // held while outputTaken_ is called or changed
    std::function<void(qint64)> outputTaken_;
};
