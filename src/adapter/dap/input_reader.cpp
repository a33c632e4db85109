#include "adapter/dap/input_reader.h"

#include "platform/log.h"

#include <utility>

namespace DAP {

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
        if (waiting_) Follow(taken);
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
    ObjectEnd end;
    const int took = end.Feed(piece.bytes.constData(), piece.bytes.size());
    if (end.Where() == ObjectEnd::kOpen || end.Where() == ObjectEnd::kBefore) {
        // Its message goes on past its body (or begins behind its blanks): the bytes behind it
        // may complete it.
        waiting_ = true;
        held_ = std::move(received);
        body_ = piece.bytes;
        end_ = end;
        looked_ = 0;
        return;
    }
    if (end.Where() == ObjectEnd::kClosed)
        ReadWhole(received, piece.bytes.left(took), end, piece.bytes.size());
    else
        ReadUnended(received, end, Unended::kHeader);
    Give(std::move(received));
}

void InputReader::Give(Received received) {
    if (received.message || received.answer || received.names) {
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

void InputReader::Follow(bool taken) {
    const Framer::Rest& rest = framer_.TheRest();
    if (looked_ < rest.bytes.size()) {
        looked_ += end_.Feed(rest.bytes.constData() + looked_, rest.bytes.size() - looked_);
        if (end_.Where() == ObjectEnd::kClosed) {
            ReadWhole(held_, body_ + rest.bytes.left(looked_), end_, body_.size());
            waiting_ = false;
            body_.clear();
            Give(std::move(held_));
            return;
        }
        // The bytes behind blanks begin no object: nothing more can make a message of them.
        if (end_.Where() == ObjectEnd::kNone) {
            Settle(Unended::kHeader);
            return;
        }
    }
    if (rest.state == Framer::Rest::kTooLong)
        Settle(Unended::kTooLong);
    else if (rest.state == Framer::Rest::kHeader || taken)
        Settle(Unended::kHeader);
    else if (ended_)
        Settle(Unended::kInput);
}

void InputReader::Settle(Unended why) {
    ReadUnended(held_, end_, why);
    waiting_ = false;
    body_.clear();
    Give(std::move(held_));
}

} // namespace DAP
