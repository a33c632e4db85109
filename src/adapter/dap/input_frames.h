// The DAP input between the thread that reads it and the main thread that takes it.
//
// On the reader's thread the bytes are framed as they arrive, by the one framer (framer.h), and
// each piece is read there, once (input_reader.h, received.h): the observer hears at once of
// every frame held and whether it is an ending request, while the main thread may be stuck in a
// wait that takes no input. The main thread then takes the pieces as they were read, in order:
// the received signal hands each on. Nothing is framed or parsed a second time.
//
// What waits for the main thread is bounded in bytes (kHeldBytes: each piece counts its bytes and
// kPieceCost more, so that a flood of tiny pieces is bounded too), never in reads. At the bound
// the reader waits for room, as long as the main thread keeps taking what is held: it is working
// through it, and reaches what comes behind (an ending request too; a full pipe or socket holds
// the editor's writes meanwhile, as a busy adapter always did). Once the main thread has taken
// nothing for kStallWait it is stuck in a wait that takes no input (or paused for a client that
// does not read), and the bound no longer stops the reading, so that an ending request and the
// end of the input are seen: what comes past the bound is answered at once, from the reader's
// thread, through the one writer (SetTurnAway), which never waits on the client for it (while the
// client takes nothing, the answer is owed, and written once it does: dap_msg.h): a request with
// an error response saying that the adapter is busy, what is refused anyway with its refusal,
// anything else in an "important" output (DAP responses carry their request_seq, so one given
// ahead of earlier ones is still matched), until the main thread takes again. An ending
// request is still held past the bound, within a room of its own (kEndingRoom of ending requests,
// whatever the others hold), so that it reaches the main thread and the end watch sees it (past
// that room it is answered as busy too: one of those held ends the session). So what is held is
// kHeldBytes + kEndingRoom and one frame of the largest length at most, besides the framer's own
// buffer.
//
// A header part that the framer drops is answered in words on standard input, and the framer
// reads on from the next header; a socket's client refuses the stream at it instead (SetRefusing:
// a connection must speak DAP to its end, see docs/listeners.md). Both read the same frames up to
// that point, with the same framer.
//
// The main thread's side may pause (SetMayTake: a client that takes none of its answers), but
// never while an ending request is held: that pause would keep the session from its end.
#pragma once

#include "adapter/dap/framer.h"
#include "adapter/dap/input_reader.h"
#include "adapter/dap/received.h"

#include <QObject>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace DAP {

struct InputObserver;

class InputFrames : public QObject {
    Q_OBJECT

public:
    // Some thousand requests, far more than an editor has in flight: what the main thread must
    // work through once its wait ends, before an ending request behind them, and what it would
    // still ask of a server that was stuck, answers nobody looks at any more.
    static constexpr qint64 kHeldBytes = 256 * 1024;
    static constexpr qint64 kEndingRoom = 64 * 1024;
    static constexpr qint64 kPieceCost = 64;
    // How long a main thread that takes nothing is waited for at the bound.
    static constexpr std::chrono::milliseconds kStallWait{250};

    // Answers a piece turned away at the bound; waiting is what the main thread has not taken.
    // Called on the reader's thread. Whether it is answered, at once or later (false: it was
    // dropped, past the bound of what is owed to a client that takes nothing).
    using TurnAway = std::function<bool(const Received& piece, qint64 waiting)>;

    InputFrames();
    ~InputFrames() override;

    // Both before the reading begins.
    void SetObserver(InputObserver* observer) { observer_ = observer; }
    void SetTurnAway(TurnAway turnAway) { turnAway_ = std::move(turnAway); }
    // On the main thread: whether pieces may be handed on now; once it holds again, call
    // Deliver. None: always. Pieces up to an ending request are handed on whatever it says.
    void SetMayTake(std::function<bool()> mayTake) { mayTake_ = std::move(mayTake); }
    // A header part that the framer drops refuses the stream (a socket's client).
    void SetRefusing() { reader_.SetRefusing(); }

    // Before the reading begins: goes on from a framer that has read the stream's beginning, with
    // the frames it gave, in order (a socket's connection, read until it showed its first header:
    // opening.h), and takes what the framer still holds. False, as Feed, when that refuses it.
    bool Adopt(const Framer& framer, const std::vector<Framer::Piece>& frames);
    // On the reader's thread (one thread at a time, in the order of the bytes): the bytes read.
    // False once the stream is refused, now or earlier: nothing from the header part that
    // refused it on is handed on, and Refusal() says why.
    bool Feed(const QByteArray& bytes);
    // Why the stream was refused (the framer's phrase); empty while it is not. The reader's.
    const QString& Refusal() const { return reader_.Refusal(); }
    // On the reader's thread: the input has ended (not said when reading was merely stopped).
    // What waited for more of it is handed on first.
    void Ended();
    // From any thread, before the reader is stopped: a reader waiting for room goes on at once,
    // and takes nothing more.
    void Stop();

    // On the main thread: hands on what is held now, in order, while it may. Pieces read
    // afterwards ask for a turn of their own.
    void Deliver();
    // On the main thread: forgets what is held (its reader has gone with its client).
    void Clear();
    // Bytes held for the main thread, as the bound counts them.
    qint64 HeldBytes();

signals:
    // On the main thread: the next piece, which lives until the receivers return. A receiver may
    // process events, and further pieces are then handed on before it returns.
    void received(const DAP::Received& piece);

private:
    struct Held {
        Received piece;
        qint64 cost = 0;
        bool ending = false;
    };

    // Hands on every piece read now, unless the stream is refused; whether it is not.
    bool TakeRead();
    void Hand(Received piece);
    // Asks the main thread for a turn of Deliver, unless one is asked already (under the lock).
    void AskTurn();

    InputReader reader_; // the reader's
    InputObserver* observer_ = nullptr;
    TurnAway turnAway_;
    std::function<bool()> mayTake_;
    // The reader's counts of pieces turned away since the last one held, for the log: all of
    // them, and those whose answers were dropped.
    long turnedAway_ = 0;
    long dropped_ = 0;
    std::mutex mutex_; // guards what follows
    std::condition_variable room_;
    std::deque<Held> held_;
    qint64 heldBytes_ = 0;
    qint64 endingBytes_ = 0; // of it, the ending requests'
    // Ending requests held, also read without the lock: an ending request that comes while the
    // main thread looks asks for a turn of its own.
    std::atomic<int> endingsHeld_{0};
    std::uint64_t taken_ = 0; // pieces the main thread has taken
    bool stalled_ = false;    // it took nothing for kStallWait while the bound held the reader
    bool stopping_ = false;
    bool turnAsked_ = false; // a Deliver is posted and has not begun
};

} // namespace DAP
