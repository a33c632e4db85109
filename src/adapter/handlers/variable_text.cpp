/*
 * Tests a type text by its first character only and builds the value texts the IDE shows for
 * listed and evaluated variables, so every source of values formats them alike. An empty type has
 * no letter, matches no test, and reads as a plain value; a lower-case c counts as character, but
 * a lower-case a or o does not count as array or object.
 */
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

bool IsArray(const QString& type) {
    return Letter(type) == QLatin1Char('A');
}

bool IsObject(const QString& type) {
    return Letter(type) == QLatin1Char('O');
}

bool IsStructured(const QString& type) {
    return IsArray(type) || IsObject(type);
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
    if (IsArray(type)) return ArraySize(arrayCount);
    if (IsObject(type)) return Object();
    return Plain(type, value);
}

QString Evaluated(const QString& type, const QString& value, int arrayCount) {
    if (IsArray(type)) return QStringLiteral("Array {size=%1}").arg(arrayCount);
    if (IsObject(type)) return QStringLiteral("Object {...}");
    return Plain(type, value);
}

QString StructuredMemberName(const QString& container, const QString& member) {
    // A substring test: with container aItens, member [1] becomes aItens:[1], while aItens:[1]
    // stays as given.
    return member.contains(container) ? member : container + QLatin1Char(':') + member;
}

} // namespace variabletext
