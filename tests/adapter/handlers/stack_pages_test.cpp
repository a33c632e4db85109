// The page of a server's stack that a stackTrace request asks for, as frame numbers from 1 at
// the top, whatever numbers the client sends and the server counts.
#include "adapter/handlers/stack_pages.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

TEST(StackPagesTest, APageIsTheFramesAskedForWithinTheStack) {
    const struct {
        int total, startFrame, levels;
        int first, last; // 1, 0: none
    } pages[] = {
        {3, 0, 0, 1, 3},
        {3, 1, 1, 2, 2},
        {3, 2, 20, 3, 3},
        {3, 3, 1, 1, 0},
        {3, -5, -5, 1, 3},
        {0, 0, 0, 1, 0},
        {-4, 0, 0, 1, 0},
        {INT_MAX, 0, 0, 1, INT_MAX},
        {INT_MAX, INT_MAX - 1, 0, INT_MAX, INT_MAX},
        {INT_MAX, INT_MAX - 1, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, INT_MAX, INT_MAX, 1, 0},
        {INT_MAX, INT_MAX, 0, 1, 0},
        {3, INT_MAX, INT_MAX, 1, 0},
        {3, 1, INT_MAX, 2, 3},
        {INT_MAX, INT_MIN, INT_MIN, 1, INT_MAX},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(testing::Message() << p.total << " " << p.startFrame << " " << p.levels);
        const FramePage page = SelectFrames(p.total, p.startFrame, p.levels);
        EXPECT_EQ(page.first, p.first);
        EXPECT_EQ(page.last, p.last);
    }
}

} // namespace
