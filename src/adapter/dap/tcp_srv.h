// The DAP channel over TCP instead of standard input and output: listens on the loopback
// address, accepts one client, hands on its bytes as they arrive and writes the outgoing frames
// to it. Nothing here writes to standard output.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

class tTcpSrv : public QObject {
    Q_OBJECT

public:
    tTcpSrv();
    ~tTcpSrv() override;

    // Listens on 127.0.0.1 at the port (0: any free port), retrying a few times 100 ms apart
    // while the port is taken. False when it never could.
    bool startSocketSrv(quint16 port);
    // The port listened on (the chosen one when 0 was asked for).
    quint16 ServerPort() const { return server.serverPort(); }

    bool IsConnected() const { return client != nullptr; }
    // Writes the framed message to the client.
    void Send(const QByteArray& message);

signals:
    // The client's bytes as they arrived, the same shape as tConsoleCin::messageReady.
    void messageReady(const QByteArray& message);
    // The client has disconnected; the session it carried is over.
    void clientGone();
    // A client was accepted on this descriptor: for whoever watches its end from another thread.
    void clientConnected(qintptr descriptor);

public slots:
    void onNewConnection();
    void onSocketError(QAbstractSocket::SocketError error);

private slots:
    void onReadyRead();
    void onDisconnected();

private:
    QTcpServer server;
    QTcpSocket* client = nullptr; // not owned: deleted later once it disconnects
};
