// How a variable's value reads in the IDE, whoever gave it: a live server's variable list and
// evaluation, or a replay's recorded values. One place, so that a replay shows a value exactly as
// a live session would.
#pragma once

#include <QString>

namespace variabletext {

// The type tests. A type is the server's letter, or a text that starts with it (the 4GL
// servers' and the recordings' form).
bool IsCharacter(const QString& type);
bool IsArray(const QString& type);
bool IsObject(const QString& type);
// An array or an object: a value with members.
bool IsStructured(const QString& type);

// A listed variable's value as the server gave it: a character value between double quotes,
// every other value as it stands.
QString Plain(const QString& type, const QString& value);
// An array in a list: its element count ("{size=3}"), as the count's text reads.
QString ArraySize(const QString& count);
// An object in a list.
QString Object();
// A listed variable's value: an array as its count, an object as Object(), else Plain().
QString Listed(const QString& type, const QString& value, const QString& arrayCount);

// An evaluation's result: "Array {size=3}", "Object {...}", else Plain().
QString Evaluated(const QString& type, const QString& value, int arrayCount);

// The name a structured member is listed under: behind its container's name ("aItens:[1]"),
// unless the server's own name holds the container's already.
QString StructuredMemberName(const QString& container, const QString& member);

} // namespace variabletext
