// Breakpoint conditions a replay can test: a recorded variable (or member path) compared with a
// literal, either way round: "nTotal > 10", "cNome == \"ANA\"", "3 <= nI", "lOk = .T.",
// "oCli:NOME != 'ANA'", "xRet == NIL". The operators are the language's: "=", "==", "!=", "<>",
// "#", "<", "<=", ">", ">="; "=" compares whole values, as "==" does.
#pragma once

#include "adapter/timetravel/member_path.h"

#include <QString>

namespace timetravel {

struct ReplayCondition {
    enum Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };
    enum Kind { Number, Text, Logical, Nil };

    MemberPath variable;
    Op op = Equal;
    Kind kind = Number;
    double number = 0;
    QString text;
    bool logical = false;
};

// False for any other condition.
bool ParseReplayCondition(const QString& text, ReplayCondition* condition);

// Whether a recorded value (its type and text, as RecordedVariable gives them) satisfies the
// condition. A value of another kind than the literal (a text compared with a number) does not.
bool ConditionHolds(const ReplayCondition& condition, const QString& type, const QString& value);

} // namespace timetravel
