// The DAP channel over a Unix-domain socket (--socket PATH): the socket file is its user's alone
// (see platform/local_socket.h), and the client is the first connection of that user that speaks
// DAP (see socket_srv.h). VS Code reaches it through DebugAdapterNamedPipeServer.
#pragma once

#include "adapter/dap/socket_srv.h"
#include "platform/local_socket.h"

#include <string>

class tLocalSrv : public tSocketSrv {
    Q_OBJECT

public:
    tLocalSrv();
    ~tLocalSrv() override;

    // Listens at path; false, with the reason in why, when it cannot (refused: the path itself
    // was refused, see platform/local_socket.h). The socket file is removed when this object
    // goes.
    bool Listen(const std::string& path, std::string* why, bool* refused = nullptr);
    // The absolute path listened at.
    const std::string& Path() const { return listener_.Path(); }

private:
    platform::LocalListener listener_;
};
