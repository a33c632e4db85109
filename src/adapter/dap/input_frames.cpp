#include "adapter/dap/input_frames.h"

#include "adapter/dap/ending_requests.h"
#include "adapter/dap/input_observer.h"
#include "platform/log.h"

#include <utility>

namespace DAP {

InputFrames::InputFrames() = default;

InputFrames::~InputFrames() = default;

bool InputFrames::Adopt(const Framer& framer, const std::vector<Framer::Piece>& frames) {
    // The opening stops at its first frame, so the framer stands right behind the last of these.
    reader_.Adopt(framer, frames);
    return TakeRead();
}

bool InputFrames::Feed(const QByteArray& bytes) {
    if (!reader_.Refusal().isEmpty()) return false;
    reader_.Append(bytes);
    return TakeRead();
}

bool InputFrames::TakeRead() {
    Received piece;
    while (reader_.Next(piece))
        Hand(std::move(piece));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_.empty()) AskTurn();
    return reader_.Refusal().isEmpty();
}

// One turn asked for a read at most (more while the reader waits for room), and none while one
// is asked already: each wakes the main thread.
void InputFrames::AskTurn() {
    if (turnAsked_) return;
    turnAsked_ = true;
    QMetaObject::invokeMethod(this, &InputFrames::Deliver, Qt::QueuedConnection);
}

void InputFrames::Ended() {
    // What waited for more of the input is given first.
    reader_.End();
    TakeRead();
    if (observer_ != nullptr) observer_->InputEnded();
}

void InputFrames::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
}

void InputFrames::Hand(Received piece) {
    const bool ending = IsEndingRequest(piece);
    const qint64 cost = piece.size + kPieceCost;
    qint64 waiting = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // One large piece can take what is held past the bound: ending requests have their room
        // apart, whatever the others hold.
        const auto fits = [&] {
            return heldBytes_ < kHeldBytes || (ending && endingBytes_ + cost <= kEndingRoom);
        };
        // Room is waited for while the main thread takes; one that took nothing for the whole
        // wait is stuck.
        while (!fits() && !stalled_ && !stopping_) {
            // What is held may be this read's own: the main thread is asked to take it.
            AskTurn();
            const std::uint64_t before = taken_;
            const bool room =
                room_.wait_for(lock, kStallWait, [&] { return fits() || stalled_ || stopping_; });
            if (!room && taken_ == before) stalled_ = true;
        }
        if (stopping_) return;
        waiting = heldBytes_;
        if (fits()) {
            // Heard before the main thread can take it, so that the watch's counts never run
            // behind what was taken.
            if (observer_ != nullptr) observer_->FrameRead(ending);
            heldBytes_ += cost;
            if (ending) {
                endingBytes_ += cost;
                endingsHeld_.fetch_add(1, std::memory_order_release);
            }
            held_.push_back({std::move(piece), cost, ending});
            waiting = -1;
        }
    }
    if (waiting < 0) {
        if (turnedAway_ > 0) {
            LOG_F(INFO,
                  "The main thread takes the client's messages again; of the %ld that came while "
                  "it did not, %ld were answered (at once, or once the client took what was "
                  "written to it) and %ld were dropped with their answers (past the bound of "
                  "what is owed to a client that takes nothing)",
                  turnedAway_, turnedAway_ - dropped_, dropped_);
            turnedAway_ = 0;
            dropped_ = 0;
        }
        return;
    }
    if (turnedAway_++ == 0)
        LOG_F(WARNING,
              "The main thread has not taken %lld bytes of the client's messages: the next ones "
              "are answered at once, as busy, until it does",
              waiting);
    if (!turnAway_) {
        LOG_F(ERROR, "A message from the client past the bound has nobody to answer it");
        ++dropped_;
    } else if (!turnAway_(piece, waiting)) {
        ++dropped_;
    }
}

void InputFrames::Deliver() {
    // What is held now, and no more: pieces read meanwhile ask for a turn of their own (also while
    // a receiver of this one processes events), so that a client that never stops writing cannot
    // keep the main thread from its other events.
    std::size_t batch = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turnAsked_ = false;
        batch = held_.size();
    }
    for (; batch > 0; --batch) {
        if (mayTake_ && endingsHeld_.load(std::memory_order_acquire) == 0 && !mayTake_()) return;
        Held next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_.empty()) return;
            next = std::move(held_.front());
            held_.pop_front();
            heldBytes_ -= next.cost;
            if (next.ending) {
                endingBytes_ -= next.cost;
                endingsHeld_.fetch_sub(1, std::memory_order_release);
            }
            ++taken_;
            stalled_ = false;
        }
        room_.notify_one();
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
        endingBytes_ = 0;
        endingsHeld_.store(0, std::memory_order_release);
    }
    room_.notify_all();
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
