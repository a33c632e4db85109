// A variable name or member path as an IDE's user types it to see a value: a name, then any
// number of array indexes ("[2]") and object members (":NOME"), without blanks inside:
// "aItens", "aItens[2]", "oCli:NOME", "aPedidos[1]:aItens[3]".
#pragma once

#include <QString>
#include <QStringList>

namespace timetravel {

struct MemberPath {
    QString root;
    // Each as written: "[2]" or ":NOME".
    QStringList members;
};

// False for anything else (an operator, a call, a literal, blanks inside).
bool ParseMemberPath(const QString& text, MemberPath* path);

} // namespace timetravel
