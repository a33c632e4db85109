// The hit condition's text, read into its operator and target.
#include "adapter/dap/records.h"
#include "adapter/handlers/hit_condition.h"

#include <gtest/gtest.h>

namespace handlerstest {
namespace {

TEST(HitConditionTest, TheTextGivesOperatorAndTarget) {
    struct Case {
        const char* text;
        int op;
        int target;
    };
    // Each starts from operator 2 and target 99, to show what a text leaves alone.
    const Case cases[] = {
        {"3", 2, 3},    // no operator characters: the operator stays
        {"1 0", 2, 10}, // digits gathered wherever they stand
        {">= 10", HIT_GREATER_EQUAL, 10},
        {"<=7", HIT_LESS_EQUAL, 7},
        {"==4", HIT_EQUAL, 4},
        {"=4", HIT_EQUAL, 4},
        {"!=2", HIT_NOT_EQUAL, 2},
        {"> 5", HIT_GREATER, 5},
        {"<3", HIT_LESS, 3},
        {"=>3", HIT_EQUAL, 3}, // the operator text begins with "="
        {"<>2", HIT_LESS, 2},
        {"!5", 2, 5}, // a lone "!" names nothing
        {"|5", 2, 5},
        {"x", 2, 99}, // no digits: nothing changes
        {"", 2, 99},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        DAP::SourceBreakpoint record;
        record.hitOperator = 2;
        record.hitTarget = 99;
        record.hitCondition = k.text;
        ParseHitCondition(record);
        EXPECT_EQ(record.hitOperator, k.op);
        EXPECT_EQ(record.hitTarget, k.target);
    }
}

} // namespace
} // namespace handlerstest
