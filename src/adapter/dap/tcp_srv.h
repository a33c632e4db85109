// The DAP channel over TCP: holds its port on both loopback addresses (127.0.0.1 and ::1, see
// platform/loopback_listener.h) for the adapter's whole life and hands every connection it
// accepts, on either address, to socket_srv.h, which decides who becomes the client.
#pragma once

#include "adapter/dap/socket_srv.h"
#include "platform/loopback_listener.h"

#include <string>
#include <vector>

class tTcpSrv : public tSocketSrv {
    Q_OBJECT

public:
    tTcpSrv();
    ~tTcpSrv() override;

    // Listens on 127.0.0.1 and ::1 at the port, retrying a few times 100 ms apart while it is
    // taken; 0 takes any port free on both (see platform/loopback_listener.h), searched once.
    // False when it never could, with why naming the address taken and the reason.
    bool startSocketSrv(quint16 port, std::string* why = nullptr);
    // The port listened on (the chosen one when 0 was asked for).
    quint16 ServerPort() const;
    // Where it listens, "127.0.0.1:P" first, then "[::1]:P" unless the machine has no ::1.
    std::vector<std::string> Addresses() const;

private:
    platform::LoopbackListener listener_;
};
