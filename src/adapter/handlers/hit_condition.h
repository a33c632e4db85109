// Hit conditions: the IDE's text ("3", ">=10", "!=2" ...) becomes an operator and a target, and
// each arrival after a continue is compared against them.
#pragma once

#include "adapter/dap/records.h"

// The operators a hit condition can name, by the number kept in SourceBreakpoint::hitOperator.
enum HitOperator : int {
    HIT_EQUAL = 0,   // "=" or "==", and the default
    HIT_NOT_EQUAL = 1,
    HIT_GREATER = 2,
    HIT_LESS = 3,
    HIT_GREATER_EQUAL = 4,
    HIT_LESS_EQUAL = 5,
};

// Sets the record's hitTarget from the digits of its hitCondition and its hitOperator from the
// operator characters (<, =, >, !, |) among them. A text without digits changes nothing; one
// whose operator characters name no operator (a lone "!" or "|") keeps the operator it had. The
// characters are gathered wherever they stand: "=>3" is "=" and "<>2" is "<".
void ParseHitCondition(DAP::SourceBreakpoint& record);

// Whether hitCount stands to hitTarget as hitOperator asks.
bool HitConditionMet(const DAP::SourceBreakpoint& record);
