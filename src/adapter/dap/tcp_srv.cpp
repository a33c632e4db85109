#include "adapter/dap/tcp_srv.h"

#include "platform/log.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QThread>
#include <functional>

namespace {

// Each failed attempt blocks the event loop for the pause, so a taken port gives up soon.
constexpr int kListenAttempts = 10;
constexpr unsigned long kListenPauseMs = 100;

} // namespace

// A listener that hands each accepted descriptor over as it is, before any socket object reads
// from it.
class tTcpGate : public QTcpServer {
public:
    explicit tTcpGate(std::function<void(qintptr)> take) : take_(std::move(take)) {}

protected:
    void incomingConnection(qintptr fd) override { take_(fd); }

private:
    std::function<void(qintptr)> take_;
};

tTcpSrv::tTcpSrv() : server(new tTcpGate([this](qintptr fd) { Offer(fd); })) {}

tTcpSrv::~tTcpSrv() = default;

bool tTcpSrv::startSocketSrv(quint16 port) {
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        if (server->isListening()) return true;
        // Loopback only: whoever connects gets the whole debugging session.
        if (server->listen(QHostAddress::LocalHost, port)) return true;
        LOG_F(WARNING, "Unable to start socketSrv");
        QThread::msleep(kListenPauseMs);
    }
    return server->isListening();
}

quint16 tTcpSrv::ServerPort() const {
    return server->serverPort();
}

