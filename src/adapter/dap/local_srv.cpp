#include "adapter/dap/local_srv.h"

tLocalSrv::tLocalSrv() = default;

tLocalSrv::~tLocalSrv() {
    // Before the listener closes the descriptor it takes connections from.
    StopListening();
}

bool tLocalSrv::Listen(const std::string& path, std::string* why, bool* refused) {
    if (!listener_.Listen(path, why, refused)) return false;
    if (tSocketSrv::Listen({listener_.Descriptor()}, why)) return true;
    // A start that fails leaves neither the socket file nor a folder it made.
    listener_.Withdraw();
    return false;
}
