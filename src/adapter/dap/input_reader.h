// The DAP input as its reader takes it, whichever channel carries it: the one framer (framer.h)
// cuts the bytes, each piece is read once (received.h), and what comes of it is given in the order
// of the bytes. Nothing here knows threads: standard input's and a socket's reader run it on
// their thread (input_frames.h), the bytes fed straight to the channel on the caller's
// (dap_msg.h).
//
// A refused body names the request it refuses by its own seq, read only where the number is
// whole. A body that is not JSON, whose own bytes do not show its command and a whole seq, and
// that the JSON reader found cut short at its end (a length counted in characters, and a client
// that writes "seq" last: "seq":7 of "seq":77), waits for the bytes behind it: its refusal is
// given once they show the number whole, or once the next header is found (the message, completed
// by the bytes up to it, is read as JSON where it parses), or at the input's end, or past
// Framer::kMaxRest bytes of them. Those bytes are the client's own and come with the message, so
// the wait costs the request nothing; a miscounted request is refused once, under its seq, and
// where no seq can be read the refusal says so and answers none (an answer with another request's
// seq would answer that request twice).
//
// What owes the client no answer (a header part dropped, a body that holds no request that can be
// answered) is said one by one kSaidDrops times in a run, and the rest are counted: the count is
// said before the next message taken or request answered, or at the input's end. So junk costs
// its sender alone: what is said for it stays bounded however much of it comes, and nothing that
// a request is owed is ever left out.
//
// A socket's client (SetRefusing) refuses the stream at a dropped header part instead: nothing
// from it on is given, and Refusal() says why.
#pragma once

#include "adapter/dap/decoder.h"
#include "adapter/dap/framer.h"
#include "adapter/dap/received.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <deque>
#include <vector>

namespace DAP {

class InputReader {
public:
    // The refusals that owe no answer said one by one in a run; the rest are counted.
    static constexpr int kSaidDrops = 4;

    // Before the first bytes: a dropped header part refuses the stream.
    void SetRefusing() { refusing_ = true; }
    // Before the first bytes: goes on from a framer that has read the stream's beginning, with
    // the pieces it gave (a socket's opening, opening.h, which stands right behind the last).
    void Adopt(const Framer& framer, const std::vector<Framer::Piece>& pieces);
    // Puts the next received bytes behind those held.
    void Append(const QByteArray& bytes);
    // The next piece read, in the order of the bytes; false when the bytes held give none yet,
    // or once the stream is refused.
    bool Next(Received& received);
    // The input has ended: a refusal that waits for the bytes behind its body, and the count of
    // those not said, are given by the next calls to Next.
    void End() { ended_ = true; }
    // Why the stream was refused (the framer's phrase); empty while it is not.
    const QString& Refusal() const { return refusal_; }

private:
    // Reads a piece that the framer gave last (or the opening did), and gives what it comes to;
    // TakeRead, once it is read.
    void Take(const Framer::Piece& piece);
    void TakeRead(const Framer::Piece& piece, Received received);
    // Gives what was read, unless it is one of a run past kSaidDrops.
    void Give(Received received);
    // Gives it, and logs its error line.
    void Queue(Received received);
    // Whether a refusal that owes no answer is said (else it is counted).
    bool Said();
    // Gives the count of refusals not said, when there is one.
    void Tell();
    // The refusal that waits for the bytes behind its body: read again with what came of them
    // (Look), or given (Settle) once they are all there is.
    void Look();
    void Settle();

    Framer framer_;
    std::deque<Framer::Piece> adopted_;
    std::deque<Received> ready_;
    bool refusing_ = false;
    QString refusal_;
    bool ended_ = false;
    // The refusal that waits, its body, how many bytes of the body's rest have been looked at,
    // and what its text has shown so far.
    bool waiting_ = false;
    Received held_;
    QByteArray body_;
    int looked_ = 0;
    SalvagedRequest shown_;
    // Refusals said since the last message taken or request answered, and those counted.
    int said_ = 0;
    qint64 untold_ = 0;
};

} // namespace DAP
