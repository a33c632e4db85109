#include "adapter/controller/client_command_check.h"

#include "adapter/handlers/qt_file_names.h"
#include "remote/waitrun.h"

#include <QDir>
#include <algorithm>

namespace clientcmd {

namespace {

QString CodePoint(ushort c) {
    return QStringLiteral("U+") +
           QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// What in a value no command line may carry, in words; empty for nothing. A double quote ends a
// quoted argument; a control character has no business in a name, a path or an argument, and a
// line break would also split the log's line.
QString Forbidden(const QString& value) {
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u == '"') return QStringLiteral("a double quote (\")");
        if (u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 ||
            u == 0x2029) {
            return QStringLiteral("a line break (%1)").arg(CodePoint(u));
        }
        if (u == '\t') return QStringLiteral("a tab (%1)").arg(CodePoint(u));
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("a control character (%1)").arg(CodePoint(u));
    }
    return QString();
}

QString Sentence(const QString& origin, const QString& rest) {
    QString text = origin + QLatin1Char(' ') + rest;
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// Who gave what the argument at index carries (-1: the program).
QString OriginOf(const ClientCommand& command, int index) {
    for (const ClientCommand::Value& value : command.values) {
        if (value.argument == index) return value.origin;
    }
    return QStringLiteral("the client's command line");
}

QString Quoted(const QStringList& arguments) {
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted.append(QLatin1Char('"') + argument + QLatin1Char('"'));
    return quoted.join(QLatin1Char(' '));
}

// What the launcher does with the argument that came out otherwise, where the text shows it.
QString Why(const QString& argument) {
    if (argument.contains(QLatin1String("' ")))
        return QStringLiteral(" (an apostrophe before a blank ends an argument there)");
    if (argument.contains(QLatin1Char(' ')))
        return QStringLiteral(" (a blank ends an argument that is not quoted: write it as %20)");
    return QString();
}

} // namespace

QString Refusal(const ClientCommand& command) {
    for (const ClientCommand::Value& value : command.values) {
        const QString what = Forbidden(value.text);
        if (!what.isEmpty()) {
            return Sentence(value.origin, QStringLiteral("holds %1, which the client's command "
                                                         "line cannot carry.")
                                              .arg(what));
        }
    }
    // The launcher is given the text in Qt's file-name form, and finds files by it.
    const waitrun::SplitCommand split = waitrun::Split(ToQtFileName(command.text));
    if (!split.found) return QString();
    const QString program = FromQtFileName(split.program);
    if (QDir::cleanPath(program) != QDir::cleanPath(command.program)) {
        return Sentence(OriginOf(command, -1),
                        QStringLiteral("would change the client's command line: \"%1\" names a "
                                       "file of its own, which would start in place of \"%2\".")
                            .arg(program, command.program));
    }
    QStringList got;
    for (const QString& argument : split.arguments)
        got.append(FromQtFileName(argument));
    const QStringList& built = command.arguments;
    if (got == built) return QString();
    int index = 0;
    while (index < got.size() && index < built.size() && got[index] == built[index])
        ++index;
    if (index == built.size()) {
        return Sentence(OriginOf(command, index - 1),
                        QStringLiteral("would change the client's command line: it would add %1.")
                            .arg(Quoted(got.mid(index))));
    }
    // The arguments that would come in the place of the one built: as many more as the
    // launcher made in all.
    const int more = std::max(0, static_cast<int>(got.size() - built.size()));
    const QStringList instead = got.mid(index, more + 1);
    const QString reach = instead.isEmpty()
                              ? QStringLiteral("would not reach the client at all")
                              : QStringLiteral("would reach the client as %1").arg(Quoted(instead));
    return Sentence(OriginOf(command, index),
                    QStringLiteral("would change the client's command line: its argument \"%1\" "
                                   "%2%3.")
                        .arg(built[index], reach, Why(built[index])));
}

} // namespace clientcmd
