/*
 * Parses a breakpoint condition made of a variable, an operator and a literal, and tests a
 * recorded value against it. ParseReplayCondition finds the first operator outside quotes with
 * FindOperator. It reads one side as a literal with ParseLiteral and the other as a member path,
 * mirroring the operator when the literal stands on the left, so the stored condition always reads
 * variable, operator, literal. ConditionHolds turns the recorded value into a three-way order
 * against the literal's kind, and Test maps that order through the operator. Logical and NIL
 * literals accept only equality operators, and this is enforced at parse time.
 */
#include "adapter/timetravel/replay_condition.h"

#include <QRegularExpression>

namespace timetravel {

namespace {

// Pairs one spelling with its operator; kOperators is scanned in order, so the first spelling that
// matches wins.
struct OperatorText {
    const char* text;
    ReplayCondition::Op op;
};

// Longer texts first, so that "<=" is not read as "<".
const OperatorText kOperators[] = {
    {"==", ReplayCondition::Equal},        {"!=", ReplayCondition::NotEqual},
    {"<>", ReplayCondition::NotEqual},     {"<=", ReplayCondition::LessEqual},
    {">=", ReplayCondition::GreaterEqual}, {"=", ReplayCondition::Equal},
    {"#", ReplayCondition::NotEqual},      {"<", ReplayCondition::Less},
    {">", ReplayCondition::Greater},
};

// The operator seen from the other side: "3 < nI" is "nI > 3".
ReplayCondition::Op Mirrored(ReplayCondition::Op op) {
    switch (op) {
    case ReplayCondition::Less:
        return ReplayCondition::Greater;
    case ReplayCondition::LessEqual:
        return ReplayCondition::GreaterEqual;
    case ReplayCondition::Greater:
        return ReplayCondition::Less;
    case ReplayCondition::GreaterEqual:
        return ReplayCondition::LessEqual;
    default:
        return op;
    }
}

bool ParseLiteral(const QString& text, ReplayCondition* condition) {
    // Accepts "12", "-3.", ".5" and "+1.25", but not "." alone, "1e3" or a number with spaces
    // around it, which then fails as a literal.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (number.match(text).hasMatch()) {
        condition->kind = ReplayCondition::Number;
        condition->number = text.toDouble();
        return true;
    }
    if (text.size() >= 2) {
        const QChar quote = text.at(0);
        // Both ends must hold the same quote and no other quote of that kind may occur: "'a'b'" is
        // refused because the second quote sits at 2, not 4, while "''" is the empty text.
        if ((quote == QLatin1Char('"') || quote == QLatin1Char('\'')) && text.endsWith(quote) &&
            text.indexOf(quote, 1) == text.size() - 1) {
            condition->kind = ReplayCondition::Text;
            condition->text = text.mid(1, text.size() - 2);
            return true;
        }
    }
    // Logical literals and NIL are matched case-insensitively, so ".t." reads as true.
    const QString upper = text.toUpper();
    if (upper == QLatin1String(".T.") || upper == QLatin1String(".F.") ||
        upper == QLatin1String(".Y.") || upper == QLatin1String(".N.")) {
        condition->kind = ReplayCondition::Logical;
        condition->logical = upper == QLatin1String(".T.") || upper == QLatin1String(".Y.");
        return true;
    }
    if (upper == QLatin1String("NIL")) {
        condition->kind = ReplayCondition::Nil;
        return true;
    }
    // Writes nothing to condition on failure, so a failed first attempt in ParseReplayCondition
    // leaves the second attempt to start clean.
    return false;
}

// The first operator outside a quoted text: its position and length, or -1.
int FindOperator(const QString& text, ReplayCondition::Op* op, int* length) {
    // A null QChar means the scan is outside quotes; otherwise it holds the quote that closes the
    // text. In `cNome == "A<B"`, "==" is found at 6 and the "<" inside the quotes is skipped.
    QChar quote;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            continue;
        }
        for (const OperatorText& candidate : kOperators) {
            const QLatin1String opText(candidate.text);
            // Near the end of the text the midRef is shorter than the spelling, so it cannot
            // match.
            if (text.midRef(i, opText.size()) == opText) {
                *op = candidate.op;
                *length = opText.size();
                return i;
            }
        }
    }
    return -1;
}

int Compare(double a, double b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// The order is the sign of the recorded value against the literal. An operator outside the enum
// yields false.
bool Test(ReplayCondition::Op op, int order) {
    switch (op) {
    case ReplayCondition::Equal:
        return order == 0;
    case ReplayCondition::NotEqual:
        return order != 0;
    case ReplayCondition::Less:
        return order < 0;
    case ReplayCondition::LessEqual:
        return order <= 0;
    case ReplayCondition::Greater:
        return order > 0;
    case ReplayCondition::GreaterEqual:
        return order >= 0;
    }
    return false;
}

} // namespace

// Example: "3 <= nI" finds "<=" at 2 with length 2. "nI" is no literal, so the left branch reads 3
// as the number and nI as the path, and mirrors the operator into nI >= 3.
bool ParseReplayCondition(const QString& text, ReplayCondition* condition) {
    ReplayCondition parsed;
    int length = 0;
    const int at = FindOperator(text, &parsed.op, &length);
    if (at < 0) return false;
    const QString left = text.left(at).trimmed();
    const QString right = text.mid(at + length).trimmed();
    if (ParseLiteral(right, &parsed) && ParseMemberPath(left, &parsed.variable)) {
        // The literal's own side was read; the variable is on the left as written.
    } else if (ParseLiteral(left, &parsed) && ParseMemberPath(right, &parsed.variable)) {
        parsed.op = Mirrored(parsed.op);
    } else {
        return false;
    }
    const bool ordered =
        parsed.op != ReplayCondition::Equal && parsed.op != ReplayCondition::NotEqual;
    // Logical values and NIL have no order.
    if (ordered && (parsed.kind == ReplayCondition::Logical || parsed.kind == ReplayCondition::Nil))
        return false;
    *condition = parsed;
    // condition is written only here, so a failed parse leaves the caller's condition untouched.
    return true;
}

// A value counts as nil when its type starts with 'U' or its text is NIL in any case. A nil value
// fails every Number and Text test, even with "!=".
bool ConditionHolds(const ReplayCondition& condition, const QString& type, const QString& value) {
    const bool nil = type.startsWith(QLatin1Char('U')) ||
                     value.trimmed().compare(QLatin1String("NIL"), Qt::CaseInsensitive) == 0;
    switch (condition.kind) {
    case ReplayCondition::Nil:
        return Test(condition.op, nil ? 0 : 1);
    case ReplayCondition::Number: {
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        // A text that is not a number fails even "!=": "nTotal != 5" does not hold when nTotal
        // records "abc".
        return ok && !nil && Test(condition.op, Compare(number, condition.number));
    }
    case ReplayCondition::Text:
        // The value is not trimmed here and QString::compare is case-sensitive, so "ANA " and
        // "ana" both differ from "ANA".
        return !nil && Test(condition.op, value.compare(condition.text));
    case ReplayCondition::Logical: {
        const QString upper = value.trimmed().toUpper();
        const bool isTrue = upper == QLatin1String(".T.") || upper == QLatin1String(".Y.") ||
                            upper == QLatin1String("T");
        const bool isFalse = upper == QLatin1String(".F.") || upper == QLatin1String(".N.") ||
                             upper == QLatin1String("F");
        if (!isTrue && !isFalse) return false;
        // Order 0 means the value equals the literal and 1 means it differs, which serves only
        // "==" and "!=", the only operators the parse keeps for this kind.
        return Test(condition.op, isTrue == condition.logical ? 0 : 1);
    }
    }
    return false;
}

} // namespace timetravel
