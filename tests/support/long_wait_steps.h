// Lengthens every polling step of the program's waits to minutes while it lives: a wait that is
// not ended by what it waits for then stalls the test instead of delaying it by a millisecond.
#pragma once

#include "platform/threads.h"

namespace testsupport {

class LongWaitSteps {
public:
    // A step of 1 ms becomes ten minutes.
    static constexpr std::uint32_t kScale = 600000;

    LongWaitSteps() { platform::SetWaitStepScale(kScale); }
    ~LongWaitSteps() { platform::SetWaitStepScale(1); }
    LongWaitSteps(const LongWaitSteps&) = delete;
    LongWaitSteps& operator=(const LongWaitSteps&) = delete;
};

} // namespace testsupport
