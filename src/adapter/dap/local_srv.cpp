#include "adapter/dap/local_srv.h"

#include "platform/accept_next.h"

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
    for (int fd = platform::AcceptNext(listener_.Descriptor()); fd >= 0;
         fd = platform::AcceptNext(listener_.Descriptor()))
        Offer(fd);
}
