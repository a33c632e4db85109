// Certificates made when a test starts: a certification authority of its own and a server
// certificate it signed for 127.0.0.1 and localhost. The client trusts the authority through its
// CA file setting, so a TLS test needs no file from outside the build.
#pragma once

#include <string>

namespace testserver {

struct TestCertificates {
    std::string caFile;   // the authority's certificate (PEM)
    std::string certFile; // the server's certificate (PEM)
    std::string keyFile;  // the server's private key (PEM, unencrypted)
};

// Writes ca.pem, server.pem and server.key into the folder. Aborts the process on failure, since
// no TLS test can run without them.
TestCertificates MakeTestCertificates(const std::string& folder);

} // namespace testserver
