#include "adapter/dap/input_reader.h"

#include "platform/log.h"

#include <algorithm>
#include <utility>

namespace DAP {

namespace {

// How far back from the bytes that came last a member of the request may begin for Look to see
// it ("command", blanks, a colon, a command's name; "seq" and a 64-bit number): one that spans
// more of the body's end and its rest is read only where the whole message parses as JSON.
constexpr int kLookBack = 256;

} // namespace

void InputReader::Adopt(const Framer& framer, const std::vector<Framer::Piece>& pieces) {
    framer_ = framer;
    adopted_.assign(pieces.begin(), pieces.end());
}

void InputReader::Append(const QByteArray& bytes) {
    framer_.Append(bytes);
}

bool InputReader::Next(Received& received) {
    for (;;) {
        if (!ready_.empty()) {
            received = std::move(ready_.front());
            ready_.pop_front();
            return true;
        }
        if (!refusal_.isEmpty()) return false;
        Framer::Piece piece;
        bool taken = false;
        if (!adopted_.empty()) {
            piece = std::move(adopted_.front());
            adopted_.pop_front();
            taken = true;
        } else {
            taken = framer_.Next(piece);
        }
        // A piece comes only from a header found, which ends the rest of the body that waits.
        if (waiting_ && (taken || ended_ || framer_.TheRest().state != Framer::Rest::kOpen))
            Settle();
        else if (waiting_)
            Look();
        if (taken && piece.frame && ready_.empty()) {
            received = Read(piece);
            // The common case, given at once: a message, with nothing to say before it.
            if (received.message && untold_ == 0) {
                said_ = 0;
                return true;
            }
            TakeRead(piece, std::move(received));
        } else if (taken) {
            Take(piece);
        } else if (ready_.empty()) {
            if (!ended_ || waiting_ || untold_ == 0) return false;
            Tell();
        }
    }
}

void InputReader::Take(const Framer::Piece& piece) {
    if (!piece.frame) {
        if (refusing_) {
            refusal_ = piece.problem;
            return;
        }
        // Counted before it is read: the log holds no more of a run than is said.
        if (Said()) Queue(Read(piece));
        return;
    }
    TakeRead(piece, Read(piece));
}

void InputReader::TakeRead(const Framer::Piece& piece, Received received) {
    if (!received.unframed) {
        Give(std::move(received));
        return;
    }
    framer_.Reread();
    const SalvagedRequest shown = salvageRequest(piece.bytes);
    // Answered at once where the body itself shows the request whole, or where no bytes behind
    // it can make a message of it.
    if ((shown.command && shown.seq) || !received.cutShort) {
        ReadRefusal(received, piece.bytes, false, piece.bytes.size(), &shown);
        Give(std::move(received));
        return;
    }
    waiting_ = true;
    held_ = std::move(received);
    body_ = piece.bytes;
    looked_ = 0;
    shown_ = shown;
}

void InputReader::Give(Received received) {
    if (received.message || received.answer) {
        // The client hears of what came before this, then of this.
        Tell();
        said_ = 0;
        Queue(std::move(received));
        return;
    }
    if (Said()) Queue(std::move(received));
}

void InputReader::Queue(Received received) {
    if (!received.logged.isEmpty()) LOG_F(ERROR, "%s\n", received.logged.constData());
    ready_.push_back(std::move(received));
}

bool InputReader::Said() {
    if (said_ == kSaidDrops) {
        ++untold_;
        return false;
    }
    ++said_;
    return true;
}

void InputReader::Tell() {
    if (untold_ == 0) return;
    Received count;
    count.counted = untold_;
    count.problem = QStringLiteral("%1 more messages from the client were dropped after the "
                                   "last one said: only the first %2 of a run are said one by one")
                        .arg(untold_)
                        .arg(kSaidDrops);
    count.logged = count.problem.toUtf8();
    untold_ = 0;
    Queue(std::move(count));
}

void InputReader::Look() {
    const QByteArray& rest = framer_.TheRest().bytes;
    if (rest.size() == looked_) return;
    // What came last, behind what was looked at before and as much of that as a member may run
    // back: a member the bytes make whole now ends in what came last.
    const int before = body_.size() + looked_;
    const int back = std::min(before, kLookBack);
    QByteArray window;
    if (back > looked_)
        window = body_.right(back - looked_) + rest.left(looked_);
    else
        window = rest.mid(looked_ - back, back);
    window += rest.mid(looked_);
    looked_ = rest.size();
    const SalvagedRequest seen = salvageRequest(window);
    if ((seen.command && !shown_.command) || (seen.seq && !shown_.seq)) {
        // The first of each in the whole text, which the window may not begin with.
        shown_ = salvageRequest(body_ + rest);
    }
    if (!shown_.command || !shown_.seq) return;
    held_.answer = true;
    held_.seq = shown_.number;
    held_.command = shown_.name;
    waiting_ = false;
    body_.clear();
    Give(std::move(held_));
}

void InputReader::Settle() {
    const Framer::Rest& rest = framer_.TheRest();
    // The next header found, or the input's end: the message ends there, and is read as JSON
    // where it parses. Past kMaxRest the rest is not whole.
    const bool whole =
        rest.state == Framer::Rest::kHeader || (rest.state == Framer::Rest::kOpen && ended_);
    if (rest.inside > 0) {
        // The header begins inside the body: the body's text is all there is, and less.
        const QByteArray text = body_.left(body_.size() - rest.inside);
        ReadRefusal(held_, text, whole, body_.size());
    } else {
        // What the text shows where it is no JSON: the body and its rest as Look has read them,
        // the last of the rest too.
        Look();
        if (!waiting_) return;
        // Only whole text is read again, as JSON.
        ReadRefusal(held_, whole ? body_ + rest.bytes : QByteArray(), whole, body_.size(), &shown_);
    }
    waiting_ = false;
    body_.clear();
    Give(std::move(held_));
}

} // namespace DAP
