/*
 * A fixed table of build names with their timestamps, searched in order by exact comparison. Count
 * and Names read the same table, so a row added there shows up in all three functions.
 */
#include "adapter/entry/build_version_map.h"

#include <iterator>

namespace BuildVersionMap {

namespace {

struct Row {
    const char* build;
    const char* timestamp;
};

constexpr Row kRows[] = {
    {"7.00.131227A", "20131227104539"},
    {"7.00.170117A", "20170117104539"},
};

} // namespace

bool Lookup(const std::string& build, std::string* timestamp) {
    for (const Row& row : kRows) {
        if (build == row.build) {
            *timestamp = row.timestamp;
            return true;
        }
    }
    return false;
}

int Count() {
    return static_cast<int>(std::size(kRows));
}

std::string Names() {
    std::string names;
    for (const Row& row : kRows) {
        if (!names.empty()) names += ", ";
        names += row.build;
    }
    return names;
}

} // namespace BuildVersionMap
