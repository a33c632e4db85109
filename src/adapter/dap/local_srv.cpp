#include "adapter/dap/local_srv.h"

tLocalSrv::tLocalSrv() = default;

tLocalSrv::~tLocalSrv() {
    // Before the listener closes the descriptor it takes connections from.
    StopListening();
}

bool tLocalSrv::Listen(const std::string& path, std::string* why, bool* refused) {
    return listener_.Listen(path, why, refused) &&
           tSocketSrv::Listen({listener_.Descriptor()}, why);
}
