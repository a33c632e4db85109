#include "adapter/dap/tcp_srv.h"

#include "platform/accept_next.h"
#include "platform/log.h"

#include <QSocketNotifier>
#include <QThread>

namespace {

// Each failed attempt blocks the event loop for the pause, so a taken port gives up soon.
constexpr int kListenAttempts = 10;
constexpr unsigned long kListenPauseMs = 100;

} // namespace

tTcpSrv::tTcpSrv() = default;

tTcpSrv::~tTcpSrv() {
    // Before the listener closes the descriptors they watch.
    for (QSocketNotifier* notifier : notifiers_)
        delete notifier;
}

bool tTcpSrv::startSocketSrv(quint16 port, std::string* why) {
    if (!notifiers_.empty()) return true;
    std::string cause;
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        if (attempt > 0) QThread::msleep(kListenPauseMs);
        // Loopback only: whoever connects gets the whole debugging session.
        if (listener_.Listen(port, &cause)) {
            if (!listener_.NoIpv6().empty())
                LOG_F(WARNING, "The port is held on 127.0.0.1 only: %s",
                      listener_.NoIpv6().c_str());
            Watch(listener_.Ipv4());
            if (listener_.Ipv6() >= 0) Watch(listener_.Ipv6());
            return true;
        }
        LOG_F(WARNING, "Unable to start socketSrv: %s", cause.c_str());
    }
    if (why != nullptr) *why = cause;
    return false;
}

void tTcpSrv::Watch(int listening) {
    auto* notifier = new QSocketNotifier(listening, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, listening] {
        for (int fd = platform::AcceptNext(listening); fd >= 0;
             fd = platform::AcceptNext(listening))
            Offer(fd);
    });
    notifiers_.push_back(notifier);
}

quint16 tTcpSrv::ServerPort() const {
    return listener_.Port();
}

std::vector<std::string> tTcpSrv::Addresses() const {
    return listener_.Addresses();
}
