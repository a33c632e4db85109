// The DAP channel over TCP: listens on the loopback address for the adapter's whole life and
// takes one client, the first connection of the user who runs the adapter (see socket_srv.h).
#pragma once

#include "adapter/dap/socket_srv.h"

#include <QAbstractSocket>
#include <memory>

class tTcpGate;

class tTcpSrv : public tSocketSrv {
    Q_OBJECT

public:
    tTcpSrv();
    ~tTcpSrv() override;

    // Listens on 127.0.0.1 at the port (0: any free port), retrying a few times 100 ms apart
    // while the port is taken. False when it never could.
    bool startSocketSrv(quint16 port);
    // The port listened on (the chosen one when 0 was asked for).
    quint16 ServerPort() const;

public slots:
    // An accepted connection, as its bare descriptor: checked before anything reads from it.
    void onNewConnection(qintptr fd);
    void onSocketError(QAbstractSocket::SocketError error);

private:
    std::unique_ptr<tTcpGate> server;
};
