// The enumerations that response bodies carry, and their protocol texts.
#pragma once

#include <QString>

namespace DAP {

enum class CompletionItemType : int {
    method,
    function,
    constructor,
    field,
    variable,
    class_,
    interface,
    module,
    property,
    unit,
    value,
    enum_,
    keyword,
    snippet,
    text,
    color,
    file,
    reference,
    customcolor,
};

enum class ExceptionBreakMode : int { never, always, unhandled, userUnhandled };

enum class ColumnDescriptorType : int { string, number, boolean, unixTimestampUTC };

// A value outside the enumeration gives the empty text.
QString completionItemTypeName(CompletionItemType type);
QString exceptionBreakModeName(ExceptionBreakMode mode);
// 0 and every value outside the enumeration give "string", the protocol's default.
QString columnDescriptorTypeName(ColumnDescriptorType type);

// Checksum algorithms travel as names; the record keeps their number (-1: not one we know).
int checksumAlgorithmFromName(const QString& name);
QString checksumAlgorithmName(int algorithm);

} // namespace DAP
