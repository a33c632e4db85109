#include "adapter/controller/client_command.h"

#include <QUrl>
#include <utility>

namespace clientcmd {

QString WebSwitches(const DAP::LaunchRequestArguments& a) {
    QString s;
    if (a.isMultiSession) s += QLatin1String("&M=1");
    if (a.isAccessibilityMode) s += QLatin1String("&AC=1");
    if (a.doNotShowSplash) s += QLatin1String("&Q=0");
    return s;
}

QString DebugSwitch(bool noDebug, uint32_t handle) {
    return noDebug ? QString() : QStringLiteral("-DEBUG=%1").arg(handle);
}

namespace {

QString LaunchArgument(const char* key) {
    return QStringLiteral("the launch argument \"%1\"").arg(QLatin1String(key));
}

// Builds a command's text and what it stands for side by side, so that the two cannot differ.
class Builder {
public:
    Builder(const QString& origin, const QString& program) {
        command_.program = program;
        command_.text = program;
        command_.values.append({origin, program, -1});
    }

    // A blank and a fixed switch of the adapter's own, as it is. An empty one (no debug switch)
    // leaves its blank, as the line's format does, and no argument.
    void Switch(const QString& text) {
        command_.text += QLatin1Char(' ') + text;
        if (!text.isEmpty()) command_.arguments.append(text);
    }

    // The blank before a text of switches that each begin with a blank of their own.
    void Blank() { command_.text += QLatin1Char(' '); }

    // "<prefix><value>" between double quotes: the value's blanks stay in its argument.
    void Quoted(const QString& origin, const QString& prefix, const QString& value) {
        command_.values.append({origin, value, static_cast<int>(command_.arguments.size())});
        const QString argument = prefix + value;
        command_.arguments.append(argument);
        command_.text += QStringLiteral(" \"") + argument + QLatin1Char('"');
    }

    // An argument made of several values (the web client's address), as it is.
    void Composed(const QVector<ClientCommand::Value>& values, const QString& argument) {
        for (ClientCommand::Value value : values) {
            value.argument = static_cast<int>(command_.arguments.size());
            command_.values.append(value);
        }
        Switch(argument);
    }

    ClientCommand Take() { return std::move(command_); }

private:
    ClientCommand command_;
};

QString QueryValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value.trimmed()));
}

} // namespace

ClientCommand DesktopCommand(const DAP::LaunchRequestArguments& a, const QString& debugSwitch,
                             bool tls, const QString& address, int port) {
    Builder command(LaunchArgument("ravlenBin"), a.ravlenBin);
    command.Switch(debugSwitch);
    if (tls) {
        command.Switch(QStringLiteral("-C=_DBG_TEMP"));
    } else {
        command.Quoted(QStringLiteral("the server's address in the connection token"),
                       QStringLiteral("-Z="), address);
        command.Quoted(QStringLiteral("the server's port in the connection token"),
                       QStringLiteral("-Y="), QString::number(port));
    }
    command.Quoted(LaunchArgument("environment"), QStringLiteral("-E="), a.environment);
    command.Quoted(LaunchArgument("program"), QStringLiteral("-P="), a.program);
    // The client switches' text follows a blank, and each switch in it begins with its own: two
    // blanks stand before the first, and one is left at the end when none is set.
    command.Blank();
    if (a.isMultiSession) command.Switch(QStringLiteral("-M"));
    if (a.isAccessibilityMode) command.Switch(QStringLiteral("-AC"));
    if (a.doNotShowSplash) command.Switch(QStringLiteral("-Q"));
    for (int i = 0; i < a.programArguments.size(); ++i) {
        command.Quoted(QStringLiteral("item %1 of ").arg(i + 1) +
                           LaunchArgument("programArguments"),
                       QStringLiteral("-A="), a.programArguments[i]);
    }
    return command.Take();
}

ClientCommand WebCommand(const DAP::LaunchRequestArguments& a, bool noDebug, uint32_t handle) {
    Builder command(LaunchArgument("webNavigator"), a.webNavigator);
    const QString debug =
        noDebug ? QString() : QStringLiteral("DEBUG=%1&").arg(QString::number(handle));
    command.Composed({{LaunchArgument("ravlenUrl"), a.ravlenBin},
                      {LaunchArgument("environment"), a.environment},
                      {LaunchArgument("program"), a.program}},
                     a.ravlenBin + QLatin1Char('?') + debug + QStringLiteral("E=") +
                         QueryValue(a.environment) + QStringLiteral("&P=") + QueryValue(a.program) +
                         WebSwitches(a));
    return command.Take();
}

QString IniPathFor(const QString& clientPath) {
    const int slash = clientPath.lastIndexOf(QLatin1Char('/'));
    const int dot = clientPath.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? clientPath.left(dot) : clientPath;
    return stem + QLatin1String(".ini");
}

bool IsWebAddress(const QString& ravlenBin) {
    const QString lower = ravlenBin.toLower();
    return lower.startsWith(QLatin1String("http:")) || lower.startsWith(QLatin1String("https:"));
}

} // namespace clientcmd
