// mint-token: prints a connection token that the adapter accepts when it runs with the same HOME.
// The end-to-end tests use it to launch against their own test server.
#include "lib_comm_toolchains/security_manager.h"
#include "platform/log.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char kUsage[] =
    "usage: mint-token --home DIR --address HOST --port N [--tls] [--type N] [--build NAME]\n"
    "                  [--name TEXT]\n"
    "\n"
    "Prints on standard output, followed by a line feed, a connection token signed with the key\n"
    "store of DIR/.durizev, the same store the adapter opens when it runs with HOME=DIR. A "
    "missing\n"
    "store is created first, exactly as the adapter's own start would. Run the adapter with the\n"
    "same NEXAL_SYSTEM_KEY_FILE setting, if one is set.\n"
    "\n"
    "  --home DIR      home folder of the key store (required)\n"
    "  --address HOST  server host name or IPv4 address (required)\n"
    "  --port N        server TCP port, a decimal number, not checked for range (required)\n"
    "  --tls           the server speaks TLS (default: plain TCP)\n"
    "  --type N        server type (default 1)\n"
    "  --build NAME    server build name (default 7.00.170117A)\n"
    "  --name TEXT     server display name (default \"Nexal server\")\n"
    "\n"
    "Options also take the form --port=N. Exit status: 0 with a token, 1 when no token could be\n"
    "made, 2 for a wrong command line.\n"
    "\n"
    "Example: mint-token --home /tmp/h --address 127.0.0.1 --port 4455 --tls\n";

struct Options {
    std::string home;
    std::string address;
    std::string port;
    bool tls = false;
    std::string type = "1";
    std::string build = "7.00.170117A";
    std::string name = "Nexal server";
};

int UsageError(const char* problem, const std::string& detail) {
    std::fprintf(stderr, "mint-token: %s%s\n\n%s", problem, detail.c_str(), kUsage);
    return 2;
}

bool ParseNumber(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || n < -2147483647L - 1 || n > 2147483647L) return false;
    value = int(n);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--tls") {
            options.tls = true;
            continue;
        }
        std::string value;
        const std::size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return UsageError("missing value for ", arg);
        }
        std::string* target = arg == "--home"      ? &options.home
                              : arg == "--address" ? &options.address
                              : arg == "--port"    ? &options.port
                              : arg == "--type"    ? &options.type
                              : arg == "--build"   ? &options.build
                              : arg == "--name"    ? &options.name
                                                   : nullptr;
        if (target == nullptr) return UsageError("unknown option ", arg);
        *target = value;
    }
    if (options.home.empty() || options.address.empty() || options.port.empty())
        return UsageError("--home, --address and --port are required", "");
    int port = 0;
    int type = 0;
    if (!ParseNumber(options.port, port))
        return UsageError("--port is not a number: ", options.port);
    if (!ParseNumber(options.type, type))
        return UsageError("--type is not a number: ", options.type);

    // Errors of the key store reach standard error; its progress lines do not.
    int logArgc = 2;
    char verbosity[] = "-vWARNING";
    char* logArgv[] = {argv[0], verbosity, nullptr};
    nexlog::Init(logArgc, logArgv);

    qputenv("HOME", QByteArray(options.home.c_str()));
    try {
        InitSecurityManager();
        const SecurityManager& manager = *GetSecurityManager();
        std::string server, login, token;
        manager.EncodeServerInfo(options.name, type, options.address, port, options.tls,
                                 options.build, server);
        manager.EncodeLoginInfo("", "", "", login);
        manager.MakeConnectionToken(server, login, 0, false, token);
        std::printf("%s\n", token.c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mint-token: %s\n", e.what());
        return 1;
    }
}
