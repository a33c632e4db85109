#include "adapter/dap/local_srv.h"

#include <QLocalSocket>
#include <QSocketNotifier>

tLocalSrv::tLocalSrv() = default;

tLocalSrv::~tLocalSrv() {
    // Before the listener closes the descriptor it watches.
    delete notifier_;
}

bool tLocalSrv::Listen(const std::string& path, std::string* why, bool* unsafe) {
    if (!listener_.Listen(path, why, unsafe)) return false;
    notifier_ = new QSocketNotifier(listener_.Descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &tLocalSrv::OnIncoming);
    return true;
}

void tLocalSrv::OnIncoming() {
    for (int fd = listener_.Accept(); fd >= 0; fd = listener_.Accept()) {
        if (!Admit(fd)) continue;
        auto* socket = new QLocalSocket(this);
        socket->setReadBufferSize(kReadBufferSize);
        const bool attached =
            socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
        if (!Adopt(socket, attached, fd)) continue;
        connect(socket, &QLocalSocket::errorOccurred, this,
                [socket](QLocalSocket::LocalSocketError error) {
                    if (error != QLocalSocket::PeerClosedError) LogSocketError(socket);
                });
        connect(socket, &QLocalSocket::disconnected, this, &tLocalSrv::OnClientGone);
    }
}
