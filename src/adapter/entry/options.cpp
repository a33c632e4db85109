#include "adapter/entry/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

OptionMap ParseArguments(int argc, char* argv[]) {
    OptionMap options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.empty() || arg[0] != '-') continue;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            options[arg.substr(0, equals)] = arg.substr(equals + 1);
            continue;
        }
        std::string value;
        if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') value = argv[++i];
        options[arg] = value;
    }
    return options;
}

bool HasArgument(const OptionMap& options, const std::string& name) {
    return options.count(name) != 0;
}

bool ReadOptionNumber(const std::string& text, int* value) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    *value = static_cast<int>(n);
    return true;
}
