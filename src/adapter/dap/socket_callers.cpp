#include "adapter/dap/socket_callers.h"

#include "platform/peer_identity.h"
#include "platform/stream_link.h"

#include <QSocketNotifier>
#include <QTimer>
#include <utility>

namespace {

// What one read of a waiting connection takes: more than a header block may hold, so that the
// check is done after one read when the bytes came at once.
constexpr std::size_t kReadSize = 4096;

std::string Duration(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

} // namespace

struct tSocketCallers::Caller {
    int fd = -1;
    std::string peer;
    DAP::Opening opening;
    // Children of the callers' object, deleted later: either may be the one whose signal closes
    // the caller.
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
};

tSocketCallers::tSocketCallers(Take take, Refuse refuse)
    : take_(std::move(take)), refuse_(std::move(refuse)) {}

tSocketCallers::~tSocketCallers() {
    for (const auto& caller : callers_) {
        delete caller->notifier;
        delete caller->timer;
        platform::CloseUnread(caller->fd);
    }
}

bool tSocketCallers::Add(int fd, const std::string& peer) {
    if (callers_.size() >= std::size_t(kMostWaiting)) {
        // Connections accepted together are added before any is read: the oldest may be the
        // editor, its header already in the socket behind the ones that came after it.
        Caller* oldest = callers_.front().get();
        if (Read(oldest)) return false;
        if (callers_.size() >= std::size_t(kMostWaiting)) // not closed by its read
            Close(oldest, "Refused the DAP connection from " + oldest->peer + ": " +
                              std::to_string(kMostWaiting) +
                              " newer connections came while it had sent no DAP header");
    }
    auto caller = std::make_unique<Caller>();
    Caller* const raw = caller.get();
    raw->fd = fd;
    raw->peer = peer;
    raw->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw] { Read(raw); });
    raw->timer = new QTimer(this);
    raw->timer->setSingleShot(true);
    connect(raw->timer, &QTimer::timeout, this, [this, raw] {
        Close(raw, "Refused the DAP connection from " + raw->peer + ": it sent no DAP header within " +
                       Duration(wait_));
    });
    raw->timer->start(wait_);
    callers_.push_back(std::move(caller));
    // What it sent while it waited in the listener's queue is there already: in a flood, a
    // connection is read at once, before newer ones can push it out.
    Read(raw);
    return true;
}

void tSocketCallers::RefuseAll(const std::string& why) {
    while (!callers_.empty()) {
        Caller* caller = callers_.front().get();
        Close(caller, "Refused the DAP connection from " + caller->peer + ": " + why);
    }
}

bool tSocketCallers::Read(Caller* caller) {
    char buffer[kReadSize];
    std::string error;
    const long n = platform::ReadNow(caller->fd, buffer, sizeof buffer, &error);
    if (n == -1) return false;
    const std::string whose = "the DAP connection from " + caller->peer;
    if (n == 0) {
        Close(caller, "Closed " + whose + ": it ended before it sent a DAP header");
        return false;
    }
    if (n < 0) {
        Close(caller, "Closed " + whose + ": reading it failed: " + error);
        return false;
    }
    const DAP::Opening::Verdict verdict = caller->opening.Feed(buffer, std::size_t(n));
    if (verdict == DAP::Opening::Verdict::Refused) {
        Close(caller, "Refused " + whose + " before serving it: it does not speak DAP (" +
                          caller->opening.Why().toStdString() + ")");
        return false;
    }
    if (verdict == DAP::Opening::Verdict::Waiting) return false;
    Heard heard{caller->fd, caller->peer, caller->opening.TheFramer(), caller->opening.Frames()};
    caller->fd = -1; // handed over, not closed
    Close(caller, std::string());
    take_(std::move(heard));
    return true;
}

void tSocketCallers::Close(Caller* caller, const std::string& why) {
    caller->notifier->setEnabled(false);
    caller->notifier->deleteLater();
    caller->timer->stop();
    caller->timer->deleteLater();
    platform::CloseUnread(caller->fd);
    if (!why.empty()) refuse_(why);
    for (auto it = callers_.begin(); it != callers_.end(); ++it) {
        if (it->get() == caller) {
            callers_.erase(it);
            break;
        }
    }
}
