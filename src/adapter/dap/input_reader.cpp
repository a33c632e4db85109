#include "adapter/dap/input_reader.h"

#include "adapter/dap/quoted_name.h"
#include "platform/log.h"

#include <QStringList>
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
                said_ = named_ = 0;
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
    if (received.message || received.answer) {
        // The client hears of what came before this, then of this; a run ends here.
        Tell();
        said_ = named_ = 0;
        Queue(std::move(received));
        return;
    }
    if (received.names) {
        // Said on its own, after the count of what came before it; past the first few of a run
        // it is counted, by the name it shows.
        if (named_ < kSaidDrops) {
            ++named_;
            Tell();
            Queue(std::move(received));
            return;
        }
        ++untold_;
        Count(received.named);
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

void InputReader::Count(const QString& name) {
    ++untoldNamed_;
    // Kept as the words show it, no longer: a client's names are as long as it likes.
    const QString shown = name.left(kMostShown + 1);
    for (std::size_t i = 0; i < untoldNames_.size(); ++i) {
        if (untoldNames_[i] == shown) return;
    }
    if (untoldNames_.size() < kNamesTold)
        untoldNames_.push_back(shown);
    else
        otherNames_ = true;
}

void InputReader::Tell() {
    if (untold_ == 0) return;
    Received count;
    count.counted = untold_;
    count.problem = QStringLiteral("%1 more messages from the client were dropped after the "
                                   "last one said")
                        .arg(untold_);
    if (untoldNamed_ > 0) {
        count.problem += untoldNamed_ == untold_
                             ? QStringLiteral(", each seeming to be ")
                             : QStringLiteral(", %1 of them seeming to be ").arg(untoldNamed_);
        count.problem += NamesTold();
    }
    count.problem +=
        QStringLiteral(": only the first %1 of a run are said one by one").arg(kSaidDrops);
    if (untoldNamed_ > 0)
        count.problem +=
            QStringLiteral(", and the first %1 that seem to be requests").arg(kSaidDrops);
    count.logged = count.problem.toUtf8();
    untold_ = untoldNamed_ = 0;
    untoldNames_.clear();
    otherNames_ = false;
    Queue(std::move(count));
}

QString InputReader::NamesTold() const {
    QStringList names;
    for (const QString& name : untoldNames_)
        names.append(name.isEmpty() ? QStringLiteral("a request without a command")
                                    : QuotedName(name));
    if (otherNames_) names.append(QStringLiteral("another"));
    if (names.size() == 1 && !untoldNames_.front().isEmpty())
        return QStringLiteral("the request ") + names.front();
    if (names.size() == 1) return names.front();
    const QString last = names.takeLast();
    return QStringLiteral("one of the requests %1 or %2")
        .arg(names.join(QStringLiteral(", ")), last);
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
