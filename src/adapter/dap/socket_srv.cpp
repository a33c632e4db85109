#include "adapter/dap/socket_srv.h"

#include "adapter/dap/frame_gate.h"
#include "adapter/dap/socket_callers.h"
#include "platform/log.h"
#include "platform/peer_identity.h"
#include "platform/stream_link.h"

#include <utility>

static_assert(platform::StreamLink::kBlockSize == std::size_t(tSocketSrv::kReadBufferSize),
              "a block read is a block handed on");

tSocketSrv::tSocketSrv()
    : callers_(std::make_unique<tSocketCallers>(
          [this](tSocketCallers::Heard heard) {
              Adopt(heard.fd, heard.peer, std::move(heard.gate), heard.passOn);
          },
          [this](const std::string& why) { refusals_.Refused(why); })) {}

tSocketSrv::~tSocketSrv() {
    // The reader's hooks use this object: the thread ends first.
    link_.reset();
    callers_.reset();
}

void tSocketSrv::SetHeaderWait(std::chrono::milliseconds wait) {
    callers_->SetHeaderWait(wait);
}

void tSocketSrv::Offer(qintptr fd) {
    const int descriptor = int(fd);
    std::string cause;
    if (!taken_ && !platform::PeerIsOwnUser(descriptor, &cause)) {
        refusals_.Refused("Refused a DAP connection: " + cause);
    } else if (taken_ || !callers_->Add(descriptor, platform::PeerName(descriptor))) {
        // Add may have taken a waiting connection as the client while making room for this one.
        refusals_.Refused("Refused the DAP connection from " + platform::PeerName(descriptor) +
                          ": the adapter has its client already");
    } else {
        return;
    }
    platform::CloseUnread(descriptor);
}

void tSocketSrv::Adopt(int fd, const std::string& peer, std::unique_ptr<DAP::FrameGate> gate,
                       const QByteArray& passOn) {
    taken_ = true;
    callers_->RefuseAll("the adapter has its client already");
    // A flood's refusals would otherwise be told a minute later: the log shows where the
    // editor came among them.
    refusals_.TellUntold();
    LOG_F(INFO, "Accepted connection from %s\n", peer.c_str());
    peer_ = peer;
    gate_ = std::move(gate);
    if (!passOn.isEmpty()) PassOn(passOn);

    platform::StreamLink::Hooks hooks;
    hooks.mayRead = [this] { return inFlight_.load(std::memory_order_acquire) < kBlocksInFlight; };
    hooks.read = [this](const char* data, std::size_t size) {
        QByteArray block;
        if (!gate_->Feed(data, size, &block)) {
            const std::string why = gate_->why();
            QMetaObject::invokeMethod(
                this, [this, why] { ClientEnded(why, true); }, Qt::QueuedConnection);
            return false;
        }
        if (!block.isEmpty()) PassOn(block);
        return true;
    };
    hooks.wrote = [this](std::size_t queued) {
        if (paused_.load(std::memory_order_acquire) && qint64(queued) <= kResumeBelow)
            QMetaObject::invokeMethod(this, &tSocketSrv::Resume, Qt::QueuedConnection);
    };
    hooks.ended = [this](const std::string& why) {
        QMetaObject::invokeMethod(
            this, [this, why] { ClientEnded(why, false); }, Qt::QueuedConnection);
    };
    link_ = std::make_unique<platform::StreamLink>(fd, std::move(hooks));
    connected_.store(true, std::memory_order_release);
    emit clientConnected(fd);
}

void tSocketSrv::PassOn(const QByteArray& block) {
    inFlight_.fetch_add(1, std::memory_order_acq_rel);
    if (observer_ != nullptr) observer_->BlockRead(block.constData(), block.size());
    QMetaObject::invokeMethod(
        this, [this, block] { TakeBlock(block); }, Qt::QueuedConnection);
}

void tSocketSrv::TakeBlock(const QByteArray& block) {
    held_.push_back(block);
    Deliver();
}

void tSocketSrv::Deliver() {
    // A receiver may process events, and this runs again inside it for the blocks that arrive
    // meanwhile: each call hands on what is there, in order.
    while (IsConnected() && !paused_.load(std::memory_order_acquire) && !held_.empty()) {
        if (QueuedBytes() > kPauseAbove) {
            paused_.store(true, std::memory_order_release);
            LOG_F(INFO,
                  "The client takes nothing of the %lld bytes written to it: its requests "
                  "wait until it does",
                  QueuedBytes());
            // The reader may have written nearly all of it meanwhile, before the pause was
            // there to see, with nothing left to write that would tell it again.
            if (QueuedBytes() <= kResumeBelow)
                QMetaObject::invokeMethod(this, &tSocketSrv::Resume, Qt::QueuedConnection);
            return;
        }
        const QByteArray block = held_.front();
        held_.pop_front();
        inFlight_.fetch_sub(1, std::memory_order_acq_rel);
        link_->Wake();
        if (observer_ != nullptr) observer_->BlockTaken();
        emit messageReady(block);
    }
}

void tSocketSrv::Resume() {
    if (!paused_.load(std::memory_order_acquire) || QueuedBytes() > kResumeBelow) return;
    paused_.store(false, std::memory_order_release);
    LOG_F(INFO, "The client reads again: its requests are read again");
    Deliver();
}

void tSocketSrv::ClientEnded(const std::string& why, bool refused) {
    if (!IsConnected()) return;
    if (refused)
        LOG_F(WARNING, "Closed the DAP client's connection from %s: it no longer speaks DAP (%s)",
              peer_.c_str(), why.c_str());
    else
        LOG_F(INFO, "The DAP client's connection from %s has ended: %s", peer_.c_str(),
              why.c_str());
    connected_.store(false, std::memory_order_release); // output goes back to standard output
    held_.clear();
    link_->Shutdown();
    emit clientGone();
}

void tSocketSrv::Send(const QByteArray& message) {
    if (!IsConnected()) return;
    link_->Send(message.constData(), std::size_t(message.size()));
}

qint64 tSocketSrv::QueuedBytes() {
    return IsConnected() ? qint64(link_->Queued()) : 0;
}
