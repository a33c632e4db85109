// tSSLSocketAPI: accepting connections on a listening TLS socket.
#include "lib_base/logmsg.h"
#include "lib_ssl/ssl_callbacks.h"
#include "lib_ssl/ssl_socket.h"

#include <openssl/err.h>

tSSLSocketAPI* tSSLSocketAPI::NewAccepted() {
    auto* accepted = new tSSLSocketAPI();
    if (secure_) {
        accepted->ApplyConfiguration(configuration_);
        accepted->secure_ = true;
    }
    return accepted;
}

void tSSLSocketAPI::AcceptInto(tSSLSocketAPI* accepted, const char* operation) {
    if (type_ == SOCK_STREAM) {
        // A listening socket that never ran a set-up has no connection object to switch.
        if (ssl_ != nullptr) SSL_set_accept_state(ssl_);
        int length = sizeof(accepted->address_);
        accepted->handle_ =
            winsock::accept(handle_, reinterpret_cast<sockaddr*>(&accepted->address_), &length);
    }
    SetLastError(winsock::WSAGetLastError(), operation);
}

tSocket* tSSLSocketAPI::AcceptWT(int) {
    tSSLSocketAPI* accepted = NewAccepted();
    AcceptInto(accepted, "tSSLSocketAPI::AcceptWT");
    if (accepted->handle_ == INVALID_SOCKET) {
        delete accepted;
        return nullptr;
    }
    if (!accepted->Initialize(true)) {
        SetLastError(accepted->GetLastErrorCode(), "tSSLSocketAPI::AcceptWT - ret->Initialize");
        delete accepted;
        return nullptr;
    }
    const int result = accepted->CheckResult(SSL_accept(accepted->ssl_), accepted->ssl_, 0);
    if (result < 0) {
        SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s '%d'\n",
               SslText("Error on Accept method").constData(),
               SSL_get_error(accepted->ssl_, result));
        ERR_clear_error();
        delete accepted;
        return nullptr;
    }
    ERR_clear_error();
    return accepted;
}

tSocket* tSSLSocketAPI::AcceptSslWT(int seconds) {
    tSSLSocketAPI* accepted = NewAccepted();
    if (seconds != 0) {
        if (!WaitForReceive(seconds, 0)) {
            delete accepted;
            return nullptr;
        }
        if (!secure_) SetNonBlocking(1);
    } else {
        SetNonBlocking(0);
    }
    AcceptInto(accepted, "tSSLSocketAPI::AcceptSslWT");
    if (accepted->handle_ == INVALID_SOCKET) {
        delete accepted;
        return nullptr;
    }
    if (secure_) {
        if (!accepted->Initialize(true)) {
            SetLastError(accepted->GetLastErrorCode(), "tSSLSocketAPI::AcceptWT - ret->Initialize");
            delete accepted;
            return nullptr;
        }
        if (accepted->CheckResult(SSL_accept(accepted->ssl_), accepted->ssl_, 0) < 0) {
            ERR_clear_error();
            delete accepted;
            return nullptr;
        }
        ERR_clear_error();
    }
    return accepted;
}

bool tSSLSocketAPI::AcceptSsl(tSocket* socket) {
    auto* accepted = dynamic_cast<tSSLSocketAPI*>(socket);
    if (accepted == nullptr) return false;
    accepted->SetNonBlocking(0);
    if (!accepted->Initialize(true)) return false;
    const int result = SSL_accept(accepted->ssl_);
    if (result > 0) {
        accepted->CheckResult(result, accepted->ssl_, 0);
        return true;
    }
    SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s '%d'.",
           SslText("SSL Accept method error").constData(), static_cast<int>(ERR_peek_error()));
    SslLog(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s '%d'.", SslText("SSL Accept method").constData(),
           SSL_get_error(accepted->ssl_, result));
    ERR_clear_error();
    return false;
}
