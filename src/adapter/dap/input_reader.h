// The DAP input as its reader takes it, whichever channel carries it: the one framer (framer.h)
// cuts the bytes, each piece is read once (received.h), and what comes of it is given in the order
// of the bytes. Nothing here knows threads: standard input's and a socket's reader run it on
// their thread (input_frames.h), the bytes fed straight to the channel on the caller's
// (dap_msg.h).
//
// A refused body names the request it refuses by the seq of its own whole message, and by
// nothing else (received.h). A body that is not JSON begins a message whose end ObjectEnd finds:
// inside the body (a length counted long, by less than a header line), or in the bytes behind
// it, which the framer passes over up to the next header line (a length counted in characters:
// "seq":7 of "seq":77). Its refusal waits for those bytes, each looked at once as it comes, and
// is given as soon as they close the object, read as JSON; or, once the next header is found,
// the input ends, or Framer::kMaxRest bytes have come without closing it, in words that say no
// seq could be read. Those bytes are the client's own and come with the message, so the wait
// costs the request nothing: a miscounted request is refused once, under its own seq, whenever
// its whole message can be read.
//
// A refusal that is answered (its message is a request whose seq can be read) is given at once,
// every one, as a message taken is; each ends a run. What owes the client no answer is said one
// by one at most kSaidDrops times in a run, and the rest are counted: of a header part dropped
// and a body that shows no request, the first kSaidDrops; of refusals that name a request that
// cannot be answered (its seq unread), the first kSaidDrops too, each on its own, after the count
// of what came before it. The count is said before the next message taken, answer or refusal
// said, or at the input's end, and names the requests it holds ("... each seeming to be the
// request "evaluate""). So junk costs its sender alone: what is said for it stays bounded however
// much of it comes, whatever it shows, and nothing that a request is owed is ever left out.
//
// A socket's client (SetRefusing) refuses the stream at a dropped header part instead: nothing
// from it on is given, and Refusal() says why.
#pragma once

#include "adapter/dap/framer.h"
#include "adapter/dap/object_end.h"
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
    // The names of requests that a count of refusals gives, at most.
    static constexpr int kNamesTold = 3;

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
    // Counts a refusal that names a request, by that name.
    void Count(const QString& name);
    // Gives the count of refusals not said, when there is one.
    void Tell();
    // The names that the count holds, as its words give them.
    QString NamesTold() const;
    // The refusal that waits for the bytes behind its body: reads those that came, and gives it
    // once they close its message, or once no more of them can come (taken: the framer gave a
    // piece, which only a header found gives).
    void Follow(bool taken);
    void Settle(Unended why);

    Framer framer_;
    std::deque<Framer::Piece> adopted_;
    std::deque<Received> ready_;
    bool refusing_ = false;
    QString refusal_;
    bool ended_ = false;
    // The refusal that waits, its body, where the message it begins ends, and how many bytes of
    // the body's rest have been looked at.
    bool waiting_ = false;
    Received held_;
    QByteArray body_;
    ObjectEnd end_;
    int looked_ = 0;
    // Since the last message taken or refusal answered: the refusals said that owe no answer
    // and those that name a request, and those counted; how many of these name a request, the
    // first kNamesTold names among them, and whether there are others.
    int said_ = 0;
    int named_ = 0;
    qint64 untold_ = 0;
    qint64 untoldNamed_ = 0;
    std::vector<QString> untoldNames_;
    bool otherNames_ = false;
};

} // namespace DAP
