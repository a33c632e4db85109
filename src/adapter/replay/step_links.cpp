#include "adapter/replay/step_links.h"

#include <cstddef>

namespace replay {

namespace {

// Walks the steps in one direction with a stack of those still waiting for their link: a step
// is linked to the first one met whose level passes the test, and every step waiting under a
// linked one waits for a level no higher, so each step is pushed and popped once.
template <class Passes>
void Link(const std::vector<int>& levels, bool forward, std::vector<int>& links, Passes passes) {
    const int n = static_cast<int>(levels.size());
    links.assign(levels.size(), -1);
    std::vector<int> waiting;
    for (int k = 0; k < n; ++k) {
        const int j = forward ? k : n - 1 - k;
        while (!waiting.empty() && passes(levels[static_cast<std::size_t>(j)],
                                          levels[static_cast<std::size_t>(waiting.back())])) {
            links[static_cast<std::size_t>(waiting.back())] = j;
            waiting.pop_back();
        }
        waiting.push_back(j);
    }
}

} // namespace

StepLinks LinkSteps(const std::vector<int>& levels) {
    StepLinks links;
    const auto overOrOut = [](int level, int from) { return level <= from; };
    const auto out = [](int level, int from) { return level < from; };
    Link(levels, true, links.nextOver, overOrOut);
    Link(levels, true, links.nextOut, out);
    Link(levels, false, links.prevOver, overOrOut);
    Link(levels, false, links.prevOut, out);
    return links;
}

} // namespace replay
