// nexal-test-server: the test server as a process, for the end-to-end tests.
//
//   nexal-test-server [--cert-dir DIR] [--timeout MS] [--verbose] SCRIPT
//
// SCRIPT is in the form described in support/test_server_script.h. The program listens on
// 127.0.0.1 and writes "port N" (and "tls-port N" when the script says tls) to standard output,
// one a line, then plays the script. With tls it writes ca.pem, server.pem and server.key into
// DIR first (among others); the client trusts ca.pem. It ends when every connection's script has
// run: status 0 when all went as scripted, 1 with the failures on standard error, 2 for a bad
// command line or script. A connection whose script ends otherwise than with closed or close is cut
// when the program ends. --timeout bounds the whole run (default 60000 ms); --verbose lists every
// record received on standard error at the end.
#include "support/test_certs.h"
#include "support/test_server_script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int Usage() {
    std::cerr << "usage: nexal-test-server [--cert-dir DIR] [--timeout MS] [--verbose] SCRIPT\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    std::string certDir;
    std::string scriptPath;
    int timeoutMs = 60000;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cert-dir" && i + 1 < argc) {
            certDir = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeoutMs = std::atoi(argv[++i]);
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (scriptPath.empty() && arg.rfind("--", 0) != 0) {
            scriptPath = arg;
        } else {
            return Usage();
        }
    }
    if (scriptPath.empty() || timeoutMs <= 0) return Usage();

    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) {
        std::cerr << "nexal-test-server: cannot read " << scriptPath << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    testserver::Script script;
    std::string error;
    if (!testserver::ParseScript(text.str(), &script, &error)) {
        std::cerr << scriptPath << ": " << error << "\n";
        return 2;
    }

    testserver::TestServer::Options options;
    if (script.tls) {
        if (certDir.empty()) {
            std::cerr << "nexal-test-server: a tls script needs --cert-dir\n";
            return 2;
        }
        const testsupport::TestPki pki(certDir);
        options.certFile = pki.serverCert;
        options.keyFile = pki.serverKey;
    }
    testserver::TestServer server(options);
    for (auto& c : script.connections)
        server.Add(std::move(c));
    std::printf("port %u\n", server.Port());
    if (script.tls) std::printf("tls-port %u\n", server.TlsPort());
    std::fflush(stdout);

    const std::string verdict = server.Verdict(timeoutMs);
    server.Stop();
    if (verbose) {
        const auto logs = server.Connections();
        for (size_t i = 0; i < logs.size(); ++i) {
            for (const auto& r : logs[i].Records()) {
                std::cerr << "connection " << i + 1 << ": " << testserver::CodeName(r.code)
                          << " on channel " << r.channel << ", " << r.body.size()
                          << " bytes of body\n";
            }
        }
    }
    std::cerr << verdict;
    return verdict.empty() ? 0 : 1;
}
