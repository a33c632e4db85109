#include "adapter/dap/socket_srv.h"

#include "platform/log.h"
#include "platform/peer_identity.h"

#include <QIODevice>
#include <QMutexLocker>
#include <QThread>

tSocketSrv::~tSocketSrv() = default;

namespace {

// Refusals logged one by one; after them one in kLoggedEvery, so that a neighbour who connects
// without end cannot fill the disk through the log.
constexpr unsigned long long kLoggedRefusals = 20;
constexpr unsigned long long kLoggedEvery = 1000;

} // namespace

bool tSocketSrv::Admit(qintptr fd) {
    const int descriptor = int(fd);
    std::string cause;
    std::string refusal;
    if (taken_)
        refusal = "Refused the DAP connection from " + platform::PeerName(descriptor) +
                  ": the adapter has its client already";
    else if (!platform::PeerIsOwnUser(descriptor, &cause))
        refusal = "Refused a DAP connection: " + cause;
    if (!refusal.empty()) {
        ++refused_;
        if (refused_ <= kLoggedRefusals || refused_ % kLoggedEvery == 0)
            LOG_F(WARNING, "%s (%llu refused so far)", refusal.c_str(), refused_);
        platform::CloseUnread(descriptor);
        return false;
    }
    LOG_F(INFO, "Accepted connection from %s\n", platform::PeerName(descriptor).c_str());
    taken_ = true;
    return true;
}

bool tSocketSrv::Adopt(QIODevice* socket, bool attached, qintptr fd) {
    if (!attached) {
        LOG_F(ERROR, "Error: got invalid pending connection!");
        delete socket;
        platform::CloseUnread(int(fd));
        return false;
    }
    client_ = socket;
    connect(socket, &QIODevice::readyRead, this, &tSocketSrv::ReadClient);
    connect(socket, &QIODevice::bytesWritten, this, &tSocketSrv::OnBytesWritten);
    connected_.store(true, std::memory_order_release);
    // Bytes the client sent before it was taken are read at the next turn of the event loop.
    QMetaObject::invokeMethod(this, &tSocketSrv::ReadClient, Qt::QueuedConnection);
    emit clientConnected(fd);
    return true;
}

void tSocketSrv::LogSocketError(const QIODevice* socket) {
    const QString text = socket != nullptr ? socket->errorString() : QString();
    LOG_F(ERROR, "The following error occurred: %s.", text.toUtf8().constData());
}

void tSocketSrv::OnClientGone() {
    auto* socket = qobject_cast<QIODevice*>(sender());
    if (socket == nullptr || socket != client_) return;
    connected_.store(false, std::memory_order_release); // output goes back to standard output
    client_ = nullptr;
    socket->deleteLater();
    emit clientGone();
}

void tSocketSrv::Send(const QByteArray& message) {
    {
        QMutexLocker lock(&pendingLock_);
        pending_ += message;
    }
    if (QThread::currentThread() == thread())
        Flush();
    else
        QMetaObject::invokeMethod(this, &tSocketSrv::Flush, Qt::QueuedConnection);
}

void tSocketSrv::Flush() {
    QByteArray out;
    {
        QMutexLocker lock(&pendingLock_);
        out.swap(pending_);
    }
    if (client_ != nullptr && !out.isEmpty()) client_->write(out);
}

qint64 tSocketSrv::QueuedBytes() {
    QMutexLocker lock(&pendingLock_);
    return pending_.size() + (client_ != nullptr ? client_->bytesToWrite() : 0);
}

void tSocketSrv::ReadClient() {
    // A receiver may process events, and this runs again inside it for the bytes that arrive
    // meanwhile: each call takes what is there, in order.
    while (client_ != nullptr && !paused_ && client_->bytesAvailable() > 0) {
        if (QueuedBytes() > kPauseAbove) {
            paused_ = true;
            LOG_F(INFO,
                  "The client takes nothing of the %lld bytes written to it: its requests "
                  "wait until it does",
                  QueuedBytes());
            return;
        }
        const QByteArray data = client_->read(kReadBufferSize);
        if (!data.isEmpty()) emit messageReady(data);
    }
}

void tSocketSrv::OnBytesWritten() {
    if (!paused_ || QueuedBytes() > kResumeBelow) return;
    paused_ = false;
    LOG_F(INFO, "The client reads again: its requests are read again");
    // Out of the socket's signal, like every other read.
    QMetaObject::invokeMethod(this, &tSocketSrv::ReadClient, Qt::QueuedConnection);
}
