#include "adapter/dap/input_frames.h"

#include "adapter/dap/ending_requests.h"
#include "adapter/dap/input_observer.h"
#include "platform/log.h"

#include <utility>

namespace DAP {

InputFrames::InputFrames() = default;

InputFrames::~InputFrames() = default;

void InputFrames::Feed(const QByteArray& bytes) {
    framer_.Append(bytes);
    Framer::Piece piece;
    while (framer_.Next(piece))
        Hand(Read(piece));
}

void InputFrames::Ended() {
    if (observer_ != nullptr) observer_->InputEnded();
}

void InputFrames::Hand(Received piece) {
    const bool ending = IsEndingRequest(piece);
    const qint64 cost = piece.size + kPieceCost;
    qint64 waiting = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting = heldBytes_;
        if (waiting < kHeldBytes || (ending && waiting < kHeldBytes + kEndingRoom)) {
            // Heard before the main thread can take it, so that the watch's counts never run
            // behind what was taken.
            if (observer_ != nullptr) observer_->FrameRead(ending);
            heldBytes_ += cost;
            held_.push_back({std::move(piece), cost});
            waiting = -1;
        }
    }
    if (waiting < 0) {
        if (turnedAway_ > 0) {
            LOG_F(INFO,
                  "The main thread takes the client's messages again; %ld of them were answered "
                  "at once while it did not",
                  turnedAway_);
            turnedAway_ = 0;
        }
        QMetaObject::invokeMethod(this, &InputFrames::Deliver, Qt::QueuedConnection);
        return;
    }
    if (turnedAway_++ == 0)
        LOG_F(WARNING,
              "The main thread has not taken %lld bytes of the client's messages: the next ones "
              "are answered at once, as busy, until it does",
              waiting);
    if (turnAway_)
        turnAway_(piece, waiting);
    else
        LOG_F(ERROR, "A message from the client past the bound has nobody to answer it");
}

void InputFrames::Deliver() {
    // What is held now, and no more: pieces read meanwhile come with turns of their own, so that
    // a client that never stops writing cannot keep the main thread from its other events.
    std::size_t batch = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch = held_.size();
    }
    for (; batch > 0; --batch) {
        if (mayTake_ && !mayTake_()) return;
        Held next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_.empty()) return;
            next = std::move(held_.front());
            held_.pop_front();
            heldBytes_ -= next.cost;
        }
        if (observer_ != nullptr) observer_->FrameTaken();
        emit received(next.piece);
    }
}

void InputFrames::Clear() {
    std::deque<Held> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone.swap(held_);
        heldBytes_ = 0;
    }
    // Nothing of them waits any more.
    if (observer_ != nullptr) {
        for (std::size_t i = 0; i < gone.size(); ++i)
            observer_->FrameTaken();
    }
}

qint64 InputFrames::HeldBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldBytes_;
}

} // namespace DAP
