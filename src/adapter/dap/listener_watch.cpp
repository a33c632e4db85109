/*
 * Takes a listening socket's connections on the event loop's thread. The notifier calls TakeSome,
 * which accepts at most kBatch connections and passes each descriptor to take_. On an accept
 * error, Rest turns the notifier off and starts a single-shot timer whose timeout turns it back on
 * after kRest. The warning is logged once per spell, and at most once a minute.
 */
#include "adapter/dap/listener_watch.h"

#include "platform/accept_next.h"
#include "platform/log.h"
#include "platform/system_error.h"

#include <QSocketNotifier>
#include <QTimer>
#include <utility>

tListenerWatch::tListenerWatch(int listening, Take take, QObject* parent)
    : QObject(parent),
      listening_(listening),
      take_(std::move(take)),
      notifier_(new QSocketNotifier(listening, QSocketNotifier::Read, this)),
      rest_(new QTimer(this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &tListenerWatch::TakeSome);
    rest_->setSingleShot(true);
    connect(rest_, &QTimer::timeout, this, [this] { notifier_->setEnabled(true); });
}

tListenerWatch::~tListenerWatch() {
    // Before the descriptor it watches can be closed.
    delete notifier_;
}

void tListenerWatch::TakeSome() {
    for (int taken = 0; taken < kBatch; ++taken) {
        const platform::Accepted next = platform::AcceptNext(listening_);
        if (next.error != 0) {
            Rest(next.error);
            return;
        }
        // Taken (before anything can fail), or lost before it was taken: either counts.
        if (next.fd >= 0) {
            toldRest_ = false;
            // From here the descriptor belongs to take_; nothing in this class closes it.
            take_(next.fd);
        }
        // The loop ends early once accept reports no more; after kBatch it returns to the event
        // loop with the rest still waiting.
        if (!next.more) return;
    }
}

void tListenerWatch::Rest(int cause) {
    // Turned off first, so the still-readable listener does not call TakeSome during the rest.
    notifier_->setEnabled(false);
    rest_->start(kRest);
    const auto now = std::chrono::steady_clock::now();
    // Once for each spell, and a spell a minute at most.
    if (toldRest_ || (lastTold_ != std::chrono::steady_clock::time_point{} &&
                      now - lastTold_ < kQuietPeriod))
        return;
    toldRest_ = true;
    lastTold_ = now;
    LOG_F(WARNING,
          "The connections to the DAP listener wait: none can be taken now (%s); tried again "
          "every %lld ms",
          platform::SystemErrorMessage(cause).c_str(), static_cast<long long>(kRest.count()));
}
