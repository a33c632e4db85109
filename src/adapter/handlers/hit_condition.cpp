/*
 * Reads a hit condition's digits and operator characters into the record's target and operator.
 * HitConditionMet compares the counted hits against them.
 */
#include "adapter/handlers/hit_condition.h"

#include <QRegularExpression>

void ParseHitCondition(DAP::SourceBreakpoint& record) {
    static const QRegularExpression notDigits(QStringLiteral("([^0-9])+"));
    static const QRegularExpression notOperators(QStringLiteral("[^<=|>!]"));
    // Digits are gathered across the whole text: "1x0" leaves "10", so the target is 10.
    const QString digits = QString(record.hitCondition).remove(notDigits);
    if (digits.isEmpty()) return;
    // A number too large for an int reads as 0, as Qt reads it.
    record.hitTarget = digits.toInt();
    // Example: ">= 10" leaves ">=", which the first prefix matches as HIT_GREATER_EQUAL; "==3"
    // leaves "==", which starts with "=" and gives HIT_EQUAL.
    const QString ops = QString(record.hitCondition).remove(notOperators);
    if (ops.isEmpty()) return;
    // The longer operators first: ">=" also begins with ">".
    static const struct {
        const char* text;
        int op;
    } prefixes[] = {
        {">=", HIT_GREATER_EQUAL}, {"<=", HIT_LESS_EQUAL}, {"=", HIT_EQUAL},
        {"!=", HIT_NOT_EQUAL},     {">", HIT_GREATER},     {"<", HIT_LESS},
    };
    // The first prefix the characters start with wins; when none matches, the operator stays as it
    // was.
    for (const auto& prefix : prefixes) {
        if (ops.startsWith(QLatin1String(prefix.text))) {
            record.hitOperator = prefix.op;
            return;
        }
    }
}

bool HitConditionMet(const DAP::SourceBreakpoint& record) {
    const int count = record.hitCount;
    const int target = record.hitTarget;
    switch (record.hitOperator) {
    case HIT_NOT_EQUAL:
        return count != target;
    case HIT_GREATER:
        return count > target;
    case HIT_LESS:
        return count < target;
    case HIT_GREATER_EQUAL:
        return count >= target;
    case HIT_LESS_EQUAL:
        return count <= target;
    // HIT_EQUAL and any number outside the enum both compare for equality.
    default:
        return count == target;
    }
}
