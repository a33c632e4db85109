// The moves a client asks of a stopped session, and the one table from a move to the action
// letter that asks a live server for it. A replay makes every move itself; a live server can
// only go forwards.
#pragma once

#include "adapter/handlers/server_letters.h"

#include <optional>

enum class Move { Continue, Next, StepIn, StepOut, StepBack, ReverseContinue };

// The get-action's answer that makes the move on a live server; none for a move backwards.
constexpr std::optional<Action> ServerActionOf(Move move) {
    switch (move) {
    case Move::Continue:
        return Action::Run;
    case Move::Next:
        return Action::Next;
    case Move::StepIn:
        return Action::StepIn;
    case Move::StepOut:
        return Action::StepOut;
    case Move::StepBack:
    case Move::ReverseContinue:
        break;
    }
    return std::nullopt;
}
