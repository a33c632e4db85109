#include "adapter/dap/local_srv.h"

#include "adapter/dap/listener_watch.h"

tLocalSrv::tLocalSrv() = default;

tLocalSrv::~tLocalSrv() {
    // Before the listener closes the descriptor it watches.
    watch_.reset();
}

bool tLocalSrv::Listen(const std::string& path, std::string* why, bool* refused) {
    if (!listener_.Listen(path, why, refused)) return false;
    watch_ = std::make_unique<tListenerWatch>(listener_.Descriptor(),
                                              [this](int fd) { Offer(fd); });
    return true;
}
