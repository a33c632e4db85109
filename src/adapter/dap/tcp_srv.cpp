#include "adapter/dap/tcp_srv.h"

#include "platform/log.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

namespace {

// Each failed attempt blocks the event loop for the pause, so a taken port gives up soon.
constexpr int kListenAttempts = 10;
constexpr unsigned long kListenPauseMs = 100;

} // namespace

tTcpSrv::tTcpSrv() {
    connect(&server, &QTcpServer::newConnection, this, &tTcpSrv::onNewConnection);
}

tTcpSrv::~tTcpSrv() = default;

bool tTcpSrv::startSocketSrv(quint16 port) {
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        if (server.isListening()) return true;
        // Loopback only: whoever connects gets the whole debugging session.
        if (server.listen(QHostAddress::LocalHost, port)) return true;
        LOG_F(WARNING, "Unable to start socketSrv");
        QThread::msleep(kListenPauseMs);
    }
    return server.isListening();
}

void tTcpSrv::onNewConnection() {
    QTcpSocket* next = server.nextPendingConnection();
    if (next == nullptr) {
        LOG_F(ERROR, "Error: got invalid pending connection!");
        return;
    }
    client = next;
    connect(client, &QTcpSocket::readyRead, this, &tTcpSrv::onReadyRead);
    connect(client, &QAbstractSocket::errorOccurred, this, &tTcpSrv::onSocketError);
    connect(client, &QAbstractSocket::disconnected, this, &tTcpSrv::onDisconnected);
    LOG_F(INFO, "Accepted connection from %s\n",
          client->peerAddress().toString().toUtf8().constData());
    // One client only: nobody else may join the session.
    server.close();
    emit clientConnected(client->socketDescriptor());
}

void tTcpSrv::onSocketError(QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::RemoteHostClosedError) return;
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    const QString text = socket != nullptr ? socket->errorString() : QString();
    LOG_F(ERROR, "The following error occurred: %s.", text.toUtf8().constData());
    server.close();
}

void tTcpSrv::onReadyRead() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket == nullptr) return;
    const QByteArray data = socket->readAll();
    if (!data.isEmpty()) emit messageReady(data);
}

void tTcpSrv::onDisconnected() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    const bool gone = socket != nullptr && socket == client;
    if (gone) client = nullptr; // output goes back to standard output
    if (socket != nullptr) socket->deleteLater();
    if (gone) emit clientGone();
}

void tTcpSrv::Send(const QByteArray& message) {
    if (client != nullptr) client->write(message);
}
