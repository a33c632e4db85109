#include "adapter/handlers/variable_text.h"

namespace variabletext {

namespace {

QChar Letter(const QString& type) {
    return type.isEmpty() ? QChar() : type.at(0);
}

} // namespace

bool IsCharacter(const QString& type) {
    const QChar letter = Letter(type);
    return letter == QLatin1Char('C') || letter == QLatin1Char('c');
}

QString Plain(const QString& type, const QString& value) {
    return IsCharacter(type) ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

QString ArraySize(const QString& count) {
    return QStringLiteral("{size=%1}").arg(count);
}

QString Object() {
    return QStringLiteral("...");
}

QString Listed(const QString& type, const QString& value, const QString& arrayCount) {
    const QChar letter = Letter(type);
    if (letter == QLatin1Char('A')) return ArraySize(arrayCount);
    if (letter == QLatin1Char('O')) return Object();
    return Plain(type, value);
}

QString Evaluated(const QString& type, const QString& value, int arrayCount) {
    const QChar letter = Letter(type);
    if (letter == QLatin1Char('A')) return QStringLiteral("Array {size=%1}").arg(arrayCount);
    if (letter == QLatin1Char('O')) return QStringLiteral("Object {...}");
    return Plain(type, value);
}

QString StructuredMemberName(const QString& container, const QString& member) {
    return member.contains(container) ? member : container + QLatin1Char(':') + member;
}

} // namespace variabletext
