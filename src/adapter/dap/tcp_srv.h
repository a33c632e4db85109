// The DAP channel over TCP: listens on the loopback address for the adapter's whole life and
// hands every connection it accepts to socket_srv.h, which decides who becomes the client.
#pragma once

#include "adapter/dap/socket_srv.h"

#include <QtGlobal>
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

private:
    std::unique_ptr<tTcpGate> server;
};
