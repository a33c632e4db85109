// The links between the steps of a recording that the moves follow, worked out once from the
// stack level of every step (0 for the bottom frame). A step's level is that of its top frame,
// so a step at a deeper level runs inside a call made from a shallower one.
#pragma once

#include <vector>

namespace replay {

// For each step (by its index in the recording's order) the index of another, or -1 for none:
//   nextOver  the first later step at the same or a shallower level (a call stepped over);
//   nextOut   the first later step at a shallower level (the return to the caller);
//   prevOver  the last earlier step at the same or a shallower level;
//   prevOut   the last earlier step at a shallower level (the step that made the call).
struct StepLinks {
    std::vector<int> nextOver;
    std::vector<int> nextOut;
    std::vector<int> prevOver;
    std::vector<int> prevOut;
};

// Linear in the number of steps, whatever the levels.
StepLinks LinkSteps(const std::vector<int>& levels);

} // namespace replay
