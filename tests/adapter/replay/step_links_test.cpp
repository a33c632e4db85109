// The links between steps that the moves follow, worked out from the levels alone.
#include "adapter/replay/step_links.h"

#include <gtest/gtest.h>

namespace {

using replay::LinkSteps;

// The same links found the slow way: by looking at every other step.
std::vector<int> Slow(const std::vector<int>& levels, bool forward, bool outOnly) {
    const int n = static_cast<int>(levels.size());
    std::vector<int> links(levels.size(), -1);
    for (int i = 0; i < n; ++i) {
        for (int k = 1; k < n; ++k) {
            const int j = forward ? i + k : i - k;
            if (j < 0 || j >= n) break;
            const int l = levels[static_cast<std::size_t>(j)];
            const int from = levels[static_cast<std::size_t>(i)];
            if (outOnly ? l < from : l <= from) {
                links[static_cast<std::size_t>(i)] = j;
                break;
            }
        }
    }
    return links;
}

TEST(StepLinks, AgreeWithLookingAtEveryStep) {
    const std::vector<std::vector<int>> cases = {
        {},
        {0},
        {0, 0, 0},
        {0, 1, 2, 2, 1, 1, 2, 1, 0, 0},
        {2, 1, 0, 1, 2, 3, 2},       // a recording that starts deep
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, // never returns
        {3, 3, 1, 2, 0, 4, 4, 0},    // levels that jump
    };
    for (const auto& levels : cases) {
        const replay::StepLinks links = LinkSteps(levels);
        EXPECT_EQ(links.nextOver, Slow(levels, true, false));
        EXPECT_EQ(links.nextOut, Slow(levels, true, true));
        EXPECT_EQ(links.prevOver, Slow(levels, false, false));
        EXPECT_EQ(links.prevOut, Slow(levels, false, true));
    }
}

TEST(StepLinks, ACallStepAndItsReturn) {
    // main 0, a call at 1 into levels 1 and 2, back to 0 at 5.
    const replay::StepLinks links = LinkSteps({0, 0, 1, 2, 1, 0});
    EXPECT_EQ(links.nextOver[1], 5);
    EXPECT_EQ(links.nextOut[3], 4);
    EXPECT_EQ(links.prevOver[5], 1);
    EXPECT_EQ(links.prevOut[3], 2);
    EXPECT_EQ(links.prevOut[2], 1);
    EXPECT_EQ(links.nextOut[0], -1);
}

} // namespace
