// What --help prints: the modes and every option (from the option table), the settings the
// program reads from its environment, where the log goes and the exit statuses.
#pragma once

#include <string>
#include <vector>

struct SettingHelp {
    const char* name;
    const char* help;
};

// The environment variables the program reads, in the order --help lists them.
const std::vector<SettingHelp>& SettingTable();

std::string UsageText();
