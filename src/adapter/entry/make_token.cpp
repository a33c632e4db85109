/*
 * Handles the token command line. It reads the server options, rejects an address or name that
 * holds a colon and a build the table does not know, then prints one user token on standard
 * output. A wrong option returns 2 with a line on standard error, a failed token or write returns
 * 1, and success returns 0.
 */
#include "adapter/entry/make_token.h"

#include "adapter/entry/build_version_map.h"
#include "lib_comm_toolchains/user_token.h"
#include "platform/log.h"
#include "platform/plain_text.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

std::string Value(const OptionMap& options, const char* name, const std::string& fallback) {
    const auto it = options.find(name);
    return it != options.end() ? it->second : fallback;
}

// The problem quotes the option's value as given: shown plain.
int WrongLine(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\nTry 'nexal-dap --help' for the options.\n", program,
                 platform::PlainText(problem).c_str());
    return 2;
}

} // namespace

int RunMakeToken(const OptionMap& options, const char* program) {
    secmgr::TokenServer server;
    server.address = Value(options, "--address", "");
    // A missing --address or --port gives an empty address and port 0. A missing --type, --build
    // or --name keeps the TokenServer's own value.
    server.port = int(NumberOption(options, "--port", 0));
    server.secure = HasArgument(options, "--tls");
    server.type = int(NumberOption(options, "--type", server.type));
    server.build = Value(options, "--build", server.build);
    server.name = Value(options, "--name", server.name);
    // The server part is ":"-separated and only its last field, the build, may hold a colon.
    if (server.address.find(':') != std::string::npos)
        return WrongLine(program, "--address '" + server.address +
                                      "' holds a colon, which a token cannot carry (IPv6 "
                                      "addresses are not supported; use a host name)");
    if (server.name.find(':') != std::string::npos)
        return WrongLine(program, "--name '" + server.name +
                                      "' holds a colon, which a token "
                                      "cannot carry");
    std::string timestamp;
    if (!BuildVersionMap::Lookup(server.build, &timestamp))
        return WrongLine(program, "--build '" + server.build +
                                      "' is not a build the adapter knows (" +
                                      BuildVersionMap::Names() + ")");

    // The key folder's own errors reach standard error; its progress lines do not.
    int logArgc = 2;
    // These are writable arrays because argv is char*. They stand for a command line that holds
    // only a verbosity option.
    char name[] = "nexal-dap";
    char verbosity[] = "-vWARNING";
    char* logArgv[] = {name, verbosity, nullptr};
    nexlog::Init(logArgc, logArgv);
    try {
        const std::string token = secmgr::MakeUserToken(server);
        std::printf("%s\n", token.c_str());
        // Success is reported only once the flush of standard output succeeds; a failed flush
        // falls through to the return of 1.
        if (std::fflush(stdout) == 0) return 0;
        std::fprintf(stderr, "%s: the token could not be written\n", program);
    } catch (const std::exception& e) {
        // The exception's text is made plain before it is printed, just as the option values are
        // in WrongLine.
        std::fprintf(stderr, "%s: no token: %s\n", program, platform::PlainText(e.what()).c_str());
    }
    return 1;
}
