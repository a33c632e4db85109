// Makes the TLS client trust a test's own certificate authority, through the CA file of the
// process-wide TLS settings, for the life of the object.
#pragma once

#include "lib_base/locks.h"
#include "lib_ssl/ssl.h"

#include <string>

namespace testsupport {

class TlsTrust {
public:
    explicit TlsTrust(const std::string& caFile) {
        tWaiting lock(SSLConfigurationLock());
        SSLConfiguration* c = GetSSLConfiguration();
        previous_ = c->caFile;
        c->caFile = caFile;
    }
    ~TlsTrust() {
        tWaiting lock(SSLConfigurationLock());
        GetSSLConfiguration()->caFile = previous_;
    }
    TlsTrust(const TlsTrust&) = delete;
    TlsTrust& operator=(const TlsTrust&) = delete;

private:
    std::string previous_;
};

} // namespace testsupport
