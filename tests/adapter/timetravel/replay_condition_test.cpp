// The names and conditions a replay can answer from recorded values alone.
#include "adapter/timetravel/member_path.h"
#include "adapter/timetravel/replay_condition.h"

#include <gtest/gtest.h>

namespace {

using timetravel::ConditionHolds;
using timetravel::MemberPath;
using timetravel::ParseMemberPath;
using timetravel::ParseReplayCondition;
using timetravel::ReplayCondition;

// Each case pairs a text with its expected root and members joined by '|'. Members keep their
// leading '[' or ':', so "aPed[1]:aItens[12]:X" gives five pieces. Surrounding spaces are trimmed,
// and a byte above 127 is accepted inside a name.
TEST(MemberPath, NamesAndMembersOnly) {
    const struct {
        const char* text;
        const char* parsed; // root and members joined by '|', or null when refused
    } cases[] = {
        {"nTotal", "nTotal"},
        {"  _x1 ", "_x1"},
        {"aItens[2]", "aItens|[2]"},
        {"oCli:NOME", "oCli|:NOME"},
        {"aPed[1]:aItens[12]:X", "aPed|[1]|:aItens|[12]|:X"},
        {"n\xE3o", "n\xE3o"},
        {"", nullptr},
        {"1abc", nullptr},
        {"a b", nullptr},
        {"a[]", nullptr},
        {"a[1", nullptr},
        {"a[x]", nullptr},
        {"a:", nullptr},
        {"a::b", nullptr},
        {"a+1", nullptr},
        {"LEN(a)", nullptr},
        {"\"a\"", nullptr},
    };
    for (const auto& c : cases) {
        MemberPath path;
        const bool parsed = ParseMemberPath(QString::fromLatin1(c.text), &path);
        // ASSERT ends the test at the first wrong accept or refuse, so an unfilled path is never
        // compared.
        ASSERT_EQ(parsed, c.parsed != nullptr) << c.text;
        if (parsed) {
            EXPECT_EQ((QStringList{path.root} + path.members).join('|'),
                      QString::fromLatin1(c.parsed))
                << c.text;
        }
    }
}

// A literal on the left flips the operator: "10 > nTotal" becomes Less and "-1 <= n" becomes
// GreaterEqual. "=" and "==" are both Equal; "<>", "#" and "!=" are all NotEqual. The literal
// decides the kind, and quoted text may hold operator characters without splitting, as in 'A = B'.
TEST(ReplayConditionTest, WhatIsTestedAndWhatNot) {
    const struct {
        const char* text;
        const char* variable;
        ReplayCondition::Op op;
        ReplayCondition::Kind kind;
    } cases[] = {
        {"nTotal > 10", "nTotal", ReplayCondition::Greater, ReplayCondition::Number},
        {"nTotal>=10.5", "nTotal", ReplayCondition::GreaterEqual, ReplayCondition::Number},
        {"10 > nTotal", "nTotal", ReplayCondition::Less, ReplayCondition::Number},
        {"-1 <= n", "n", ReplayCondition::GreaterEqual, ReplayCondition::Number},
        {"n = .5", "n", ReplayCondition::Equal, ReplayCondition::Number},
        {"cNome == \"ANA\"", "cNome", ReplayCondition::Equal, ReplayCondition::Text},
        {"oCli:NOME != 'A = B'", "oCli:NOME", ReplayCondition::NotEqual, ReplayCondition::Text},
        {"'x<y' == c", "c", ReplayCondition::Equal, ReplayCondition::Text},
        {"a[2] <> 3", "a[2]", ReplayCondition::NotEqual, ReplayCondition::Number},
        {"n # 3", "n", ReplayCondition::NotEqual, ReplayCondition::Number},
        {"lOk = .t.", "lOk", ReplayCondition::Equal, ReplayCondition::Logical},
        {"x == NIL", "x", ReplayCondition::Equal, ReplayCondition::Nil},
        {"NIL != x", "x", ReplayCondition::NotEqual, ReplayCondition::Nil},
    };
    // Refused: ordering against a logical or NIL, two variables, arithmetic, negation, a bare
    // variable, "=>", function calls, "$", an unterminated string and empty input.
    const char* const refused[] = {
        "lOk > .F.", "x < NIL",    "nA == nB",  "nA + 1 == 2",         "!lOk", "lOk",
        "nA => 3",   "LEN(a) > 2", "\"a\" $ c", "c == \"unterminated", "",
    };
    for (const char* text : refused) {
        ReplayCondition condition;
        EXPECT_FALSE(ParseReplayCondition(QString::fromLatin1(text), &condition)) << text;
    }
    for (const auto& c : cases) {
        ReplayCondition condition;
        ASSERT_TRUE(ParseReplayCondition(QString::fromLatin1(c.text), &condition)) << c.text;
        // Joining with "" rebuilds the written path, so "a[2]" comes back from root "a" and member
        // "[2]".
        EXPECT_EQ((QStringList{condition.variable.root} + condition.variable.members).join(""),
                  QString::fromLatin1(c.variable))
            << c.text;
        EXPECT_EQ(condition.op, c.op) << c.text;
        EXPECT_EQ(condition.kind, c.kind) << c.text;
    }
}

// ConditionHolds takes the recorded type letter and value text. Numbers compare by value, so "
// 10.00" >= 10 and "3.0" == 3 both hold. A non-number fails every comparison, even "!=". Text
// compares exactly, so case and a trailing space matter. "== NIL" holds only for type U, and "!=
// NIL" holds for N "0".
TEST(ReplayConditionTest, RecordedValuesAgainstLiterals) {
    const struct {
        const char* condition;
        const char* type;
        const char* value;
        bool holds;
    } cases[] = {
        {"n > 10", "N", "11", true},
        {"n > 10", "N", "10", false},
        {"n >= 10", "N", " 10.00", true},
        {"n == 3", "N", "3.0", true},
        {"n < 3", "C", "abc", false},
        {"n != 3", "C", "abc", false}, // not a number: no comparison holds
        {"n == 3", "U", "NIL", false},
        {"c == \"ANA\"", "C", "ANA", true},
        {"c == \"ANA\"", "C", "ANA ", false},
        {"c = 'ana'", "C", "ANA", false},
        {"c < \"B\"", "C", "ANA", true},
        {"c != \"B\"", "C", "ANA", true},
        {"l = .T.", "L", ".T.", true},
        {"l = .T.", "L", ".F.", false},
        {"l != .T.", "L", ".F.", true},
        {"l = .T.", "C", "yes", false},
        {"x == NIL", "U", "NIL", true},
        {"x == NIL", "N", "0", false},
        {"x != NIL", "N", "0", true},
    };
    for (const auto& c : cases) {
        ReplayCondition condition;
        ASSERT_TRUE(ParseReplayCondition(QString::fromLatin1(c.condition), &condition))
            << c.condition;
        EXPECT_EQ(
            ConditionHolds(condition, QString::fromLatin1(c.type), QString::fromLatin1(c.value)),
            c.holds)
            << c.condition << " with " << c.value;
    }
}

} // namespace
