// What the input's reader owes the client while the client takes nothing of what is written to
// it: the answers to the messages it turned away at its bound (input_frames.h), kept short until
// they can be written. A request must get its answer whatever the pace of the client's reading,
// but what a client that does not read makes the adapter hold must stay bounded: so what is kept
// is what the answer is made from (the request's seq and command, and why it was refused, or how
// much was waiting when it was turned away as busy), never the answer's text, and only up to
// kBytes of it. Past that, an answer is dropped, and its caller counts it.
//
// Not locked: the one writer (dap_msg.h) keeps it under its lock.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <deque>

namespace DAP {

struct OwedAnswer {
    // A request's error response (its seq and command), else an "important" output.
    bool answer = false;
    qint64 seq = 0;
    QString command;
    // Why the message was refused; empty when it was turned away as busy, with `waiting` bytes
    // of earlier messages still to take. A count of refusals not said one by one has counted > 0
    // and its problem is a sentence of its own.
    QString problem;
    qint64 waiting = 0;
    qint64 counted = 0;
};

class OwedAnswers {
public:
    // Some ten thousand busy answers.
    static constexpr qint64 kBytes = 1024 * 1024;
    // What an answer costs besides its texts.
    static constexpr qint64 kAnswerCost = 64;

    // Keeps the answer behind the others; false (and not kept) past kBytes.
    bool Keep(OwedAnswer answer);
    bool Empty() const { return answers_.empty(); }
    std::size_t Size() const { return answers_.size(); }
    // The first answer kept, which is no longer kept. Only when there is one.
    OwedAnswer Take();
    // Forgets them all (their client has gone); how many there were.
    std::size_t Clear();

private:
    static qint64 Cost(const OwedAnswer& answer);

    std::deque<OwedAnswer> answers_;
    qint64 bytes_ = 0;
};

} // namespace DAP
