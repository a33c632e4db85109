/*
 * Carries the DAP session over one accepted socket. Connections the listener's thread has taken
 * reach the main thread through a notifier on its Waiting descriptor, go to Offer, and wait in
 * callers_ until one shows a DAP header. Adopt then makes that one the only client: it refuses
 * every other waiting connection, gives the framer and its first frames to frames_, and starts a
 * StreamLink whose hooks feed frames_ on the link's thread and post endings back here. ClientEnded
 * turns connected_ off, so later sends are dropped and a second posted ending does nothing.
 */
#include "adapter/dap/socket_srv.h"

#include "adapter/dap/listener_thread.h"
#include "adapter/dap/socket_callers.h"
#include "platform/log.h"
#include "platform/peer_identity.h"
#include "platform/stream_link.h"
#include "platform/system_error.h"

#include <QSocketNotifier>
#include <utility>

#include <unistd.h>

// A heard connection goes to Adopt and each refusal to the shared log; pause_ asks for the queued
// byte count, and its resume posts Deliver to frames_ queued instead of calling it.
tSocketSrv::tSocketSrv()
    : callers_(std::make_unique<tSocketCallers>(
          [this](tSocketCallers::Heard heard) {
              Adopt(heard.fd, heard.peer, heard.framer, heard.frames);
          },
          [this](const std::string& why) { refusals_.Refused(why); })),
      pause_([this] { return QueuedBytes(); },
             [this] {
                 QMetaObject::invokeMethod(&frames_, &DAP::InputFrames::Deliver,
                                           Qt::QueuedConnection);
             }) {
    frames_.SetRefusing();
    // Frames are taken only while a client is connected and pause_ allows it, so without a client
    // nothing is handed on.
    frames_.SetMayTake([this] { return IsConnected() && pause_.MayTake(); });
}

tSocketSrv::~tSocketSrv() {
    // Stopped first, so no connection is offered while the rest is torn down.
    StopListening();
    // The reader's hooks use this object: the thread ends first, not waiting for room.
    frames_.Stop();
    link_.reset();
    callers_.reset();
}

bool tSocketSrv::Listen(const std::vector<int>& listening, std::string* why) {
    auto listener = std::make_unique<tListenerThread>(
        listening, ::geteuid(), [this](const std::string& refusal) { refusals_.Refused(refusal); });
    // Built before the thread starts; if starting fails the notifier is dropped and the listener
    // goes with the local pointer.
    waiting_ = std::make_unique<QSocketNotifier>(listener->Waiting(), QSocketNotifier::Read);
    connect(waiting_.get(), &QSocketNotifier::activated, this, &tSocketSrv::TakeWaiting);
    const int failed = listener->Start();
    if (failed != 0) {
        waiting_.reset();
        *why = "no thread can take its connections: " + platform::SystemErrorMessage(failed);
        return false;
    }
    // Set only on success, so TakeWaiting does nothing when Listen failed.
    listener_ = std::move(listener);
    return true;
}

void tSocketSrv::StopListening() {
    // The notifier watches the listener's descriptor, so it goes before the listener does.
    waiting_.reset();
    listener_.reset();
}

void tSocketSrv::TakeWaiting() {
    if (!listener_) return;
    bool more = false;
    for (const tListenerThread::Connection& connection : listener_->Take(kTakeAtOnce, &more))
        Offer(connection.fd, connection.peer);
}

void tSocketSrv::SetHeaderWait(std::chrono::milliseconds wait) {
    callers_->SetHeaderWait(wait);
}

void tSocketSrv::Offer(int fd, const std::string& peer) {
    // Add may have taken a waiting connection as the client while making room for this one.
    if (!taken_ && callers_->Add(fd, peer)) return;
    refusals_.Refused("Refused the DAP connection from " + peer +
                      ": the adapter has its client already");
    platform::CloseUnread(fd);
}

void tSocketSrv::Adopt(int fd, const std::string& peer, const DAP::Framer& framer,
                       const std::vector<DAP::Framer::Piece>& frames) {
    // From here every Offer refuses, including those still queued in the listener.
    taken_ = true;
    if (listener_) listener_->RefuseAll("the adapter has its client already");
    callers_->RefuseAll("the adapter has its client already");
    // A flood's refusals would otherwise be told a minute later: the log shows where the
    // editor came among them.
    refusals_.TellUntold();
    LOG_F(INFO, "Accepted connection from %s\n", peer.c_str());
    peer_ = peer;
    // The refusal text is read when the hook runs, and ClientEnded is posted because read runs on
    // the link's thread.
    const auto refused = [this] {
        const std::string why = frames_.Refusal().toStdString();
        QMetaObject::invokeMethod(
            this, [this, why] { ClientEnded(why, true); }, Qt::QueuedConnection);
    };
    // A refusal already present is acted on only at the end, once link_ and connected_ exist,
    // since ClientEnded needs both.
    const bool speaks = frames_.Adopt(framer, frames);

    platform::StreamLink::Hooks hooks;
    hooks.read = [this, refused](const char* data, std::size_t size) {
        if (frames_.Feed(QByteArray(data, int(size)))) return true;
        refused();
        return false;
    };
    hooks.ended = [this](const std::string& why) {
        QMetaObject::invokeMethod(
            this, [this, why] { ClientEnded(why, false); }, Qt::QueuedConnection);
    };
    // Runs on the link's thread; the lock lets SetOutputTaken swap the callback meanwhile.
    hooks.written = [this](std::size_t queued) {
        pause_.Written(qint64(queued));
        const std::lock_guard<std::mutex> lock(outputTakenLock_);
        if (outputTaken_) outputTaken_(qint64(queued));
    };
    link_ = std::make_unique<platform::StreamLink>(fd, std::move(hooks));
    // The release store comes after link_ is made, so a thread that sees IsConnected true also
    // sees link_.
    connected_.store(true, std::memory_order_release);
    emit clientConnected(fd);
    if (!speaks) refused();
}

void tSocketSrv::ClientEnded(const std::string& why, bool refused) {
    // A refusal and the link's own ending may both be posted; only the first one acts.
    if (!IsConnected()) return;
    if (refused)
        LOG_F(WARNING, "Closed the DAP client's connection from %s: it no longer speaks DAP (%s)",
              peer_.c_str(), why.c_str());
    else
        LOG_F(INFO, "The DAP client's connection from %s has ended: %s", peer_.c_str(),
              why.c_str());
    connected_.store(false, std::memory_order_release); // output goes back to standard output
    frames_.Clear();
    // The answers given to what it sent before the part that refused it go out first.
    if (refused)
        link_->Finish(kLastAnswers);
    else
        link_->Shutdown();
    emit clientGone();
}

void tSocketSrv::Send(const QByteArray& message) {
    if (!IsConnected()) return;
    link_->Send(message.constData(), std::size_t(message.size()));
}

void tSocketSrv::SetOutputTaken(std::function<void(qint64 queued)> taken) {
    const std::lock_guard<std::mutex> lock(outputTakenLock_);
    outputTaken_ = std::move(taken);
}

qint64 tSocketSrv::QueuedBytes() {
    // Zero without a client, so pause_ sees nothing queued then.
    return IsConnected() ? qint64(link_->Queued()) : 0;
}
