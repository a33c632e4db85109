// An element that records its own destruction, so that tests of owning containers see what was
// deleted, how often and in which order.
#pragma once

#include <vector>

namespace testsupport {

struct Tracked {
    Tracked(std::vector<int>* log, int id) : log(log), id(id) {}
    ~Tracked() { log->push_back(id); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    std::vector<int>* log;
    int id;
};

} // namespace testsupport
