#include "adapter/dap/tcp_srv.h"

#include "platform/log.h"

#include <QThread>

namespace {

// Each failed attempt blocks the event loop for the pause, so a taken port gives up soon.
constexpr int kListenAttempts = 10;
constexpr unsigned long kListenPauseMs = 100;

} // namespace

tTcpSrv::tTcpSrv() = default;

tTcpSrv::~tTcpSrv() {
    // Before the listener closes the descriptors it takes connections from.
    StopListening();
}

bool tTcpSrv::startSocketSrv(quint16 port, std::string* why) {
    if (listener_.Ipv4() >= 0) return true;
    std::string cause;
    // Port 0 has searched every port it could take: trying again would find none either.
    const int attempts = port == 0 ? 1 : kListenAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) QThread::msleep(kListenPauseMs);
        // Loopback only: whoever connects gets the whole debugging session.
        if (listener_.Listen(port, &cause)) {
            if (!listener_.NoIpv6().empty())
                LOG_F(WARNING, "The port is held on 127.0.0.1 only: %s",
                      listener_.NoIpv6().c_str());
            if (listener_.Tried() > 1)
                LOG_F(INFO, "Port %u is free on both loopback addresses; %d ports were tried",
                      unsigned(listener_.Port()), listener_.Tried());
            std::vector<int> listening{listener_.Ipv4()};
            if (listener_.Ipv6() >= 0) listening.push_back(listener_.Ipv6());
            if (Listen(listening, &cause)) return true;
            listener_.Close();
            break;
        }
        LOG_F(WARNING, "Unable to start socketSrv: %s", cause.c_str());
    }
    if (why != nullptr) *why = cause;
    return false;
}

quint16 tTcpSrv::ServerPort() const {
    return listener_.Port();
}

std::vector<std::string> tTcpSrv::Addresses() const {
    return listener_.Addresses();
}
