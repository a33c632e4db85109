// mint-token: nexal-dap --make-token for a home folder of the caller's choice, so that a test can
// make tokens for the temporary HOME it runs the adapter with.
//   mint-token --home DIR <the options of nexal-dap --make-token>
// Exit status and output are those of nexal-dap --make-token.
#include "adapter/entry/make_token.h"
#include "adapter/entry/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    std::string home;
    char makeToken[] = "--make-token";
    std::vector<char*> rest{argv[0], makeToken};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
            home = argv[++i];
        } else if (std::strncmp(argv[i], "--home=", 7) == 0) {
            home = argv[i] + 7;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (home.empty()) {
        std::fputs("usage: mint-token --home DIR <the options of nexal-dap --make-token>\n",
                   stderr);
        return 2;
    }
    rest.push_back(nullptr);
    const CommandLine line = ReadCommandLine(int(rest.size()) - 1, rest.data());
    if (!line.error.empty() || line.mode != RunMode::MakeToken) {
        std::fprintf(stderr, "mint-token: %s\n",
                     line.error.empty() ? "only the options of --make-token" : line.error.c_str());
        return 2;
    }
    setenv("HOME", home.c_str(), 1);
    return RunMakeToken(line.options, "mint-token");
}
